#include "audio/RingPosition.h"

namespace tavimbo {

RingPosition::RingPosition(int bytesPerBuffer, int bufferCount, const WaveFormat* format)
    : bufferCount_(bufferCount), samplesPerBuffer_(format->blockAlign == 0 ? 0 : bytesPerBuffer / format->blockAlign)
{
}

void RingPosition::set(unsigned samples)
{
    absolute_ = samples;
    if (samplesPerBuffer_ <= 0 || bufferCount_ <= 0) {
        buffer_ = 0;
        offset_ = 0;
        return;
    }
    const auto spb = static_cast<unsigned>(samplesPerBuffer_);
    buffer_ = (samples / spb) % static_cast<unsigned>(bufferCount_);
    offset_ = samples % spb;
}

void RingPosition::assign(const RingPosition& other)
{
    buffer_ = other.buffer_;
    offset_ = other.offset_;
    absolute_ = other.absolute_;
}

int RingPosition::distanceTo(const RingPosition& other) const
{
    const int step = static_cast<int>(other.offset_) - static_cast<int>(offset_);
    if (buffer_ == other.buffer_)
        return step;
    int d = step + samplesPerBuffer_;
    for (int k = 1; k < bufferCount_; ++k) {
        if ((buffer_ + static_cast<unsigned>(k)) % static_cast<unsigned>(bufferCount_) == other.buffer_)
            return d;
        d += samplesPerBuffer_;
    }
    return 0;
}

}  // namespace tavimbo
