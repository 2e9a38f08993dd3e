#pragma once

// What every fuzz target shares: a scratch folder for the files the readers
// open, a counting stand-in for the message boxes and a check that ends the
// run like a crash, so libFuzzer keeps the input.

#include "model/MessageSeam.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace fuzzsupport {

// Ends the run with the text when the condition does not hold.
#define FUZZ_CHECK(condition, ...)                                                  \
    do {                                                                            \
        if (!(condition)) {                                                         \
            std::fprintf(stderr, "\nFUZZ_CHECK failed: %s\n  at %s:%d\n  ", #condition, \
                         __FILE__, __LINE__);                                       \
            std::fprintf(stderr, __VA_ARGS__);                                      \
            std::fprintf(stderr, "\n");                                             \
            std::abort();                                                           \
        }                                                                           \
    } while (0)

// A folder of this process alone, in memory when the machine has /dev/shm;
// removed when the process ends normally.
inline const std::filesystem::path& scratchFolder()
{
    static const std::filesystem::path folder = [] {
        std::string base = "/tmp";
        if (const char* t = std::getenv("TMPDIR"); t && *t)
            base = t;
        else if (std::filesystem::is_directory("/dev/shm"))
            base = "/dev/shm";
        std::string pattern = base + "/tavimbo-fuzz-XXXXXX";
        if (!mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(scratchFolder(), ignored);
        });
        return std::filesystem::path(pattern);
    }();
    return folder;
}

// Whether the check of that name is muted: FUZZ_IGNORE holds a comma list
// of names. Muting a fault that is known and not yet mended lets a long run
// look for others; the replay of the regressions mutes nothing.
inline bool ignored(const char* name)
{
    static const std::string list = [] {
        const char* v = std::getenv("FUZZ_IGNORE");
        return "," + std::string(v ? v : "") + ",";
    }();
    return list.find("," + std::string(name) + ",") != std::string::npos;
}

// A check with a name, skipped when muted.
#define FUZZ_CHECK_NAMED(name, condition, ...)                \
    do {                                                      \
        if (!fuzzsupport::ignored(name))                      \
            FUZZ_CHECK(condition, "[" name "] " __VA_ARGS__); \
    } while (0)

// Replaces the file's contents by the bytes.
inline void writeFile(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::perror(path.c_str());
        std::abort();
    }
    if (size > 0 && std::fwrite(data, 1, size, f) != size) {
        std::perror(path.c_str());
        std::abort();
    }
    std::fclose(f);
}

// Counts the messages instead of showing them; the last text is kept for
// the report of a failed check. FUZZ_VERBOSE=1 prints them as well.
class CountingPresenter : public tavimbo::MessagePresenter {
public:
    CountingPresenter() : verbose_(std::getenv("FUZZ_VERBOSE") != nullptr) {}
    void present(const std::string& text, const std::string&, tavimbo::MessageModality) override
    {
        ++count;
        last = text;
        if (keepTexts)
            texts.push_back(text);
        if (verbose_)
            std::fprintf(stderr, "message: %s\n", text.c_str());
    }
    int count = 0;
    std::string last;
    bool keepTexts = false;  // then every text is kept in texts
    std::vector<std::string> texts;

private:
    bool verbose_;
};

}  // namespace fuzzsupport
