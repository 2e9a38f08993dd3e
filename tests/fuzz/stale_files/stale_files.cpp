// The clean-up of stale temporary files that a save or an export makes in
// the folder it writes into, over a folder of names from the input.
//
// Input: lines, each the name of a regular file to make in an empty folder
// ('/' and NUL read as '_'); a line that starts with '!' makes its file a
// day and an hour old. The folder also holds a young file with this
// process's own temporary name.
//
// Checks:
//   [name]     temporaryNameWriter accepts exactly the names the program
//              makes: ".tavimbo-PID-N.qnl.tmp", a sound file's (".wav.tmp",
//              ".flac.tmp", ".ogg.tmp", ".opus.tmp", ".mp3.tmp") or ".png.tmp",
//              PID 1..INT_MAX and N as std::to_string writes them, and gives that PID; a
//              name made from the input's first bytes the way the program
//              makes them is accepted with its PID;
//   [removed]  after the clean-up exactly the files with such a name that are
//              a day old or whose PID no process has are gone, every other
//              file is there with its byte.
// FUZZ_IGNORE=name,removed mutes checks by name.

#include "FuzzSupport.h"

#include "midi/ReplacingFile.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tavimbo;

namespace {

constexpr std::size_t kMaxNames = 16;
constexpr std::size_t kMaxNameBytes = 200;

// The names the program makes, written out independently of the reader.
std::optional<pid_t> expectedWriter(const std::string& name)
{
    static const std::regex pattern(R"(\.tavimbo-([1-9][0-9]{0,11})-(0|[1-9][0-9]{0,11})\.(qnl|wav|flac|ogg|opus|mp3|png)\.tmp)");
    std::smatch m;
    if (!std::regex_match(name, m, pattern))
        return std::nullopt;
    const long long pid = std::stoll(m[1].str());
    if (pid > INT_MAX)
        return std::nullopt;
    return static_cast<pid_t>(pid);
}

bool isGone(pid_t pid)
{
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    namespace fs = std::filesystem;
    // A name as the program makes it, from the first bytes.
    if (size >= 9) {
        std::uint32_t pid = 0, serial = 0;
        for (int i = 0; i < 4; ++i) {
            pid = (pid << 8) | data[i];
            serial = (serial << 8) | data[4 + i];
        }
        pid = pid % INT_MAX + 1;
        static const char* const kEndings[] = {".qnl.tmp", ".wav.tmp",  ".flac.tmp", ".ogg.tmp",
                                               ".opus.tmp", ".mp3.tmp", ".png.tmp"};
        const std::string made = ".tavimbo-" + std::to_string(pid) + "-" + std::to_string(serial) +
                                 kEndings[data[8] % (sizeof kEndings / sizeof kEndings[0])];
        const std::optional<pid_t> read = temporaryNameWriter(made);
        FUZZ_CHECK_NAMED("name", read && *read == static_cast<pid_t>(pid), "%s not read as its PID", made.c_str());
    }

    std::map<std::string, bool> names;  // name, a day old
    std::string line;
    const auto take = [&names](std::string& l) {
        bool old = false;
        if (!l.empty() && l[0] == '!') {
            old = true;
            l.erase(0, 1);
        }
        if (!l.empty() && l != "." && l != ".." && l.size() <= kMaxNameBytes && names.size() < kMaxNames)
            names[l] = old;
        l.clear();
    };
    for (std::size_t i = 0; i < size; ++i) {
        const char c = static_cast<char>(data[i]);
        if (c == '\n')
            take(line);
        else
            line.push_back(c == '/' || c == '\0' ? '_' : c);
    }
    take(line);
    const std::string own = ".tavimbo-" + std::to_string(::getpid()) + "-0.qnl.tmp";
    names.emplace(own, false);

    const fs::path folder = fuzzsupport::scratchFolder() / "stale";
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::create_directories(folder);
    const std::time_t now = std::time(nullptr);
    for (const auto& [name, old] : names) {
        const fs::path p = folder / name;
        const std::uint8_t byte = 7;
        fuzzsupport::writeFile(p, &byte, 1);
        if (old) {
            const struct timespec times[2] = {{now - 25 * 3600, 0}, {now - 25 * 3600, 0}};
            ::utimensat(AT_FDCWD, p.c_str(), times, 0);
        }
        const std::optional<pid_t> expected = expectedWriter(name);
        const std::optional<pid_t> read = temporaryNameWriter(name);
        FUZZ_CHECK_NAMED("name", read == expected, "%s: read %d, expected %d", name.c_str(), read ? *read : -1,
                         expected ? *expected : -1);
    }

    std::map<std::string, bool> goneBefore;
    for (const auto& [name, old] : names)
        if (const std::optional<pid_t> pid = expectedWriter(name))
            goneBefore[name] = isGone(*pid);
    removeStaleTemporaries(folder.string(), now);
    for (const auto& [name, old] : names) {
        const std::optional<pid_t> pid = expectedWriter(name);
        // A process that began or ended with that PID meanwhile decides nothing.
        if (pid && isGone(*pid) != goneBefore[name])
            continue;
        const bool stale = pid && (old || goneBefore[name]);
        const bool there = fs::exists(fs::symlink_status(folder / name, ec));
        FUZZ_CHECK_NAMED("removed", there != stale, "%s (%s): %s", name.c_str(), old ? "a day old" : "young",
                         there ? "kept" : "removed");
    }
    return 0;
}
