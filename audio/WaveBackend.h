#pragma once

#include "audio/NoticeTarget.h"
#include "audio/WaveTypes.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace tavimbo {

// The output stream under a WaveOutDevice: the sound card (PortAudio) or the
// virtual device of the tests. All operations are called on the owner's
// thread except position(), which the render thread calls as well.
class WaveOutBackend {
public:
    virtual ~WaveOutBackend() = default;

    // Whether the device could play format, without opening it.
    virtual bool supportsFormat(unsigned deviceId, const WaveFormat& format) = 0;
    // Opens the stream, not paused and with nothing queued (it plays silence).
    // Every buffer it hands back is reported to owner.
    virtual bool open(unsigned deviceId, const WaveFormat& format, NoticeTarget* owner) = 0;
    // Returns every queued buffer and closes the stream; false when the
    // stream reported an error while closing (it is closed anyway).
    virtual bool close() = 0;

    virtual bool prepare(WaveHeader& header) = 0;
    virtual bool unprepare(WaveHeader& header) = 0;
    // Queues a prepared buffer behind the ones already queued.
    virtual bool write(WaveHeader& header) = 0;

    // While paused the stream plays silence and the position stands still.
    virtual void pause() = 0;
    virtual void restart() = 0;
    // Hands every queued buffer back, marked done.
    virtual void reset() = 0;
    // Frames played from queued buffers since open. Any thread.
    virtual std::uint32_t position() const = 0;
};

using WaveOutBackendFactory = std::function<std::unique_ptr<WaveOutBackend>()>;

// A new backend from the installed factory, else a PortAudio one.
std::unique_ptr<WaveOutBackend> makeWaveOutBackend();
// An empty function brings PortAudio back.
void installWaveOutBackendFactory(WaveOutBackendFactory factory);

}  // namespace tavimbo
