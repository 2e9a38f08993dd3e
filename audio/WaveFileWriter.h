#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tavimbo {

// Writes a wave file of 16-bit mono PCM at 44100 Hz (the program's stream
// format) into a temporary file beside the destination, which it replaces
// only on commit(): an export that fails or is cancelled leaves whatever
// was there before, and no partial file. One thread.
class WaveFileWriter {
public:
    // The largest number of frames a wave file's 32-bit sizes can describe.
    static constexpr std::uint64_t kMaxFrames = (0xFFFFFFFFull - 36) / 2;

    WaveFileWriter() = default;
    // Discards what was not committed.
    ~WaveFileWriter();
    WaveFileWriter(const WaveFileWriter&) = delete;
    WaveFileWriter& operator=(const WaveFileWriter&) = delete;

    // Creates the temporary file in path's folder and writes a header
    // without sizes. False when it cannot be created.
    bool open(const std::string& path);
    // Appends frames; false (and the writer fails from then on) when the
    // disk refuses them or the file would grow past kMaxFrames.
    bool write(const std::int16_t* samples, std::size_t frames);
    // Writes the sizes, flushes the file to the disk and renames it to the
    // destination. False when any of that failed (the temporary file is
    // gone then too).
    bool commit();
    // Removes the temporary file.
    void discard();

    bool isOpen() const { return fd_ >= 0; }
    std::uint64_t frames() const { return frames_; }
    const std::string& temporaryPath() const { return temporary_; }

private:
    bool writeAll(const void* bytes, std::size_t n);
    bool writeHeader(std::uint32_t dataBytes);

    int fd_ = -1;
    bool failed_ = false;
    std::string path_;
    std::string temporary_;
    std::uint64_t frames_ = 0;
};

}  // namespace tavimbo
