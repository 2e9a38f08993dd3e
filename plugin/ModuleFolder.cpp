/*
 * Finds the library's folder by asking the dynamic linker which file holds the address of
 * moduleFolder itself.
 */
#include "plugin/ModuleFolder.h"

#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <unistd.h>

namespace sorbilan {

namespace {

std::string absolute(const char* path)
{
    char resolved[PATH_MAX];
    if (realpath(path, resolved))
        return resolved;
    return path;
}

std::string executablePath()
{
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return {};
    // readlink writes no terminating null, so the length it returned sets the end of the string.
    return std::string(buffer, static_cast<std::size_t>(n));
}

}  // namespace

std::string folderOf(const std::string& path)
{
    // "/usr/lib/x.so" gives "/usr/lib", while "/x.so" gives "".
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string moduleFolder()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&moduleFolder), &info) && info.dli_fname && *info.dli_fname)
        return folderOf(absolute(info.dli_fname));
    return folderOf(executablePath());
}

}  // namespace sorbilan
