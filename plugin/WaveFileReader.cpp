/*
 * Walks the chunks of a RIFF file through a C stdio stream. open measures the file,
 * descendIntoRiff checks the outer header and sets riffEnd_, and from then on descend enters a
 * chunk, read takes its data and ascend steps over the rest. position_ follows the stream's
 * offset, so limits are tested by 64-bit arithmetic before the stream is touched.
 */
#include "plugin/WaveFileReader.h"

#include "plugin/RegularFile.h"

#include <algorithm>
#include <cstring>

namespace sorbilan {

namespace {
constexpr std::uint64_t kHeaderBytes = 8;
}

WaveFileReader::~WaveFileReader() { close(); }

bool WaveFileReader::open(const std::string& path)
{
    close();
    file_ = openRegularFile(path).file;
    if (!file_)
        return false;
    if (std::fseek(file_, 0, SEEK_END) != 0) {
        close();
        return false;
    }
    const long end = std::ftell(file_);
    if (end < 0) {
        close();
        return false;
    }
    fileSize_ = static_cast<std::uint64_t>(end);
    return seek(0);
}

void WaveFileReader::close()
{
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    // With riffEnd_ at 0, descend refuses until descendIntoRiff has succeeded on the next file.
    fileSize_ = riffEnd_ = position_ = chunkStart_ = 0;
    chunkSize_ = 0;
    inChunk_ = false;
}

bool WaveFileReader::seek(std::uint64_t position)
{
    if (!file_ || position > fileSize_)
        return false;
    if (std::fseek(file_, static_cast<long>(position), SEEK_SET) != 0)
        return false;
    position_ = position;
    return true;
}

bool WaveFileReader::readHeader(char id[4], std::uint32_t& size)
{
    unsigned char header[kHeaderBytes];
    if (position_ + kHeaderBytes > fileSize_ || std::fread(header, 1, sizeof header, file_) != sizeof header)
        return false;
    position_ += kHeaderBytes;
    std::memcpy(id, header, 4);
    // Put together byte by byte, so the host's byte order does not matter: 10 01 00 00 (hex) gives
    // 0x110, 272.
    size = static_cast<std::uint32_t>(header[4]) | (static_cast<std::uint32_t>(header[5]) << 8) |
           (static_cast<std::uint32_t>(header[6]) << 16) | (static_cast<std::uint32_t>(header[7]) << 24);
    return true;
}

bool WaveFileReader::descendIntoRiff(const char formType[4])
{
    if (!seek(0))
        return false;
    char id[4];
    std::uint32_t size = 0;
    if (!readHeader(id, size) || std::memcmp(id, "RIFF", 4) != 0 || size < 4)
        return false;
    char form[4];
    if (position_ + 4 > fileSize_ || std::fread(form, 1, 4, file_) != 4)
        return false;
    position_ += 4;
    if (std::memcmp(form, formType, 4) != 0)
        return false;
    // The declared size counts from after the 8-byte header and includes the form type: 36 puts
    // the end at 44, or at the file's end if that comes sooner.
    riffEnd_ = std::min<std::uint64_t>(kHeaderBytes + size, fileSize_);
    inChunk_ = false;
    return true;
}

bool WaveFileReader::descend(const char wanted[4])
{
    if (riffEnd_ == 0)
        return false;
    while (position_ + kHeaderBytes <= riffEnd_) {
        char id[4];
        std::uint32_t size = 0;
        if (!readHeader(id, size))
            return false;
        if (std::memcmp(id, wanted, 4) == 0) {
            inChunk_ = true;
            chunkStart_ = position_;
            chunkSize_ = size;
            return true;
        }
        // Chunks start at even distances: data at 20 with size 5 ends at 25, and the next header
        // is at 26.
        const std::uint64_t next = position_ + size + (size & 1u);
        if (next > riffEnd_ || !seek(next))
            return false;
    }
    return false;
}

bool WaveFileReader::ascend()
{
    if (!inChunk_)
        return false;
    inChunk_ = false;
    const std::uint64_t next = chunkStart_ + chunkSize_ + (chunkSize_ & 1u);
    // A chunk that declares more than the RIFF chunk holds leaves the position at riffEnd_, where
    // the next descend finds nothing.
    return seek(std::min(next, riffEnd_));
}

std::uint64_t WaveFileReader::bytesLeftInChunk() const
{
    if (!inChunk_)
        return 0;
    const std::uint64_t chunkEnd = std::min<std::uint64_t>(chunkStart_ + chunkSize_, fileSize_);
    return position_ < chunkEnd ? chunkEnd - position_ : 0;
}

std::size_t WaveFileReader::read(void* buffer, std::size_t n)
{
    const std::size_t available = static_cast<std::size_t>(std::min<std::uint64_t>(n, bytesLeftInChunk()));
    if (available == 0)
        return 0;
    const std::size_t got = std::fread(buffer, 1, available, file_);
    position_ += got;
    return got;
}

}  // namespace sorbilan
