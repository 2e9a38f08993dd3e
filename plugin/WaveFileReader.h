#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace sorbilan {

// A small reader of RIFF files: descends from the outer RIFF chunk into the
// subchunks one after the other and reads inside the current one. Reads
// never go past the current chunk or the end of the file.
class WaveFileReader {
public:
    WaveFileReader() = default;
    ~WaveFileReader();
    WaveFileReader(const WaveFileReader&) = delete;
    WaveFileReader& operator=(const WaveFileReader&) = delete;

    // Opens the regular file at path (see openRegularFile).
    bool open(const std::string& path);
    void close();

    // Enters the file's RIFF chunk when its form type is formType.
    bool descendIntoRiff(const char formType[4]);
    // Finds the next subchunk with the given id, from the current position
    // to the end of the RIFF chunk, and enters it.
    bool descend(const char id[4]);
    // Leaves the current subchunk: the position moves past its end (and its
    // pad byte).
    bool ascend();

    // Size the current subchunk declares.
    std::uint32_t chunkSize() const { return chunkSize_; }
    // Bytes of the current subchunk that the file really holds from the
    // read position on (fewer than declared when the file ends early).
    std::uint64_t bytesLeftInChunk() const;
    // Reads up to n bytes of the current subchunk; returns how many arrived.
    std::size_t read(void* buffer, std::size_t n);

private:
    bool seek(std::uint64_t position);
    bool readHeader(char id[4], std::uint32_t& size);

    std::FILE* file_ = nullptr;
    std::uint64_t fileSize_ = 0;
    std::uint64_t riffEnd_ = 0;
    std::uint64_t position_ = 0;
    bool inChunk_ = false;
    std::uint64_t chunkStart_ = 0;  // first data byte of the current subchunk
    std::uint32_t chunkSize_ = 0;
};

}  // namespace sorbilan
