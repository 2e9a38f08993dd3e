/*
 * Splits a running frame count into a buffer index and an offset within the ring, and measures the
 * way forward from one position to another.
 */
#include "audio/RingPosition.h"

namespace tavimbo {

namespace {
constexpr auto kRelaxed = std::memory_order_relaxed;
}

RingPosition::RingPosition(int bytesPerBuffer, int bufferCount, const WaveFormat* format)
    : bufferCount_(bufferCount), samplesPerBuffer_(format->blockAlign == 0 ? 0 : bytesPerBuffer / format->blockAlign)
{
}

void RingPosition::set(unsigned samples)
{
    absolute_.store(samples, kRelaxed);
    // Without a frame size or buffers there is nothing to divide by: the place stays at 0, and
    // only the absolute count moves.
    if (samplesPerBuffer_ <= 0 || bufferCount_ <= 0) {
        buffer_.store(0, kRelaxed);
        offset_.store(0, kRelaxed);
        return;
    }
    const auto spb = static_cast<unsigned>(samplesPerBuffer_);
    // With 4 buffers of 16384 frames, 70000 lands in buffer 4 % 4 = 0 at offset 4464.
    buffer_.store((samples / spb) % static_cast<unsigned>(bufferCount_), kRelaxed);
    offset_.store(samples % spb, kRelaxed);
}

void RingPosition::assign(const RingPosition& other)
{
    buffer_.store(other.buffer(), kRelaxed);
    offset_.store(other.offset(), kRelaxed);
    absolute_.store(other.absolute(), kRelaxed);
}

int RingPosition::distanceTo(const RingPosition& other) const
{
    const unsigned here = buffer();
    const unsigned there = other.buffer();
    const int step = static_cast<int>(other.offset()) - static_cast<int>(offset());
    if (here == there)
        return step;
    int d = step + samplesPerBuffer_;
    // Walks forward, adding one buffer per step. In that ring, from buffer 3, offset 16000 to
    // buffer 0, offset 100 is 100 - 16000 + 16384 = 484 frames.
    for (int k = 1; k < bufferCount_; ++k) {
        if ((here + static_cast<unsigned>(k)) % static_cast<unsigned>(bufferCount_) == there)
            return d;
        d += samplesPerBuffer_;
    }
    return 0;
}

}  // namespace tavimbo
