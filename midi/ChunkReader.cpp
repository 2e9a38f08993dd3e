/*
 * Keeps a window of bytes that is either a block of its own or part of another reader's bytes, and
 * fills, trims or drops it. bytes_ marks the start of the window and readable_ is the limit byteAt
 * checks, so a method that changes the bytes must bring both into line. Capacity is 0 during a
 * borrow, which makes assign and copyIn copy nothing until allocateBlock gives a fresh block.
 */
#include "midi/ChunkReader.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace tavimbo {

ChunkReader::ChunkReader(std::int32_t capacity)
    : block_(capacity > 0 ? General::allocBlock(static_cast<std::size_t>(capacity)) : nullptr)
    , bytes_(block_.get())
    , capacity_(block_ ? std::max(capacity, 0) : 0)
{
}

bool ChunkReader::tagAt(std::int64_t i, const char* tag) const
{
    for (int k = 0; k < 4; ++k) {
        if (byteAt(i + k) != static_cast<std::uint8_t>(tag[k]))
            return false;
    }
    return true;
}

bool ChunkReader::readWholeFile(const std::string& path)
{
    setLength(0);
    // readFile may write kFileBlockSize bytes, so a smaller or failed block is refused, already
    // with length 0.
    if (capacity_ < General::kFileBlockSize)
        return false;
    std::int32_t n = 0;
    const bool opened = General::readFile(path, block_.get(), n);
    setLength(n);
    return opened;
}

void ChunkReader::copyIn(const ChunkReader& source, std::int64_t offset, std::int32_t n)
{
    n = std::clamp(n, 0, capacity_);
    // byteAt gives 0 past the source: 4 bytes from offset 8 of a 10-byte source become two bytes
    // and two zeros.
    for (std::int32_t i = 0; i < n; ++i)
        block_[static_cast<std::size_t>(i)] = source.byteAt(offset + i);
    setLength(n);
}

bool ChunkReader::borrow(const ChunkReader& source, std::int64_t offset, std::int32_t n)
{
    // Checked before the release, so a refused borrow leaves this reader as it was.
    if (!source.bytes_ || offset < 0 || n < 0 || offset + n > source.readable_)
        return false;
    releaseBlock();
    bytes_ = source.bytes_ + offset;
    setLength(n);
    return true;
}

void ChunkReader::letGoOfBytes()
{
    block_.reset();
    bytes_ = nullptr;
    capacity_ = 0;
    readable_ = 0;
}

bool ChunkReader::stripMacBinary()
{
    // The bytes move in place, so only an own block qualifies, not a borrowed one.
    if (!block_ || bytes_ != block_.get())
        return false;
    std::int32_t n = length_;
    const bool stripped = General::stripMacBinary(block_.get(), n);
    setLength(n);
    return stripped;
}

void ChunkReader::assign(const std::uint8_t* bytes, std::int32_t n)
{
    n = std::clamp(n, 0, capacity_);
    if (n > 0)
        std::memcpy(block_.get(), bytes, static_cast<std::size_t>(n));
    setLength(n);
    position_ = 0;
}

void ChunkReader::dropFront(std::int32_t n)
{
    n = std::clamp(n, 0, readable_);
    if (!block_ || bytes_ != block_.get())
        return;
    std::memmove(block_.get(), block_.get() + n, static_cast<std::size_t>(readable_ - n));
    setLength(length_ - n);
}

void ChunkReader::setPosition(std::int64_t p)
{
    // Positions never leave int32 range; beyond the data they read as 0.
    position_ = static_cast<std::int32_t>(std::clamp<std::int64_t>(p, 0, std::numeric_limits<std::int32_t>::max()));
}

void ChunkReader::allocateBlock(std::int32_t capacity)
{
    capacity = std::max(capacity, 0);
    block_ = General::allocBlock(static_cast<std::size_t>(capacity));
    bytes_ = block_.get();
    capacity_ = block_ ? capacity : 0;
    setLength(0);
    position_ = 0;
}

void ChunkReader::releaseBlock()
{
    General::freeBlock(block_);
    bytes_ = nullptr;
    capacity_ = 0;
    setLength(0);
    position_ = 0;
}

}  // namespace tavimbo
