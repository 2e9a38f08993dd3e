/*
 * Adds playback to the shared device: restart, play position and in-place writes into the ring of
 * looping buffers. writeAt() changes sample bytes without touching headers or the queue, so its
 * caller has to choose a place ahead of the play position.
 */
#include "audio/WaveOutDevice.h"

#include "audio/SampleCopy.h"

#include <algorithm>

namespace tavimbo {

namespace {
constexpr WaveDeviceTexts kPlaybackTexts{
    "再生デバイスはオープン済みです。",
    "再生デバイスのオープンに失敗しました。",
    "バッファが再生用に準備できませんでした。",
    "バッファを再生用に準備できませんでした。",
    "バッファを再生キューに登録できませんでした。",
    "再生用バッファの開放に失敗しました。",
    "再生デバイスのクローズに失敗しました。",
};
}  // namespace

// A blockAlign of 0 counts as 1 byte, which keeps the division valid; frameBytes_ is declared
// first and so is set before samplesPerBuffer_ uses it.
WaveOutDevice::WaveOutDevice(unsigned deviceId, const WaveFormat* format, int bytesPerBuffer, int bufferCount,
                             std::unique_ptr<WaveBackend> backend)
    : WaveDevice(WaveDirection::Output, kPlaybackTexts, deviceId, format, bytesPerBuffer, bufferCount,
                 std::move(backend)),
      frameBytes_(std::max<int>(1, format->blockAlign)),
      samplesPerBuffer_(bytesPerBuffer / frameBytes_)
{
}

void WaveOutDevice::restart()
{
    if (isOpen())
        backend().restart();
}

unsigned WaveOutDevice::getPosition() const
{
    return isOpen() ? backend().position() : 0;
}

void WaveOutDevice::writeAt(unsigned bufferIndex, unsigned sampleOffset, const void* samples, int count)
{
    const int bufferCount = pool().bufferCount();
    const int spb = samplesPerBuffer_;
    if (bufferCount == 0 || spb == 0 || count <= 0)
        return;
    const unsigned lastBuffer = static_cast<unsigned>(bufferCount - 1);
    const unsigned lastOffset = static_cast<unsigned>(spb - 1);
    int buffer = static_cast<int>(std::min(bufferIndex, lastBuffer));
    const int offset = static_cast<int>(std::min(sampleOffset, lastOffset));
    // More than one full ring would overwrite its own start, so the excess at the end is dropped.
    int remaining = std::min(count, spb * bufferCount);

    const auto* source = static_cast<const std::uint8_t*>(samples);
    const auto frames = [this](int n) { return static_cast<std::size_t>(n) * static_cast<std::size_t>(frameBytes_); };

    // With 4 buffers of 256 frames, 300 frames from buffer 3, offset 200, put 56 there and the
    // other 244 at the start of buffer 0.
    const int first = std::min(remaining, spb - offset);
    copyIntoRing(buffers().data(buffer) + frames(offset), source, frames(first));
    source += frames(first);
    remaining -= first;
    while (remaining > 0) {
        buffer = (buffer + 1) % bufferCount;
        const int part = std::min(remaining, spb);
        copyIntoRing(buffers().data(buffer), source, frames(part));
        source += frames(part);
        remaining -= part;
    }
}

}  // namespace tavimbo
