#pragma once

#include "midi/General.h"

#include <cstdint>
#include <string>

namespace tavimbo {

// A block of bytes with a read cursor: a whole file for the data classes,
// one chunk (its 8-byte header included) for a track. Reads outside the
// valid bytes give 0, so no input is ever read beyond what it holds.
class ChunkReader {
public:
    // Room for capacity bytes (none when the memory is short). Only the
    // valid bytes are ever read, so the block is not cleared.
    explicit ChunkReader(std::int32_t capacity = General::kFileBlockSize);
    virtual ~ChunkReader() = default;
    ChunkReader(const ChunkReader&) = delete;
    ChunkReader& operator=(const ChunkReader&) = delete;

    std::int32_t length() const { return length_; }
    std::int32_t position() const { return position_; }
    std::int32_t capacity() const { return capacity_; }
    // The bytes; nullptr once they were let go (length() then stays).
    const std::uint8_t* data() const { return bytes_; }

    // The byte at index i, 0 when i lies outside the valid bytes.
    std::uint8_t byteAt(std::int64_t i) const
    {
        return i >= 0 && i < readable_ ? bytes_[static_cast<std::size_t>(i)] : 0;
    }
    std::uint32_t be16At(std::int64_t i) const { return (std::uint32_t{byteAt(i)} << 8) | byteAt(i + 1); }
    std::uint32_t be32At(std::int64_t i) const { return (be16At(i) << 16) | be16At(i + 2); }
    // Whether the four bytes at i spell tag.
    bool tagAt(std::int64_t i, const char* tag) const;

protected:
    // Fills the block with the file (at most a file block) and sets length.
    bool readWholeFile(const std::string& path);
    // Copies n bytes to the front of the block (at most its capacity).
    void assign(const std::uint8_t* bytes, std::int32_t n);
    // Copies n bytes of source (from offset) to the front of the block.
    void copyIn(const ChunkReader& source, std::int64_t offset, std::int32_t n);
    // Reads n bytes of source (from offset) in place, without a block of
    // its own, when source holds them all; false otherwise. The bytes must
    // be let go (letGoOfBytes) before source changes or goes.
    bool borrow(const ChunkReader& source, std::int64_t offset, std::int32_t n);
    // Frees the block (or ends a borrow); length and position stay, and
    // every byte reads as 0 from now on.
    void letGoOfBytes();
    // Drops a 128-byte header in front of "MThd".
    bool stripMacBinary();
    void dropFront(std::int32_t n);
    void setLength(std::int32_t n)
    {
        length_ = n;
        readable_ = n;
    }
    void setPosition(std::int64_t p);
    void advance(std::int64_t n) { setPosition(position_ + n); }
    // Replaces the block by a fresh one of capacity bytes.
    void allocateBlock(std::int32_t capacity);
    void releaseBlock();

private:
    Block block_;
    const std::uint8_t* bytes_ = nullptr;  // the block's, or borrowed
    std::int32_t capacity_ = 0;
    std::int32_t length_ = 0;
    std::int32_t readable_ = 0;  // the bytes that byteAt reads: length, or 0 once let go
    std::int32_t position_ = 0;
};

}  // namespace tavimbo
