#pragma once

// Wave files and sample folders written by the tests themselves.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace sorbilan::test {

struct WaveSpec {
    std::uint16_t formatTag = 1;  // PCM
    std::uint16_t channels = 1;
    std::uint32_t sampleRate = 44100;
    std::uint16_t blockAlign = 2;
    std::uint16_t bitsPerSample = 16;
    std::uint32_t fmtSize = 16;  // bytes of the "fmt " chunk written
    // With a value: the extensible layout, whose 40-byte "fmt " chunk names
    // this format tag in its subformat (formatTag then is 0xFFFE).
    std::optional<std::uint16_t> subformat;
    bool standardSubformat = true;  // false: a subformat of some other vendor
    std::vector<std::uint8_t> data;
    std::optional<std::uint32_t> declaredDataSize;  // default: data.size()
    std::string form = "WAVE";
    bool withFmt = true;
    bool withData = true;
    bool junkBeforeFmt = false;  // an odd-sized chunk the reader must skip
};

std::vector<std::uint8_t> waveBytes(const WaveSpec& wave);
void writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
void writeText(const std::filesystem::path& path, const std::string& text);

// Little-endian 16-bit frames.
std::vector<std::uint8_t> pcm16(const std::vector<std::int16_t>& values);
// A 16-bit mono wave of frames copies of one value.
WaveSpec constantWave(std::int16_t value, std::size_t frames);
// A wave of the given format, channels and depth holding data, its block
// align as the format needs.
WaveSpec formatWave(std::uint16_t formatTag, std::uint16_t channels, std::uint16_t bits, std::vector<std::uint8_t> data);

// Runs body in a child process; false when it has not ended within the
// limit (the child is then killed) or ended by a crash, so that a hang or a
// read without end fails the test instead of taking the run with it.
bool endsWithin(int milliseconds, void (*body)(const void* context), const void* context);
template <typename Body>
bool endsWithin(int milliseconds, const Body& body)
{
    return endsWithin(
        milliseconds, [](const void* context) { (*static_cast<const Body*>(context))(); }, &body);
}

// A fresh folder under the temporary directory, removed with the object.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path sampleData() const { return path_ / "SampleData"; }
    // Writes SampleData/samples.txt.
    void writeList(const std::string& text) const;
    // Writes SampleData/<name>.
    void writeWave(const std::string& name, const WaveSpec& wave) const;

private:
    std::filesystem::path path_;
};

// Records what the plug-in's error box would show, while alive.
class ErrorBoxRecorder {
public:
    ErrorBoxRecorder();
    ~ErrorBoxRecorder();
    ErrorBoxRecorder(const ErrorBoxRecorder&) = delete;
    ErrorBoxRecorder& operator=(const ErrorBoxRecorder&) = delete;

    // "caption: text" of every box shown.
    const std::vector<std::string>& boxes() const;
};

}  // namespace sorbilan::test
