#pragma once

#include "audio/WaveTypes.h"

#include <cstdint>
#include <functional>

namespace tavimbo {

// The device buffers of one stream and their headers, in one zero-filled
// block obtained at construction and released as a whole.
class WaveBufferPool {
public:
    // Shows "バッファの確保に失敗しました。" when the memory is not there.
    WaveBufferPool(int bytesPerBuffer, int bufferCount);
    virtual ~WaveBufferPool();
    WaveBufferPool(const WaveBufferPool&) = delete;
    WaveBufferPool& operator=(const WaveBufferPool&) = delete;

    // Every header and block was obtained.
    bool isReady() const { return ready_; }
    int bytesPerBuffer() const { return bytesPerBuffer_; }
    int bufferCount() const { return ready_ ? bufferCount_ : 0; }

    // Index 0..bufferCount()-1.
    WaveHeader* header(int index) const { return headers_ + index; }
    std::uint8_t* data(int index) const;

    // Whether header is one of this pool's headers.
    bool owns(const WaveHeader* header) const
    {
        const std::less<const WaveHeader*> before;
        return ready_ && !before(header, headers_) && before(header, headers_ + bufferCount_);
    }

    // Silence in every block.
    void clear();

private:
    int bytesPerBuffer_;
    int bufferCount_;
    bool ready_ = false;
    void* block_ = nullptr;
    WaveHeader* headers_ = nullptr;
    std::uint8_t* data_ = nullptr;
};

}  // namespace tavimbo
