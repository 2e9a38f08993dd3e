#include "plugin/Sample.h"

#include "plugin/WaveFileReader.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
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

// The data the samples of this process hold, by the path they came from;
// an entry lives as long as a sample holds its data.
struct HeldData {
    std::weak_ptr<const unsigned char[]> bytes;
    std::uint32_t size = 0;
};

std::mutex& heldLock()
{
    static std::mutex lock;
    return lock;
}

std::map<std::string, HeldData>& held()
{
    static std::map<std::string, HeldData> table;
    return table;
}

// The data another sample holds from path, when it is size bytes long.
std::shared_ptr<const unsigned char[]> heldData(const std::string& path, std::uint32_t size)
{
    const std::lock_guard<std::mutex> guard(heldLock());
    const auto it = held().find(path);
    if (it == held().end() || it->second.size != size)
        return nullptr;
    return it->second.bytes.lock();
}

void holdData(const std::string& path, const std::shared_ptr<const unsigned char[]>& bytes, std::uint32_t size)
{
    const std::lock_guard<std::mutex> guard(heldLock());
    for (auto it = held().begin(); it != held().end();)
        it = it->second.bytes.expired() ? held().erase(it) : std::next(it);
    held()[path] = HeldData{bytes, size};
}

// A block of size zero bytes, or null when there is no memory for it.
std::shared_ptr<unsigned char[]> zeroedBlock(std::uint32_t size)
{
    try {
        return std::shared_ptr<unsigned char[]>(new unsigned char[size]());
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// The data chunk's size bytes from the reader's position (zeros where a
// read error cuts it short): the copy another sample holds from path when
// the file still has exactly those bytes (read piece by piece and
// compared), a new block otherwise. Null when there is no memory for it.
std::shared_ptr<const unsigned char[]> readData(WaveFileReader& reader, const std::string& path, std::uint32_t size)
{
    const std::shared_ptr<const unsigned char[]> shared = heldData(path, size);
    std::shared_ptr<unsigned char[]> data;
    if (!shared) {
        data = zeroedBlock(size);
        if (data)
            reader.read(data.get(), size);
    } else {
        unsigned char piece[16384];
        std::uint32_t done = 0;
        std::size_t want = 0;
        std::size_t got = 0;
        while (done < size) {
            want = std::min<std::size_t>(sizeof piece, size - done);
            got = reader.read(piece, want);
            if (got != want || std::memcmp(piece, shared.get() + done, want) != 0)
                break;
            done += static_cast<std::uint32_t>(want);
        }
        if (done == size)
            return shared;
        // The file no longer holds what the other sample read: a copy of
        // its own, of what was read so far and of the rest (none after a
        // piece that came short).
        data = zeroedBlock(size);
        if (!data)
            return nullptr;
        std::memcpy(data.get(), shared.get(), done);
        std::memcpy(data.get() + done, piece, got);
        if (got == want)
            reader.read(data.get() + done + got, size - done - got);
    }
    if (data)
        holdData(path, data, size);
    return data;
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
    std::shared_ptr<const unsigned char[]> data = readData(reader, path, stored);
    if (!data)
        return false;

    dataSize_ = size;
    storedSize_ = stored;
    format_ = format;
    data_ = std::move(data);
    return true;
}

}  // namespace sorbilan
