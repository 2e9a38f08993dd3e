#pragma once

#include "audio/WaveTypes.h"

namespace tavimbo {

// A place in the ring of device buffers: buffer index and frame offset,
// set from an absolute frame count.
class RingPosition {
public:
    // format is owned by the caller and outlives the position.
    RingPosition(int bytesPerBuffer, int bufferCount, const WaveFormat* format);
    virtual ~RingPosition() = default;

    void set(unsigned samples);
    void assign(const RingPosition& other);
    // Frames from here forward to other: negative when other lies behind in
    // the same buffer, 0 when it is in no buffer of the ring.
    int distanceTo(const RingPosition& other) const;

    unsigned buffer() const { return buffer_; }
    unsigned offset() const { return offset_; }
    unsigned absolute() const { return absolute_; }
    int samplesPerBuffer() const { return samplesPerBuffer_; }

private:
    int bufferCount_;
    int samplesPerBuffer_;
    unsigned buffer_ = 0;
    unsigned offset_ = 0;
    unsigned absolute_ = 0;
};

}  // namespace tavimbo
