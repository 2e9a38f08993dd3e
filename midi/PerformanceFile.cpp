/*
 * Turns a recording into the bytes of a performance file and back, and routes opening a file to
 * either this format or the MIDI import. Saving encodes the buffer into one block of memory and
 * hands it to a ReplacingFile, while loading reads and checks a whole file before it touches the
 * buffer. encodeEntry and decodeEntry hold the entry layout for both directions, so a change to
 * one needs the same change in the other. Failures here are reported by a message and a false
 * result, but a cancelled file dialog gives false silently.
 */
#include "midi/PerformanceFile.h"

#include "midi/General.h"
#include "model/MessageSeam.h"

#include <bit>
#include <cerrno>
#include <cmath>
#include <optional>
#include <vector>

#include <unistd.h>

namespace tavimbo {


namespace {

using performancefile::kEntryBytes;

// An open descriptor, closed with the object.
class Descriptor {
public:
    // Takes ownership of fd; a negative one stands for a failed open and is never closed.
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { close(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }
    bool isOpen() const { return fd_ >= 0; }
    // Closes now; false when the close reports an error (a late write
    // failure on some file systems).
    bool close()
    {
        if (fd_ < 0)
            return true;
        const int r = ::close(fd_);
        // Forgotten even when the close fails, so the destructor can't close a number the system
        // may have given to another file since.
        fd_ = -1;
        return r == 0;
    }

private:
    int fd_;
};

// Shifting instead of copying memory gives the same file on any host: 0x0102 becomes 02 01 00 00.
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
    // Starts at the highest byte, so that each earlier one is pushed up by the later shifts: 02 01
    // 00 00 gives 0x0102.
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

// Up to n bytes, fewer only at the end of the file; nothing on a read error.
std::optional<std::size_t> readUpTo(int fd, std::uint8_t* out, std::size_t n)
{
    std::size_t done = 0;
    while (done < n) {
        // A read may give less than asked, so each call continues behind the bytes already held.
        const ssize_t got = fileCalls().read(fd, out + done, n - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

// Positions that are not numbers, or infinite ones, would follow the replay
// into the pitch and the voice.
bool hasFiniteValues(const PerformanceRecord& r)
{
    // dt needs no test, since any 32 bits make a valid integer.
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.volumeY);
}

bool writePerformance(const std::string& path, const RecordBuffer& buffer)
{
    // Two records take 4 + 2 * 32 = 68 bytes.
    std::vector<std::uint8_t> bytes(4 + kEntryBytes * static_cast<std::size_t>(buffer.count()));
    putLe32(static_cast<std::uint32_t>(buffer.count()), bytes.data());
    for (std::int32_t i = 0; i < buffer.count(); ++i)
        encodeEntry(buffer[i], bytes.data() + 4 + kEntryBytes * static_cast<std::size_t>(i));

    ReplacingFile out("qnl");
    // Each step runs only if the one before succeeded. After a failure the destructor of out
    // discards whatever temporary file is left.
    return out.open(path) == DestinationStatus::Usable && out.writeAll(bytes.data(), bytes.size()) &&
           out.commit();
}

}  // namespace

void encodeEntry(const PerformanceRecord& entry, std::uint8_t* out)
{
    putLe64(std::bit_cast<std::uint64_t>(entry.x), out);
    putLe64(std::bit_cast<std::uint64_t>(entry.y), out + 8);
    putLe32(static_cast<std::uint32_t>(entry.dt), out + 16);
    // Written as a constant, so whatever entry.reserved holds stays out of the file.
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

bool savePerformance(const RecordBuffer& buffer)
{
    if (buffer.isEmpty()) {
        showMessage("保存するデータがありません。");
        return false;
    }
    const auto path = General::askSavePath("qnl", performancefile::kSaveFilter);
    if (!path)
        return false;
    if (!writePerformance(*path, buffer)) {
        showMessage("error");
        return false;
    }
    return true;
}

bool openPerformanceOrMidi(InstrumentModel& m, InstrumentSlot slot, RecordBuffer& buffer,
                           const ChannelChooser& chooseChannel, MidiReadState* reader)
{
    const auto path = General::askOpenPath("qnl", performancefile::kOpenFilter);
    // chooseChannel and reader matter only when the chosen file turns out to be MIDI.
    return path && readPerformanceOrMidi(m, slot, *path, buffer, chooseChannel, reader);
}

bool readPerformanceOrMidi(InstrumentModel& m, InstrumentSlot slot, const std::string& path, RecordBuffer& buffer,
                           const ChannelChooser& chooseChannel, MidiReadState* reader)
{
    return General::fileExtension(path) == "mid" ? importMidi(m, slot, path, buffer, chooseChannel, reader)
                                                 : loadPerformance(path, buffer);
}

bool loadPerformance(const std::string& path, RecordBuffer& buffer)
{
    // The whole file is read and checked before the buffer changes, so a
    // refused file leaves the recording as it was.
    auto refuse = [] {
        showMessage("error");
        return false;
    };
    const Descriptor in(General::openRegularFile(path));
    if (!in.isOpen())
        return refuse();
    std::uint8_t countBytes[4];
    // An empty optional equals no size, so this one test refuses both a read error and a file
    // shorter than four bytes.
    if (readUpTo(in.get(), countBytes, sizeof countBytes) != sizeof countBytes)
        return refuse();
    // Bytes FF FF FF FF become -1 here, which the range check refuses.
    const auto count = static_cast<std::int32_t>(getLe32(countBytes));
    // Checked before the allocation, so a damaged count can't ask for more memory than a full
    // buffer's entries need, nor lead the loop below past the capacity.
    if (count < 0 || count > RecordBuffer::kCapacity)
        return refuse();
    std::vector<std::uint8_t> bytes(kEntryBytes * static_cast<std::size_t>(count));
    const std::optional<std::size_t> got = readUpTo(in.get(), bytes.data(), bytes.size());
    if (!got)
        return refuse();
    // The division drops a partial last entry: a count of 3 with only 80 bytes behind it gives 2
    // entries.
    const auto entries = static_cast<std::int32_t>(*got / kEntryBytes);
    // A pass of its own: checking while copying would leave the buffer half overwritten when a
    // later entry is refused.
    for (std::int32_t i = 0; i < entries; ++i)
        if (!hasFiniteValues(decodeEntry(bytes.data() + kEntryBytes * static_cast<std::size_t>(i))))
            return refuse();
    for (std::int32_t i = 0; i < entries; ++i)
        buffer[i] = decodeEntry(bytes.data() + kEntryBytes * static_cast<std::size_t>(i));
    // The number of entries actually read, which may be below the count in the file.
    buffer.setCount(entries);
    return true;
}

}  // namespace tavimbo
