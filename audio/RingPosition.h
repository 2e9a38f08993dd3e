#pragma once

#include "audio/WaveTypes.h"

#include <atomic>

namespace tavimbo {

// A place in the ring of device buffers: buffer index and frame offset,
// set from an absolute frame count.
//
// Threads: one thread moves a position (the render thread for the write and
// target positions); others may read it while it moves, for instance the
// plug-in host timing a MIDI message on the UI thread, so each field is a
// whole value read and written atomically (relaxed: no other memory is
// published through it).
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

    unsigned buffer() const { return buffer_.load(std::memory_order_relaxed); }
    unsigned offset() const { return offset_.load(std::memory_order_relaxed); }
    unsigned absolute() const { return absolute_.load(std::memory_order_relaxed); }
    int samplesPerBuffer() const { return samplesPerBuffer_; }

private:
    int bufferCount_;
    int samplesPerBuffer_;
    std::atomic<unsigned> buffer_{0};
    std::atomic<unsigned> offset_{0};
    std::atomic<unsigned> absolute_{0};
};

}  // namespace tavimbo
