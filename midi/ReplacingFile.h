#pragma once

#include <cstddef>
#include <ctime>
#include <optional>
#include <string>

#include <sys/stat.h>
#include <sys/types.h>

namespace tavimbo {

// The calls the program's file writes (and the performance file's reads)
// make on their open files. The program uses the system's; tests install
// calls that fail where they want.
class FileCalls {
public:
    virtual ~FileCalls() = default;
    virtual ssize_t read(int fd, void* bytes, std::size_t n);
    virtual ssize_t write(int fd, const void* bytes, std::size_t n);
    virtual int fsync(int fd);
    virtual int rename(const char* from, const char* to);
};

// Installs calls (nullptr: the system's) and returns the one it replaces.
FileCalls* installFileCalls(FileCalls* calls);
// The calls installed now.
FileCalls& fileCalls();

// Whether a file may be written at a path the user chose.
enum class DestinationStatus {
    Usable,
    SameAsInput,        // the path is the file being read (also through a link or another path)
    NotRegularFile,     // a folder, a FIFO, a device, a socket
    NotWritable,        // an existing file the user may not write
    FolderNotWritable,  // the folder is missing or the user may not write there
    CannotCreate,       // the checks passed, the temporary file could not be made
};

// Where a file written at a path goes: the path itself for a new name, the
// file a symbolic link leads to (the link stays), and the state of the file
// it replaces.
struct Destination {
    DestinationStatus status = DestinationStatus::Usable;
    std::string target;  // absolute
    std::optional<struct stat> replaced;
};

// The rules every save and export applies before writing: only a regular
// file or a new name, never the file named by input (compared by device
// and inode; "" for none), only what the user may write (the file when it
// exists, the folder in any case, since the new file is made there).
Destination checkDestination(const std::string& path, const std::string& input = {});

// A file that replaces its destination only once it is complete: written as
// a hidden temporary file beside the target (.tavimbo-PID-N.EXT.tmp), then
// flushed and renamed over it. A replaced file's mode (and, where the
// system allows, its owner) carries over; a new one gets what the umask
// gives. While the temporary file exists, SIGINT, SIGTERM and SIGHUP remove
// it before the process ends as those signals end it. Opening also removes
// the program's stale temporary files in the folder. UI thread.
class ReplacingFile {
public:
    // extension: "qnl", a sound file's ("wav", "flac", "ogg", "opus", "mp3") or
    // "png", part of the temporary name.
    explicit ReplacingFile(std::string extension);
    // Discards what was not committed.
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // Checks path (against input too, when given) and creates the temporary
    // file; anything but Usable leaves nothing behind.
    DestinationStatus open(const std::string& path, const std::string& input = {});
    int descriptor() const { return fd_; }
    // Writes all n bytes to the temporary file through the program's file
    // calls (again after an interruption); false when that failed.
    bool writeAll(const void* bytes, std::size_t n);
    bool isOpen() const { return fd_ >= 0; }
    // Flushes, closes and renames over the destination; false when any of
    // that failed (the temporary file is gone then too).
    bool commit();
    // Removes the temporary file.
    void discard();

private:
    std::string extension_;
    std::string target_;
    std::string temporary_;
    int fd_ = -1;
    int cleanupSlot_ = -1;
};

// The temporary names the program makes: ".tavimbo-PID-N.EXT.tmp" with EXT
// qnl, wav, flac, ogg, opus, mp3 or png; the writer's PID, or nothing for
// another name.
std::optional<pid_t> temporaryNameWriter(const std::string& name);

// Removes the program's temporary files in folder that were left behind:
// regular files of this user with one of its temporary names, last written
// a day or more before now or whose writer no longer runs.
void removeStaleTemporaries(const std::string& folder, std::time_t now);

}  // namespace tavimbo
