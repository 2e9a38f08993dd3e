/*
 * Keeps recent input blocks in separately allocated buffers and reads samples back by age. The
 * ready flag is set only after every allocation has succeeded, and clear, push and sample test it
 * first. push writes at next_ and then advances it, so sample counts backwards from there.
 */
#include "audio/CaptureRing.h"

#include "audio/AudioMemory.h"
#include "model/MessageSeam.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace tavimbo {

CaptureRing::CaptureRing(int blockBytes, int blockCount)
    : blockBytes_(blockBytes), blockCount_(blockCount)
{
    if (blockBytes <= 0 || blockCount <= 0) {
        showMessage("バッファの確保に失敗しました。");
        return;
    }
    // All pointers start null, so the destructor can release the list even when an allocation
    // fails midway.
    blocks_.assign(static_cast<std::size_t>(blockCount), nullptr);
    for (auto& block : blocks_) {
        block = static_cast<std::uint8_t*>(allocateZeroed(static_cast<std::size_t>(blockBytes)));
        if (!block) {
            showMessage("バッファの確保に失敗しました。");
            return;
        }
    }
    ready_ = true;
}

CaptureRing::~CaptureRing()
{
    for (auto* block : blocks_)
        releaseZeroed(block);
}

void CaptureRing::clear()
{
    if (!ready_)
        return;
    for (auto* block : blocks_)
        std::memset(block, 0, static_cast<std::size_t>(blockBytes_));
}

void CaptureRing::push(const void* data, int length)
{
    if (!ready_ || length <= 0 || !data)
        return;
    std::uint8_t* block = blocks_[static_cast<std::size_t>(next_)];
    const auto copied = static_cast<std::size_t>(std::min(length, blockBytes_));
    std::memcpy(block, data, copied);
    // Without this, a short push would leave samples of an older block behind its own.
    std::memset(block + copied, 0, static_cast<std::size_t>(blockBytes_) - copied);
    next_ = (next_ + 1) % blockCount_;
}

std::int16_t CaptureRing::sample(int k, int i) const
{
    if (!ready_ || k <= 0 || i < 0 || i >= samplesPerBlock())
        return 0;
    // With 4 blocks, next_ 1 and k 3, the remainder is -2; adding 4 gives block 2.
    k = std::min(k, blockCount_ - 1);
    // With one block, k is 0 here: the block pushed last is that one block.
    const int index = ((next_ - k) % blockCount_ + blockCount_) % blockCount_;
    std::int16_t value;
    std::memcpy(&value, blocks_[static_cast<std::size_t>(index)] + 2 * static_cast<std::size_t>(i), sizeof value);
    return value;
}

}  // namespace tavimbo
