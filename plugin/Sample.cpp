#include "plugin/Sample.h"

#include "plugin/WaveFileReader.h"

#include <algorithm>
#include <new>

namespace sorbilan {

namespace {

// Bytes of the "fmt " chunk that hold the fields up to the block align.
constexpr std::size_t kFormatBytesThroughBlockAlign = 14;

std::uint16_t readLe16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

std::uint32_t readLe32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

std::uint64_t Sample::frameCount() const
{
    if (format_.blockAlign <= 0)
        return 0;
    return dataSize_ / static_cast<std::uint32_t>(format_.blockAlign);
}

int Sample::value(std::uint64_t frame, int channel) const
{
    if (frame >= frameCount())
        return 0;
    const bool mono = format_.channels == 1;
    const std::uint64_t index = mono ? frame : 2 * frame + static_cast<std::uint64_t>(channel & 1);
    // The header may claim a block align smaller than its channels and
    // depth need: every read stays inside the data all the same.
    if (format_.bitsPerSample == 16) {
        const std::uint64_t offset = 2 * index;
        if (offset + 2 > storedSize_)
            return 0;
        return static_cast<std::int16_t>(readLe16(data_.get() + offset));
    }
    if (index >= storedSize_)
        return 0;
    return static_cast<int>(data_[index]) - 128;
}

bool Sample::loadWaveFile(const std::string& path)
{
    if (path.empty())
        return false;
    WaveFileReader reader;
    if (!reader.open(path) || !reader.descendIntoRiff("WAVE") || !reader.descend("fmt "))
        return false;

    unsigned char fmt[18] = {};
    const std::size_t wanted = std::min<std::size_t>(reader.chunkSize(), sizeof fmt);
    if (reader.read(fmt, wanted) != wanted || wanted < kFormatBytesThroughBlockAlign)
        return false;
    Format format;
    format.channels = readLe16(fmt + 2);
    format.sampleRate = static_cast<std::int32_t>(readLe32(fmt + 4));
    format.blockAlign = readLe16(fmt + 12);
    format.bitsPerSample = readLe16(fmt + 14);  // 0 (8-bit reading) when the chunk stops short
    if (format.blockAlign == 0)
        return false;

    if (!reader.ascend() || !reader.descend("data"))
        return false;
    // A chunk shorter than it declares keeps its declared size and plays
    // silence for the missing part, which is never allocated: a small file
    // may claim gigabytes.
    const std::uint32_t size = reader.chunkSize();
    const auto stored = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, reader.bytesLeftInChunk()));
    std::unique_ptr<unsigned char[]> data;
    try {
        data.reset(new unsigned char[stored]());  // zeros where a read error cuts it short
    } catch (const std::bad_alloc&) {
        return false;
    }
    reader.read(data.get(), stored);

    dataSize_ = size;
    storedSize_ = stored;
    format_ = format;
    data_ = std::move(data);
    return true;
}

}  // namespace sorbilan
