#include "midi/ReplacingFile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iterator>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace tavimbo {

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

namespace fs = std::filesystem;

FileCalls systemCalls;
FileCalls* installedCalls = &systemCalls;

// Symbolic links a path may pass through, as the kernel allows.
constexpr int kMaxLinks = 40;
constexpr std::time_t kStaleSeconds = 24 * 60 * 60;
constexpr const char* kTemporaryPrefix = ".tavimbo-";

// The temporary files that exist now, for the signal handler: paths in
// fixed buffers, each armed only while its file may exist. The save and the
// exports run one at a time on the UI thread; a few slots leave room.
constexpr int kCleanupSlots = 4;
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kSignalCount = static_cast<int>(std::size(kCleanupSignals));
char cleanupPaths[kCleanupSlots][PATH_MAX];
std::atomic<bool> cleanupArmed[kCleanupSlots];
int armedSlots = 0;  // UI thread
struct sigaction previousActions[kSignalCount];
bool handlerInstalled[kSignalCount];

// Any thread, on SIGINT, SIGTERM or SIGHUP while a temporary file exists:
// only async-signal-safe calls. Removes the files, puts back the action the
// signal had (the default, which ends the process) and raises the signal
// again, which arrives when the handler returns.
void removeTemporariesAndEnd(int signal)
{
    const int savedErrno = errno;
    for (int i = 0; i < kCleanupSlots; ++i)
        if (cleanupArmed[i].load(std::memory_order_acquire))
            ::unlink(cleanupPaths[i]);
    for (int k = 0; k < kSignalCount; ++k)
        if (kCleanupSignals[k] == signal)
            ::sigaction(signal, &previousActions[k], nullptr);
    ::raise(signal);
    errno = savedErrno;
}

void installHandlers()
{
    struct sigaction action {};
    action.sa_handler = removeTemporariesAndEnd;
    sigemptyset(&action.sa_mask);
    for (int k = 0; k < kSignalCount; ++k) {
        handlerInstalled[k] = false;
        if (::sigaction(kCleanupSignals[k], nullptr, &previousActions[k]) != 0)
            continue;
        // A signal the process ignores (SIGHUP under nohup) ends nothing.
        if (previousActions[k].sa_handler == SIG_IGN && !(previousActions[k].sa_flags & SA_SIGINFO))
            continue;
        handlerInstalled[k] = ::sigaction(kCleanupSignals[k], &action, nullptr) == 0;
    }
}

void restoreHandlers()
{
    for (int k = 0; k < kSignalCount; ++k)
        if (handlerInstalled[k]) {
            ::sigaction(kCleanupSignals[k], &previousActions[k], nullptr);
            handlerInstalled[k] = false;
        }
}

// A slot holding path, armed; -1 when no slot is free or the path too long.
int armCleanup(const std::string& path)
{
    if (path.size() >= PATH_MAX)
        return -1;
    for (int i = 0; i < kCleanupSlots; ++i) {
        if (cleanupArmed[i].load(std::memory_order_relaxed))
            continue;
        std::memcpy(cleanupPaths[i], path.c_str(), path.size() + 1);
        cleanupArmed[i].store(true, std::memory_order_release);
        if (armedSlots++ == 0)
            installHandlers();
        return i;
    }
    return -1;
}

void disarmCleanup(int slot)
{
    if (slot < 0)
        return;
    cleanupArmed[slot].store(false, std::memory_order_release);
    if (--armedSlots == 0)
        restoreHandlers();
}

// The name a path that does not exist leads to: the path itself, or where a
// symbolic link that leads nowhere yet points.
fs::path endOfLinks(fs::path path)
{
    std::error_code ec;
    for (int i = 0; i < kMaxLinks && fs::is_symlink(fs::symlink_status(path, ec)); ++i) {
        const fs::path to = fs::read_symlink(path, ec);
        if (ec)
            break;
        path = to.is_absolute() ? to : path.parent_path() / to;
    }
    return fs::absolute(path, ec);
}

void syncFolder(const std::string& folder)
{
    // The rename is done; this only hurries it to the disk, so a failure
    // changes nothing the user could act on.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

std::string folderOf(const std::string& target)
{
    const std::string folder = fs::path(target).parent_path().string();
    return folder.empty() ? std::string("/") : folder;
}

}  // namespace

FileCalls* installFileCalls(FileCalls* calls)
{
    FileCalls* previous = installedCalls;
    installedCalls = calls ? calls : &systemCalls;
    return previous;
}

FileCalls& fileCalls()
{
    return *installedCalls;
}

Destination checkDestination(const std::string& path, const std::string& input)
{
    Destination d;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            d.status = DestinationStatus::NotRegularFile;
            return d;
        }
        struct stat in {};
        if (!input.empty() && ::stat(input.c_str(), &in) == 0 && in.st_dev == st.st_dev && in.st_ino == st.st_ino) {
            d.status = DestinationStatus::SameAsInput;
            return d;
        }
        std::error_code ec;
        d.target = fs::canonical(path, ec).string();
        if (ec) {
            d.status = DestinationStatus::CannotCreate;
            return d;
        }
        d.replaced = st;
        if (::access(d.target.c_str(), W_OK) != 0) {
            d.status = DestinationStatus::NotWritable;
            return d;
        }
    } else if (errno == ENOENT) {
        d.target = endOfLinks(path).string();
    } else {
        // A folder on the way that cannot be searched, or is no folder.
        d.status = DestinationStatus::FolderNotWritable;
        return d;
    }
    if (::access(folderOf(d.target).c_str(), W_OK) != 0)
        d.status = DestinationStatus::FolderNotWritable;
    return d;
}

ReplacingFile::ReplacingFile(std::string extension) : extension_(std::move(extension)) {}

ReplacingFile::~ReplacingFile()
{
    discard();
}

DestinationStatus ReplacingFile::open(const std::string& path, const std::string& input)
{
    discard();
    const Destination d = checkDestination(path, input);
    if (d.status != DestinationStatus::Usable)
        return d.status;
    target_ = d.target;
    const std::string folder = folderOf(target_);
    removeStaleTemporaries(folder, std::time(nullptr));

    // The first of this process's numbers that no file in the folder holds
    // (the creation below refuses a name that is taken).
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        temporary_ = (fs::path(folder) / (kTemporaryPrefix + std::to_string(::getpid()) + "-" +
                                          std::to_string(attempt) + "." + extension_ + ".tmp"))
                         .string();
        // Armed before the file exists, so that no moment is left in which
        // a signal would leave it.
        cleanupSlot_ = armCleanup(temporary_);
        if (cleanupSlot_ < 0)
            break;
        // 0666 and the umask, as a file created in place would get.
        fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ < 0) {
            const int error = errno;
            disarmCleanup(cleanupSlot_);
            cleanupSlot_ = -1;
            if (error != EEXIST)
                break;
        }
    }
    if (fd_ < 0) {
        temporary_.clear();
        return DestinationStatus::CannotCreate;
    }
    if (d.replaced) {
        // The replaced file's owner where the system lets us (root, or a
        // group of ours), then its permissions, which the change of owner
        // may have cut.
        const struct stat& old = *d.replaced;
        if ((old.st_uid != ::geteuid() || old.st_gid != ::getegid()) && ::fchown(fd_, old.st_uid, old.st_gid) != 0) {
            // Not allowed: the new file stays the user's own.
        }
        if (::fchmod(fd_, old.st_mode & 07777) != 0) {
            discard();
            return DestinationStatus::CannotCreate;
        }
    }
    return DestinationStatus::Usable;
}

bool ReplacingFile::writeAll(const void* bytes, std::size_t n)
{
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    while (n > 0) {
        const ssize_t put = fileCalls().write(fd_, p, n);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        p += put;
        n -= static_cast<std::size_t>(put);
    }
    return true;
}

bool ReplacingFile::commit()
{
    if (fd_ < 0)
        return false;
    // A full disk can show itself as late as the flush or the close.
    bool ok = installedCalls->fsync(fd_) == 0;
    ok = ::close(fd_) == 0 && ok;
    fd_ = -1;
    ok = ok && installedCalls->rename(temporary_.c_str(), target_.c_str()) == 0;
    if (ok)
        syncFolder(folderOf(target_));
    else
        ::unlink(temporary_.c_str());
    disarmCleanup(cleanupSlot_);
    cleanupSlot_ = -1;
    temporary_.clear();
    return ok;
}

void ReplacingFile::discard()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        temporary_.clear();
    }
    disarmCleanup(cleanupSlot_);
    cleanupSlot_ = -1;
}

std::optional<pid_t> temporaryNameWriter(const std::string& name)
{
    const std::size_t prefix = std::strlen(kTemporaryPrefix);
    if (name.compare(0, prefix, kTemporaryPrefix) != 0)
        return std::nullopt;
    // Digits up to the character that must follow them, as std::to_string
    // writes them (no sign, no leading zero); their value.
    std::size_t at = prefix;
    const auto number = [&name, &at](char end) -> std::optional<long long> {
        const std::size_t from = at;
        long long value = 0;
        while (at < name.size() && name[at] >= '0' && name[at] <= '9' && at - from < 12)
            value = value * 10 + (name[at++] - '0');
        if (at == from || at >= name.size() || name[at] != end || (name[from] == '0' && at - from > 1))
            return std::nullopt;
        ++at;
        return value;
    };
    const std::optional<long long> pid = number('-');
    if (!pid || *pid <= 0 || *pid > INT_MAX || !number('.'))
        return std::nullopt;
    const std::string rest = name.substr(at);
    static constexpr const char* kTemporaryEndings[] = {"qnl.tmp",  "wav.tmp", "flac.tmp", "ogg.tmp",
                                                        "opus.tmp", "mp3.tmp", "png.tmp"};
    if (std::none_of(std::begin(kTemporaryEndings), std::end(kTemporaryEndings),
                     [&rest](const char* ending) { return rest == ending; }))
        return std::nullopt;
    return static_cast<pid_t>(*pid);
}

void removeStaleTemporaries(const std::string& folder, std::time_t now)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    const int dirFd = ::dirfd(dir);
    while (const dirent* e = ::readdir(dir)) {
        const std::optional<pid_t> writer = temporaryNameWriter(e->d_name);
        struct stat st {};
        if (!writer || ::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != ::geteuid())
            continue;
        const bool old = now - st.st_mtime >= kStaleSeconds;
        const bool writerGone = ::kill(*writer, 0) != 0 && errno == ESRCH;
        if (old || writerGone)
            ::unlinkat(dirFd, e->d_name, 0);
    }
    ::closedir(dir);
}

}  // namespace tavimbo
