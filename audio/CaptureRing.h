#pragma once

#include <cstdint>
#include <vector>

namespace tavimbo {

// The last blockCount recorded blocks of mono signed 16-bit samples, each
// block in its own zero-filled allocation obtained at construction.
//
// Threads: the owner's thread pushes each recorded block as it comes back
// from the input device and reads samples when it builds a frame; nothing
// here is shared with another thread.
class CaptureRing {
public:
    // Shows "バッファの確保に失敗しました。" when a block is not there (or the
    // sizes are not positive); the ring is then not ready.
    CaptureRing(int blockBytes, int blockCount);
    virtual ~CaptureRing();
    CaptureRing(const CaptureRing&) = delete;
    CaptureRing& operator=(const CaptureRing&) = delete;

    // Every block was obtained. A ring that is not ready ignores push and
    // reads as silence.
    bool isReady() const { return ready_; }
    int blockBytes() const { return blockBytes_; }
    int blockCount() const { return blockCount_; }
    int samplesPerBlock() const { return blockBytes_ / 2; }

    // Silence in every block; the next push still goes where it would have.
    void clear();

    // Copies the first min(length, blockBytes) bytes of data into the next
    // block and zero-fills the rest of it. A length of 0 or less (or no data)
    // pushes nothing.
    void push(const void* data, int length);

    // Sample i of the block pushed k pushes ago (k = 1: the latest). A k of
    // blockCount or more reads the block blockCount - 1 pushes ago. A k of 0
    // or less names no pushed block and an i outside 0 .. samplesPerBlock()-1
    // no sample of one: both read as 0.
    std::int16_t sample(int k, int i) const;

private:
    int blockBytes_;
    int blockCount_;
    bool ready_ = false;
    int next_ = 0;  // the block the next push overwrites
    std::vector<std::uint8_t*> blocks_;
};

}  // namespace tavimbo
