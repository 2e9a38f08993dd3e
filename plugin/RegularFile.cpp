/*
 * Opens files for reading and takes their identity. The kind of file is checked on the open
 * descriptor, not on the path, so the file tested is the one then read.
 */
#include "plugin/RegularFile.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sorbilan {

OpenedFile openRegularFile(const std::string& path)
{
    OpenedFile opened;
    // PATH_MAX counts the terminating null, so a path of exactly that length is already too long;
    // the status stays at failed.
    if (path.empty() || path.size() >= PATH_MAX)
        return opened;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        opened.status = errno == ENOENT || errno == ENOTDIR ? OpenedFile::Status::missing : OpenedFile::Status::failed;
        return opened;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        opened.status = OpenedFile::Status::notRegular;
        return opened;
    }
    // Reads of a regular file never wait on another program: the flag has
    // done its work once the open has returned.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // On success the stream owns the descriptor and closing file closes both; after a failed
    // fdopen it must be closed here.
    opened.file = ::fdopen(fd, "rb");
    if (!opened.file) {
        ::close(fd);
        return opened;
    }
    opened.status = OpenedFile::Status::opened;
    return opened;
}

bool currentIdentity(const std::string& path, FileIdentity& identity)
{
    struct stat status {};
    // stat follows symbolic links, as the open does. On false, identity keeps its former values.
    if (path.empty() || path.size() >= PATH_MAX || ::stat(path.c_str(), &status) != 0)
        return false;
    identity.device = status.st_dev;
    identity.inode = status.st_ino;
    identity.size = status.st_size;
    identity.modifiedSeconds = status.st_mtim.tv_sec;
    identity.modifiedNanoseconds = status.st_mtim.tv_nsec;
    return true;
}

}  // namespace sorbilan
