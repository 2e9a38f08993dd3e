#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct sf_private_tag;
struct soxr;

namespace tavimbo {

// The sound file formats the export writes, all mono: 16-bit PCM in a wave
// file, 16-bit FLAC, Ogg Vorbis, Ogg Opus and MPEG layer III.
enum class SoundFormat { Wav, Flac, OggVorbis, Opus, Mp3 };

struct SoundFormatName {
    SoundFormat format;
    const char* extension;    // without the dot, lower case
    const char* description;  // for the file dialog's filter
};

// Every format, in the order the export dialog offers them (the wave file
// first).
std::span<const SoundFormatName> soundFormats();
// The format a file name's extension names (in any case), or nothing.
std::optional<SoundFormat> soundFormatOf(const std::string& path);
const char* extensionOf(SoundFormat format);
// ".wav .flac .ogg .opus .mp3", for messages.
std::string soundExtensionList();

// Writes the program's stream (16-bit mono samples at 44100 Hz) through
// libsndfile as a sound file onto an open, empty file that the caller owns
// (the export's temporary file, which replaces the destination once it is
// complete). Opus takes no 44100 Hz, so its samples are resampled to
// 48000 Hz (libsoxr, high quality) on the way. Allocates in start(); one
// thread.
class SoundFileWriter {
public:
    // The rate of the samples given to write().
    static constexpr int kRate = 44100;
    // The most frames a file may get: what a wave file's 32-bit sizes can
    // describe, for every format alike.
    static constexpr std::uint64_t kMaxFrames = (0xFFFFFFFFull - 36) / 2;

    SoundFileWriter() = default;
    // Closes a file that was not finished (what it holds is then unusable).
    ~SoundFileWriter();
    SoundFileWriter(const SoundFileWriter&) = delete;
    SoundFileWriter& operator=(const SoundFileWriter&) = delete;

    // Starts a file of the format on fd (which stays open). False when
    // libsndfile or the disk refuses it; error() then says why.
    bool start(int fd, SoundFormat format);
    // Appends frames; false (and the writer fails from then on) when the
    // disk refuses them or the file would grow past kMaxFrames.
    bool write(const std::int16_t* samples, std::size_t frames);
    // Writes what the encoder still holds and closes the file. False when
    // the writer failed or the disk refuses the rest.
    bool finish();

    // Frames given to write().
    std::uint64_t frames() const { return frames_; }
    // The sample rate in the file: 48000 for Opus, else kRate.
    int fileRate() const { return fileRate_; }
    // libsndfile's words for the last failure, or "".
    const std::string& error() const { return error_; }

private:
    bool writeResampled(const float* in, std::size_t frames);
    bool fail();
    void close();

    sf_private_tag* file_ = nullptr;
    soxr* resampler_ = nullptr;
    std::vector<float> in_;
    std::vector<float> out_;
    int fileRate_ = kRate;
    bool failed_ = false;
    std::uint64_t frames_ = 0;
    std::string error_;
};

}  // namespace tavimbo
