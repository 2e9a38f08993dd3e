/*
 * Turns a WaveSpec into the bytes of a RIFF wave file and puts such files, with their list, into a
 * temporary sample folder. writeWave passes the spec through waveBytes to writeBytes; the header
 * fields are written as the spec gives them, even where they contradict the data, so that tests
 * can produce malformed files. Apart from that, endsWithin runs a piece of code in a forked child
 * under a time limit. ErrorBoxRecorder diverts the plug-in's error boxes into one list shared by
 * the whole process, so only one recorder should be alive at a time.
 */
#include "WaveFixture.h"

#include "plugin/ErrorBox.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace sorbilan::test {

namespace {

// Low byte first, as RIFF wants; bits above the sixteenth are dropped, so 0x12345 becomes 45 23.
void put16(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// Copies exactly four characters, so id must have at least four; "fmt " needs its trailing blank.
void putId(std::vector<std::uint8_t>& out, const std::string& id) { out.insert(out.end(), id.begin(), id.begin() + 4); }

// Global because the handler is a plain function pointer with no room for a context.
std::vector<std::string> g_boxes;

void recordBox(const char* text, const char* caption) { g_boxes.push_back(std::string(caption) + ": " + text); }

}  // namespace

std::vector<std::uint8_t> waveBytes(const WaveSpec& wave)
{
    // The body is built first, form id included, because the RIFF size written ahead of it counts
    // all of it.
    std::vector<std::uint8_t> body;
    putId(body, wave.form);
    if (wave.junkBeforeFmt) {
        putId(body, "junk");
        put32(body, 3);
        body.insert(body.end(), {1, 2, 3, 0});  // three bytes and the pad byte
    }
    if (wave.withFmt) {
        std::vector<std::uint8_t> fmt;
        put16(fmt, wave.subformat ? 0xFFFE : wave.formatTag);
        put16(fmt, wave.channels);
        put32(fmt, wave.sampleRate);
        // Bytes per second: 44100 * 2 = 88200 for the default spec.
        put32(fmt, wave.sampleRate * wave.blockAlign);
        put16(fmt, wave.blockAlign);
        put16(fmt, wave.bitsPerSample);
        if (wave.subformat) {
            // The extension's size: 2 bytes of valid bits, 4 of channel mask and 16 of GUID. With
            // the 18 bytes before them that makes 40.
            put16(fmt, 22);
            put16(fmt, wave.bitsPerSample);  // valid bits
            put32(fmt, wave.channels == 2 ? 3 : 4);  // front left and right, or centre
            put16(fmt, *wave.subformat);
            // The rest of the standard subformat's GUID.
            fmt.insert(fmt.end(), {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71});
            // Spoils only the GUID's last byte, so the format tag at its front still looks
            // familiar.
            if (!wave.standardSubformat)
                fmt.back() ^= 0xFF;
        } else {
            // An empty extension; the default fmtSize of 16 cuts it off again, while 18 keeps it.
            put16(fmt, 0);
        }
        fmt.resize(wave.subformat ? std::max<std::uint32_t>(wave.fmtSize, 40) : wave.fmtSize, 0);
        putId(body, "fmt ");
        put32(body, static_cast<std::uint32_t>(fmt.size()));
        body.insert(body.end(), fmt.begin(), fmt.end());
        // The pad byte is not counted in the chunk size already written.
        if (fmt.size() & 1)
            body.push_back(0);
    }
    if (wave.withData) {
        putId(body, "data");
        put32(body, wave.declaredDataSize.value_or(static_cast<std::uint32_t>(wave.data.size())));
        body.insert(body.end(), wave.data.begin(), wave.data.end());
    }
    std::vector<std::uint8_t> file;
    putId(file, "RIFF");
    put32(file, static_cast<std::uint32_t>(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

void writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void writeText(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::vector<std::uint8_t> pcm16(const std::vector<std::int16_t>& values)
{
    std::vector<std::uint8_t> out;
    for (std::int16_t v : values)
        put16(out, static_cast<std::uint16_t>(v));
    return out;
}

WaveSpec constantWave(std::int16_t value, std::size_t frames)
{
    WaveSpec wave;
    wave.data = pcm16(std::vector<std::int16_t>(frames, value));
    return wave;
}

WaveSpec formatWave(std::uint16_t formatTag, std::uint16_t channels, std::uint16_t bits, std::vector<std::uint8_t> data)
{
    WaveSpec wave;
    wave.formatTag = formatTag;
    wave.channels = channels;
    wave.bitsPerSample = bits;
    // For example, 2 channels of 24 bits give 2 * 24 / 8 = 6 bytes a frame.
    wave.blockAlign = static_cast<std::uint16_t>(channels * bits / 8);
    wave.data = std::move(data);
    return wave;
}

bool endsWithin(int milliseconds, void (*body)(const void* context), const void* context)
{
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0) {
        body(context);
        // _exit skips the exit handlers and stdio buffers inherited from the parent. Only the exit
        // status reaches the parent, so test failures recorded inside body are lost.
        _exit(0);
    }
    for (int waited = 0; waited < milliseconds; waited += 10) {
        int status = 0;
        // WNOHANG returns 0 while the child still runs, so the loop looks again every 10 ms.
        if (waitpid(child, &status, WNOHANG) == child)
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        usleep(10000);
    }
    kill(child, SIGKILL);
    int status = 0;
    // Waits for the killed child so that it does not remain as a zombie.
    waitpid(child, &status, 0);
    return false;
}

TempFolder::TempFolder()
{
    // The process id keeps parallel test runs apart, the counter the folders within one process.
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("sorbilan-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(path_ / "SampleData");
}

TempFolder::~TempFolder()
{
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void TempFolder::writeList(const std::string& text) const { writeText(sampleData() / "samples.txt", text); }

void TempFolder::writeWave(const std::string& name, const WaveSpec& wave) const
{
    writeBytes(sampleData() / name, waveBytes(wave));
}

ErrorBoxRecorder::ErrorBoxRecorder()
{
    g_boxes.clear();
    setErrorBoxHandler(&recordBox);
}

// Clears the handler instead of restoring an earlier one; the recorded texts stay until the next
// recorder is built.
ErrorBoxRecorder::~ErrorBoxRecorder() { setErrorBoxHandler(nullptr); }

const std::vector<std::string>& ErrorBoxRecorder::boxes() const { return g_boxes; }

}  // namespace sorbilan::test
