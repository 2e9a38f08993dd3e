#pragma once

#include "audio/RingPosition.h"
#include "audio/WaveOutDevice.h"

#include <cstdint>

namespace tavimbo {

// How a streaming engine fills the ring: each pass renders from where the
// last one stopped up to renderAhead frames past the play position, at most
// maxPass frames at a time.
struct StreamSettings {
    int bytesPerBuffer;
    int bufferCount;
    int leadMs;    // safety lead beyond one period
    int periodMs;  // sleep of the render thread between passes
    int renderAhead;
    int maxPass;   // two periods

    static StreamSettings make(int bytesPerBuffer, int bufferCount, int leadMs, int periodMs, int sampleRate);
};

// gain * mix, stored back into mix, limited to +-1.0 and converted to
// 16-bit by truncation: 1.0 gives 32767 and -1.0 gives -32767; NaN gives 0.
// Returns the peak of |gain * mix| before the limit (0 for n <= 0).
float convertToPcm(float* mix, double gain, std::int16_t* pcm, int n);

// What a pass with nothing to render (the target lies behind the write
// position) does with the write position.
enum class IdlePass { MoveToTarget, KeepWritePosition };

// One pass on the render thread. render(pcm, n) produces the next n frames
// into pcm (room for maxPass). After a pass that rendered, the write
// position is the target, also when fewer frames than the distance were
// rendered; after one that did not, as idle says. Returns the number of
// frames written.
template <typename Render>
int runRenderPass(WaveOutDevice& device, RingPosition& writePos, RingPosition& targetPos,
                  const StreamSettings& settings, std::int16_t* pcm, Render&& render,
                  IdlePass idle = IdlePass::MoveToTarget)
{
    targetPos.set(device.getPosition() + static_cast<unsigned>(settings.renderAhead));
    int n = writePos.distanceTo(targetPos);
    if (n > settings.maxPass)
        n = settings.maxPass;
    if (n > 0) {
        render(pcm, n);
        device.writeAt(writePos.buffer(), writePos.offset(), pcm, n);
    }
    if (n > 0 || idle == IdlePass::MoveToTarget)
        writePos.assign(targetPos);
    return n > 0 ? n : 0;
}

}  // namespace tavimbo
