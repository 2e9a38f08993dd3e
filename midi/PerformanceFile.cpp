#include "midi/PerformanceFile.h"

#include "midi/General.h"
#include "model/MessageSeam.h"

#include <bit>
#include <cstdio>
#include <memory>

namespace tavimbo {

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

void putLe32(std::uint32_t v, std::uint8_t* out)
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void putLe64(std::uint64_t v, std::uint8_t* out)
{
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t getLe32(const std::uint8_t* in)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | in[i];
    return v;
}

std::uint64_t getLe64(const std::uint8_t* in)
{
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | in[i];
    return v;
}

}  // namespace

void encodeEntry(const PerformanceRecord& entry, std::uint8_t* out)
{
    putLe64(std::bit_cast<std::uint64_t>(entry.x), out);
    putLe64(std::bit_cast<std::uint64_t>(entry.y), out + 8);
    putLe32(static_cast<std::uint32_t>(entry.dt), out + 16);
    putLe32(0, out + 20);
    putLe64(std::bit_cast<std::uint64_t>(entry.volumeY), out + 24);
}

PerformanceRecord decodeEntry(const std::uint8_t* in)
{
    PerformanceRecord r;
    r.x = std::bit_cast<double>(getLe64(in));
    r.y = std::bit_cast<double>(getLe64(in + 8));
    r.dt = static_cast<std::int32_t>(getLe32(in + 16));
    r.reserved = 0;
    r.volumeY = std::bit_cast<double>(getLe64(in + 24));
    return r;
}

void savePerformance(const RecordBuffer& buffer)
{
    if (buffer.isEmpty()) {
        showMessage("保存するデータがありません。");
        return;
    }
    const auto path = General::askSavePath("qnl", performancefile::kSaveFilter);
    if (!path)
        return;
    File f(std::fopen(path->c_str(), "wb"));
    if (!f) {
        showMessage("error");
        return;
    }
    std::uint8_t bytes[performancefile::kEntryBytes];
    putLe32(static_cast<std::uint32_t>(buffer.count()), bytes);
    bool ok = std::fwrite(bytes, 1, 4, f.get()) == 4;
    for (std::int32_t i = 0; ok && i < buffer.count(); ++i) {
        encodeEntry(buffer[i], bytes);
        ok = std::fwrite(bytes, 1, sizeof bytes, f.get()) == sizeof bytes;
    }
    // A full disk must not pass for a saved performance.
    if (std::fclose(f.release()) != 0 || !ok)
        showMessage("error");
}

void openPerformanceOrMidi(InstrumentSlot slot, RecordBuffer& buffer, const ChannelChooser& chooseChannel)
{
    const auto path = General::askOpenPath("qnl", performancefile::kOpenFilter);
    if (!path)
        return;
    if (General::fileExtension(*path) == "mid")
        importMidi(slot, *path, buffer, chooseChannel);
    else
        loadPerformance(*path, buffer);
}

bool loadPerformance(const std::string& path, RecordBuffer& buffer)
{
    File f(std::fopen(path.c_str(), "rb"));
    if (!f) {
        showMessage("error");
        return false;
    }
    std::uint8_t bytes[performancefile::kEntryBytes];
    std::int32_t count = 0;
    if (std::fread(bytes, 1, 4, f.get()) == 4)
        count = static_cast<std::int32_t>(getLe32(bytes));
    if (count < 0 || count > RecordBuffer::kCapacity) {
        showMessage("error");
        return false;
    }
    std::int32_t read = 0;
    while (read < count && std::fread(bytes, 1, sizeof bytes, f.get()) == sizeof bytes)
        buffer[read++] = decodeEntry(bytes);
    buffer.setCount(read);
    return true;
}

}  // namespace tavimbo
