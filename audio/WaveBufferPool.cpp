/*
 * Lays out one zeroed allocation as an array of headers followed by the sample bytes, so index i
 * names the same buffer in both. The constructor settles whether the pool is ready; header() and
 * data() check no bounds and rely on a ready pool and a valid index.
 */
#include "audio/WaveBufferPool.h"

#include "audio/AudioMemory.h"
#include "model/MessageSeam.h"

#include <cstring>
#include <new>

namespace tavimbo {

WaveBufferPool::WaveBufferPool(int bytesPerBuffer, int bufferCount)
    : bytesPerBuffer_(bytesPerBuffer), bufferCount_(bufferCount)
{
    if (bytesPerBuffer < 0 || bufferCount < 0) {
        showMessage("バッファの確保に失敗しました。");
        return;
    }
    // An empty pool counts as ready with null pointers, which is why clear() tests data_ as well.
    if (bufferCount == 0) {
        ready_ = true;
        return;
    }
    const std::size_t count = static_cast<std::size_t>(bufferCount);
    const std::size_t headerBytes = count * sizeof(WaveHeader);
    block_ = allocateZeroed(headerBytes + count * static_cast<std::size_t>(bytesPerBuffer));
    if (!block_) {
        showMessage("バッファの確保に失敗しました。");
        return;
    }
    headers_ = static_cast<WaveHeader*>(block_);
    for (std::size_t i = 0; i < count; ++i)
        new (headers_ + i) WaveHeader();
    data_ = static_cast<std::uint8_t*>(block_) + headerBytes;
    ready_ = true;
}

WaveBufferPool::~WaveBufferPool()
{
    if (block_) {
        for (int i = 0; i < bufferCount_; ++i)
            headers_[i].~WaveHeader();
        releaseZeroed(block_);
    }
}

std::uint8_t* WaveBufferPool::data(int index) const
{
    // With 1024 bytes per buffer, index 3 starts 3072 bytes into the sample area.
    return data_ + static_cast<std::size_t>(index) * static_cast<std::size_t>(bytesPerBuffer_);
}

void WaveBufferPool::clear()
{
    if (ready_ && data_)
        std::memset(data_, 0, static_cast<std::size_t>(bufferCount_) * static_cast<std::size_t>(bytesPerBuffer_));
}

}  // namespace tavimbo
