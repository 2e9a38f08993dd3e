#include "midi/PerformanceFile.h"

#include "midi/General.h"
#include "model/MessageSeam.h"

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavimbo {

namespace performancefile {

ssize_t FileCalls::read(int fd, void* bytes, std::size_t n)
{
    return ::read(fd, bytes, n);
}

ssize_t FileCalls::write(int fd, const void* bytes, std::size_t n)
{
    return ::write(fd, bytes, n);
}

int FileCalls::fsync(int fd)
{
    return ::fsync(fd);
}

int FileCalls::rename(const char* from, const char* to)
{
    return std::rename(from, to);
}

namespace {
FileCalls systemCalls;
FileCalls* installedCalls = &systemCalls;
}  // namespace

FileCalls* installFileCalls(FileCalls* calls)
{
    FileCalls* previous = installedCalls;
    installedCalls = calls ? calls : &systemCalls;
    return previous;
}

}  // namespace performancefile

namespace {

using performancefile::installedCalls;
using performancefile::kEntryBytes;

// An open descriptor, closed with the object.
class Descriptor {
public:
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
        fd_ = -1;
        return r == 0;
    }

private:
    int fd_;
};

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

// Up to n bytes, fewer only at the end of the file; nothing on a read error.
std::optional<std::size_t> readUpTo(int fd, std::uint8_t* out, std::size_t n)
{
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got = installedCalls->read(fd, out + done, n - done);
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

bool writeAll(int fd, const std::uint8_t* bytes, std::size_t n)
{
    std::size_t done = 0;
    while (done < n) {
        const ssize_t put = installedCalls->write(fd, bytes + done, n - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

// Positions that are not numbers, or infinite ones, would follow the replay
// into the pitch and the voice.
bool hasFiniteValues(const PerformanceRecord& r)
{
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.volumeY);
}

// Where the save writes: the file a symbolic link leads to (the link stays),
// or the path itself while nothing is there. Nothing for a path that names
// something other than a regular file; old receives the replaced file's
// state, when there is one.
std::optional<std::string> saveTarget(const std::string& path, std::optional<struct stat>& old)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        old.reset();
        return errno == ENOENT ? std::optional<std::string>(path) : std::nullopt;
    }
    if (!S_ISREG(st.st_mode))
        return std::nullopt;
    old = st;
    std::error_code ec;
    const std::filesystem::path target = std::filesystem::canonical(path, ec);
    if (ec)
        return std::nullopt;
    return target.string();
}

// A new empty file in folder that no one else uses, open for writing.
Descriptor createTemporary(const std::filesystem::path& folder, std::string& name)
{
    static unsigned serial = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = (folder / (".tavimbo-" + std::to_string(::getpid()) + "-" + std::to_string(serial++) + ".qnl.tmp"))
                   .string();
        // 0666 and the umask, as a file the save created in place would get.
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return Descriptor(fd);
    }
    return Descriptor(-1);
}

void syncFolder(const std::filesystem::path& folder)
{
    // The rename is done; this only hurries it to the disk, so a failure
    // changes nothing the user could act on.
    const Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.isOpen())
        ::fsync(dir.get());
}

bool writePerformance(const std::string& path, const RecordBuffer& buffer)
{
    std::optional<struct stat> old;
    const std::optional<std::string> target = saveTarget(path, old);
    // A file the user may not write stays, as it did when saves wrote in place.
    if (!target || (old && ::access(target->c_str(), W_OK) != 0))
        return false;
    std::filesystem::path folder = std::filesystem::path(*target).parent_path();
    if (folder.empty())
        folder = ".";

    std::vector<std::uint8_t> bytes(4 + kEntryBytes * static_cast<std::size_t>(buffer.count()));
    putLe32(static_cast<std::uint32_t>(buffer.count()), bytes.data());
    for (std::int32_t i = 0; i < buffer.count(); ++i)
        encodeEntry(buffer[i], bytes.data() + 4 + kEntryBytes * static_cast<std::size_t>(i));

    std::string temporary;
    Descriptor out = createTemporary(folder, temporary);
    if (!out.isOpen())
        return false;
    // The replaced file's permissions carry over to its successor.
    bool ok = !old || ::fchmod(out.get(), old->st_mode & 07777) == 0;
    ok = ok && writeAll(out.get(), bytes.data(), bytes.size());
    // A full disk can show itself as late as the flush or the close.
    ok = ok && installedCalls->fsync(out.get()) == 0;
    ok = out.close() && ok;
    ok = ok && installedCalls->rename(temporary.c_str(), target->c_str()) == 0;
    if (!ok) {
        ::unlink(temporary.c_str());
        return false;
    }
    syncFolder(folder);
    return true;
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
    if (!writePerformance(*path, buffer))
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
    if (readUpTo(in.get(), countBytes, sizeof countBytes) != sizeof countBytes)
        return refuse();
    const auto count = static_cast<std::int32_t>(getLe32(countBytes));
    if (count < 0 || count > RecordBuffer::kCapacity)
        return refuse();
    std::vector<std::uint8_t> bytes(kEntryBytes * static_cast<std::size_t>(count));
    const std::optional<std::size_t> got = readUpTo(in.get(), bytes.data(), bytes.size());
    if (!got)
        return refuse();
    const auto entries = static_cast<std::int32_t>(*got / kEntryBytes);
    for (std::int32_t i = 0; i < entries; ++i)
        if (!hasFiniteValues(decodeEntry(bytes.data() + kEntryBytes * static_cast<std::size_t>(i))))
            return refuse();
    for (std::int32_t i = 0; i < entries; ++i)
        buffer[i] = decodeEntry(bytes.data() + kEntryBytes * static_cast<std::size_t>(i));
    buffer.setCount(entries);
    return true;
}

}  // namespace tavimbo
