#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace sorbilan {

// What tells one version of a file from another without reading it: a file
// replaced, rewritten or touched since has another identity.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;
    bool operator==(const FileIdentity&) const = default;
};

// A file opened for reading, or why not.
struct OpenedFile {
    enum class Status {
        opened,
        missing,     // nothing at the path
        notRegular,  // a folder, a FIFO, a device: nothing a user's sample can be
        failed,      // there, but it would not open (permissions, too long a path)
    };
    std::FILE* file = nullptr;  // the caller closes it
    Status status = Status::failed;
};

// Opens path for reading when it is a regular file (a symbolic link is
// followed to what it names). The open does not wait: a FIFO would block it
// until some other program writes to it, and a device such as /dev/zero
// would never end, so anything other than a regular file is refused before
// a byte is read.
OpenedFile openRegularFile(const std::string& path);

// The identity of the file at path as a later open would find it, or
// false when there is none; nothing is opened or read.
bool currentIdentity(const std::string& path, FileIdentity& identity);

}  // namespace sorbilan
