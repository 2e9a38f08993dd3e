#include "audio/WaveFileWriter.h"

#include "audio/WaveTypes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <vector>

namespace tavimbo {

namespace {

void putLe16(std::uint8_t* out, std::uint16_t v)
{
    out[0] = static_cast<std::uint8_t>(v);
    out[1] = static_cast<std::uint8_t>(v >> 8);
}

void putLe32(std::uint8_t* out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The folder part of path, with its slash ("" for a bare name).
std::string folderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string nameOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

constexpr std::size_t kHeaderBytes = 44;

// The process's file mode mask, read without changing it (umask() would,
// for a moment, for every thread): 022 when it cannot be read.
mode_t currentUmask()
{
    mode_t mask = 022;
    if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f)) {
            unsigned value = 0;
            if (std::sscanf(line, "Umask: %o", &value) == 1) {
                mask = static_cast<mode_t>(value);
                break;
            }
        }
        std::fclose(f);
    }
    return mask;
}

}  // namespace

WaveFileWriter::~WaveFileWriter()
{
    discard();
}

bool WaveFileWriter::open(const std::string& path)
{
    discard();
    path_ = path;
    failed_ = false;
    frames_ = 0;
    // Hidden and beside the destination, so that the rename stays on one
    // file system.
    std::string pattern = folderOf(path) + "." + nameOf(path) + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd_ = mkstemp(name.data());
    if (fd_ < 0)
        return false;
    temporary_ = name.data();
    // mkstemp makes the file private; the result gets what a new file gets.
    fchmod(fd_, 0666 & ~currentUmask());
    if (!writeHeader(0)) {
        discard();
        return false;
    }
    return true;
}

bool WaveFileWriter::writeAll(const void* bytes, std::size_t n)
{
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    while (n > 0) {
        const ssize_t done = ::write(fd_, p, n);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        p += done;
        n -= static_cast<std::size_t>(done);
    }
    return true;
}

bool WaveFileWriter::writeHeader(std::uint32_t dataBytes)
{
    const WaveFormat& f = kStreamFormat;
    std::uint8_t h[kHeaderBytes];
    std::memcpy(h, "RIFF", 4);
    putLe32(h + 4, 36 + dataBytes);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    putLe32(h + 16, 16);
    putLe16(h + 20, f.formatTag);
    putLe16(h + 22, f.channels);
    putLe32(h + 24, f.samplesPerSecond);
    putLe32(h + 28, f.averageBytesPerSecond);
    putLe16(h + 32, f.blockAlign);
    putLe16(h + 34, f.bitsPerSample);
    std::memcpy(h + 36, "data", 4);
    putLe32(h + 40, dataBytes);
    return lseek(fd_, 0, SEEK_SET) == 0 && writeAll(h, sizeof h);
}

bool WaveFileWriter::write(const std::int16_t* samples, std::size_t frames)
{
    if (fd_ < 0 || failed_)
        return false;
    if (frames_ + frames > kMaxFrames) {
        failed_ = true;
        return false;
    }
    // Little-endian whatever the machine.
    std::uint8_t bytes[4096];
    std::size_t done = 0;
    while (done < frames) {
        const std::size_t n = std::min<std::size_t>(frames - done, sizeof bytes / 2);
        for (std::size_t i = 0; i < n; ++i)
            putLe16(bytes + 2 * i, static_cast<std::uint16_t>(samples[done + i]));
        if (!writeAll(bytes, 2 * n)) {
            failed_ = true;
            return false;
        }
        done += n;
    }
    frames_ += frames;
    return true;
}

bool WaveFileWriter::commit()
{
    if (fd_ < 0)
        return false;
    bool ok = !failed_ && writeHeader(static_cast<std::uint32_t>(frames_ * 2)) && fsync(fd_) == 0;
    ok = ::close(fd_) == 0 && ok;
    fd_ = -1;
    ok = ok && std::rename(temporary_.c_str(), path_.c_str()) == 0;
    if (!ok)
        unlink(temporary_.c_str());
    temporary_.clear();
    return ok;
}

void WaveFileWriter::discard()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temporary_.empty()) {
        unlink(temporary_.c_str());
        temporary_.clear();
    }
}

}  // namespace tavimbo
