#pragma once

#include <string>

namespace sorbilan {

// The folder of the file this code was loaded from (the plug-in library),
// without a trailing "/"; "" for the root directory. Falls back to the
// program's own executable when the library's path cannot be found.
std::string moduleFolder();

// Everything before the last "/" of path ("" when there is none).
std::string folderOf(const std::string& path);

}  // namespace sorbilan
