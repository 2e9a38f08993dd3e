#pragma once

#include <cstddef>
#include <cstdint>

namespace tavimbo {

// Writes a wave file of 16-bit mono PCM at 44100 Hz (the program's stream
// format) onto an open, empty file that the caller owns (the export's
// temporary file, which replaces the destination once it is complete). One
// thread.
class WaveFileWriter {
public:
    // The largest number of frames a wave file's 32-bit sizes can describe.
    static constexpr std::uint64_t kMaxFrames = (0xFFFFFFFFull - 36) / 2;

    WaveFileWriter() = default;
    WaveFileWriter(const WaveFileWriter&) = delete;
    WaveFileWriter& operator=(const WaveFileWriter&) = delete;

    // Writes a header without sizes to fd. False when the disk refuses it.
    bool start(int fd);
    // Appends frames; false (and the writer fails from then on) when the
    // disk refuses them or the file would grow past kMaxFrames.
    bool write(const std::int16_t* samples, std::size_t frames);
    // Writes the sizes into the header. False when the writer failed or the
    // disk refuses them.
    bool finish();

    std::uint64_t frames() const { return frames_; }

private:
    bool writeAll(const void* bytes, std::size_t n);
    bool writeHeader(std::uint32_t dataBytes);

    int fd_ = -1;
    bool failed_ = false;
    std::uint64_t frames_ = 0;
};

}  // namespace tavimbo
