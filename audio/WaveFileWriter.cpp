/*
 * Writes 16-bit samples behind a 44-byte header whose sizes are known only at the end. start()
 * puts down a header with a data size of 0, write() appends samples and counts frames, and
 * finish() goes back and writes the header again with the real sizes. A failure stays in failed_,
 * so later writes and finish() return false until the next start().
 */
#include "audio/WaveFileWriter.h"

#include "audio/WaveTypes.h"

#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>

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

constexpr std::size_t kHeaderBytes = 44;

}  // namespace

bool WaveFileWriter::start(int fd)
{
    fd_ = fd;
    failed_ = false;
    frames_ = 0;
    failed_ = !writeHeader(0);
    return !failed_;
}

bool WaveFileWriter::writeAll(const void* bytes, std::size_t n)
{
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    while (n > 0) {
        // The system may take fewer bytes than asked, so the loop goes on from where it stopped;
        // an interrupted call is retried, and a result of 0 counts as a failure.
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
    // The RIFF size leaves out the first 8 bytes of the file: 1000 frames are 2000 data bytes,
    // which gives 2036 here and 2000 at offset 40.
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
    // Leaves the file position at byte 44, where the first samples belong after start(); a write
    // after finish() would overwrite them.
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
        // The 4096-byte buffer holds 2048 samples, so 5000 frames go out as 2048, 2048 and 904.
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

bool WaveFileWriter::finish()
{
    if (fd_ < 0 || failed_ || !writeHeader(static_cast<std::uint32_t>(frames_ * 2)))
        failed_ = true;
    return !failed_;
}

}  // namespace tavimbo
