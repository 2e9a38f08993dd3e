// Export of a performance to a wave file: the sound the replay makes on a
// virtual clock, checked against the recording's entries; the command line;
// the instrument window's menu item; refused input leaving nothing behind.

#include "app/CommandLine.h"
#include "app/ExportCommand.h"
#include "app/InstrumentDialog.h"
#include "app/MainDialog.h"
#include "app/WaveExport.h"
#include "audio/SineSynth.h"
#include "audio/VirtualWaveOutBackend.h"
#include "audio/SoundFileWriter.h"
#include "midi/MidiImport.h"
#include "midi/PerformanceFile.h"
#include "model/PlayEngine.h"
#include "tests/support/CaseName.h"
#include "tests/support/Fundamental.h"
#include "tests/app/TestProgram.h"
#include "tests/support/RecordingPrompts.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

#include <QProcess>
#include <QRegularExpression>
#include <sndfile.h>

#include <fcntl.h>
#include <unistd.h>

namespace tavimbo {
namespace {

constexpr double kRate = 44100.0;
constexpr int kStandardSineAhead = 3969;  // what the device plays after a pass, 90 ms ahead
constexpr int kStandardPluginAhead = 2646;
constexpr int kPassFrames = 441;

// A wave file read back: its format fields and samples.
struct WaveFile {
    int channels = 0;
    int rate = 0;
    int bits = 0;
    std::vector<std::int16_t> samples;
};

std::uint32_t le32(const unsigned char* p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

bool readWave(const QString& path, WaveFile& w)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = f.readAll();
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.constData());
    if (bytes.size() < 44 || std::memcmp(b, "RIFF", 4) != 0 || std::memcmp(b + 8, "WAVEfmt ", 8) != 0 ||
        std::memcmp(b + 36, "data", 4) != 0)
        return false;
    if (le32(b + 4) != static_cast<std::uint32_t>(bytes.size() - 8) ||
        le32(b + 40) != static_cast<std::uint32_t>(bytes.size() - 44))
        return false;
    w.channels = b[22] | (b[23] << 8);
    w.rate = static_cast<int>(le32(b + 24));
    w.bits = b[34] | (b[35] << 8);
    w.samples.resize(static_cast<std::size_t>(bytes.size() - 44) / 2);
    for (std::size_t i = 0; i < w.samples.size(); ++i)
        w.samples[i] = static_cast<std::int16_t>(b[44 + 2 * i] | (b[45 + 2 * i] << 8));
    return true;
}

int peakOf(const std::vector<std::int16_t>& s, std::size_t from, std::size_t to)
{
    int peak = 0;
    for (std::size_t i = from; i < to && i < s.size(); ++i)
        peak = std::max(peak, std::abs(static_cast<int>(s[i])));
    return peak;
}

// The first frame at or after from that stands out of silence.
std::size_t onsetAfter(const std::vector<std::int16_t>& s, std::size_t from, int threshold = 100)
{
    while (from < s.size() && std::abs(static_cast<int>(s[from])) <= threshold)
        ++from;
    return from;
}

// One entry of a performance: dt after the previous one, the pitch hand
// on a note (pitch index) or inside the body (-1).
struct Step {
    std::int32_t dt;
    int pitchIndex;
};

// The performance the steps make for a new instrument, with the volume hand
// at the loudest end in its first entry, as a recording starts.
std::unique_ptr<RecordBuffer> performanceOf(const std::vector<Step>& steps)
{
    InstrumentModel m;
    m.createSlot(0, kDefaultRange);
    auto buffer = std::make_unique<RecordBuffer>();
    for (std::size_t i = 0; i < steps.size(); ++i) {
        PerformanceRecord r;
        r.dt = steps[i].dt;
        r.x = steps[i].pitchIndex < 0 ? canvas::kBodyCentreX : m.handXForNote(0, steps[i].pitchIndex, 0.0);
        r.y = canvas::kNoteLineY;
        r.volumeY = i == 0 ? canvas::kVolumeHandLoudest : -1.0;
        buffer->append(r);
    }
    return buffer;
}

// The frequency the program's model gives a new instrument's hand at x.
double modelFrequency(double x)
{
    InstrumentModel m;
    m.createSlot(0, kDefaultRange);
    m.setPitchHand(0, x, canvas::kNoteLineY);
    m.applyDistance(0, m.distanceFromBody(0));
    return m.frequency(0);
}

// The frame of the replay tick that applies entry i at a speed: the first
// entry's delay is not divided by the speed, the others are; 1 ms at least.
std::int64_t tickFrame(const RecordBuffer& b, std::int32_t i, double speed)
{
    std::int64_t ms = std::max<std::int32_t>(b[0].dt, 1);
    for (std::int32_t k = 1; k <= i; ++k)
        ms += std::max(1, static_cast<int>(b[k].dt / speed));
    return (ms * 44100 + 999) / 1000;
}

class WaveExportTest : public ::testing::Test {
protected:
    QString path(const char* name) const { return dir.filePath(QString::fromUtf8(name)); }
    std::string out(const char* name) const { return path(name).toStdString(); }
    // Nothing but the files named lies in the folder (no temporary file).
    QStringList files() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden); }

    QTemporaryDir dir;
    test::MessageRecorder messages;
};

// Rest, A5, E6 at once, rest, C6, rest: the notes at 300 ms, 800 ms and
// 1500 ms of the recording (pitch index 69 is A4).
const std::vector<Step> kPhrase{{0, -1}, {300, 81}, {500, 88}, {400, -1}, {300, 84}, {500, -1}};

TEST_F(WaveExportTest, ASinePerformanceSoundsItsEntriesNotesAtTheirTimes)
{
    const auto performance = performanceOf(kPhrase);
    ExportSettings s;
    s.autoVibrato = false;
    ASSERT_EQ(exportPerformance(*performance, s, out("phrase.wav")), ExportResult::Written);
    EXPECT_TRUE(messages.texts().empty());
    WaveFile w;
    ASSERT_TRUE(readWave(path("phrase.wav"), w));
    EXPECT_EQ(w.channels, 1);
    EXPECT_EQ(w.rate, 44100);
    EXPECT_EQ(w.bits, 16);
    // Up to the last entry, then the render lead and one second.
    const std::int64_t last = tickFrame(*performance, 5, 1.0);
    ASSERT_EQ(static_cast<std::int64_t>(w.samples.size()), last + kStandardSineAhead + 44100);
    EXPECT_EQ(static_cast<std::int64_t>(w.samples.size()), exportFrames(*performance, s));

    // Every change is heard from the write position of the first pass after
    // its tick: within one pass before the tick plus the render lead.
    const auto heardAt = [&](std::int32_t entry) { return tickFrame(*performance, entry, 1.0) + kStandardSineAhead; };
    EXPECT_EQ(peakOf(w.samples, 0, static_cast<std::size_t>(heardAt(1) - kPassFrames)), 0) << "silent before A5";
    for (const std::int32_t entry : {1, 4}) {
        const std::size_t onset = onsetAfter(w.samples, static_cast<std::size_t>(heardAt(entry) - kPassFrames - 1));
        EXPECT_GE(static_cast<std::int64_t>(onset), heardAt(entry) - kPassFrames) << "entry " << entry;
        EXPECT_LE(static_cast<std::int64_t>(onset), heardAt(entry) + 2) << "entry " << entry;
    }
    // A rest is silence from the pass after its tick to the next note.
    EXPECT_EQ(peakOf(w.samples, static_cast<std::size_t>(heardAt(3)), static_cast<std::size_t>(heardAt(4) - kPassFrames)),
              0);
    EXPECT_EQ(peakOf(w.samples, static_cast<std::size_t>(heardAt(5)), w.samples.size()), 0);

    // Each note at the frequency the model gives its hand, at half gain,
    // measured away from its ends.
    for (const std::int32_t entry : {1, 2, 4}) {
        const auto from = static_cast<std::size_t>(heardAt(entry) + 2205);
        const auto to = static_cast<std::size_t>(heardAt(entry + 1) - kPassFrames - 2205);
        const double expected = modelFrequency((*performance)[entry].x);
        EXPECT_NEAR(test::crossingFrequency(w.samples, from, to), expected, expected * 2e-4) << "entry " << entry;
        EXPECT_NEAR(peakOf(w.samples, from, to), 16383, 2) << "entry " << entry;
    }
}

// A sound file as libsndfile reads it back: its rate and its samples as
// floats in -1..1.
struct SoundFile {
    int rate = 0;
    int channels = 0;
    int format = 0;  // libsndfile's major format and subtype
    std::vector<float> samples;
    double seconds() const { return rate > 0 ? static_cast<double>(samples.size()) / rate : 0.0; }
};

bool readSound(const std::string& path, SoundFile& sound)
{
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f)
        return false;
    sound.rate = info.samplerate;
    sound.channels = info.channels;
    sound.format = info.format;
    std::vector<float> block(4096 * static_cast<std::size_t>(std::max(info.channels, 1)));
    sf_count_t n = 0;
    while ((n = sf_readf_float(f, block.data(), 4096)) > 0)
        sound.samples.insert(sound.samples.end(), block.begin(), block.begin() + n * info.channels);
    sf_close(f);
    return true;
}

// The root mean square of seconds from..to of a mono sound.
double rmsOf(const SoundFile& s, double from, double to)
{
    const auto a = static_cast<std::size_t>(from * s.rate);
    const auto b = std::min(s.samples.size(), static_cast<std::size_t>(to * s.rate));
    double sum = 0.0;
    for (std::size_t i = a; i < b; ++i)
        sum += static_cast<double>(s.samples[i]) * s.samples[i];
    return b > a ? std::sqrt(sum / static_cast<double>(b - a)) : 0.0;
}

struct FormatCase {
    const char* name;
    const char* file;
    int format;       // libsndfile's major format and subtype
    int rate;         // in the file
    double seconds;   // how far its length may lie from the wave file's
    double level;     // how far each note's level may lie from the wave file's, in dB; 0: lossless
    bool sox;         // whether Debian's sox reads it
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class SoundFormatExportTest : public WaveExportTest, public ::testing::WithParamInterface<FormatCase> {};

// What sox's stat effect says of a file: its length in seconds and its RMS
// amplitude.
std::optional<std::pair<double, double>> soxStat(const std::string& path)
{
    QProcess sox;
    sox.start(QStringLiteral("sox"), {QString::fromStdString(path), QStringLiteral("-n"), QStringLiteral("stat")});
    if (!sox.waitForFinished(30000) || sox.exitCode() != 0)
        return std::nullopt;
    const QString said = QString::fromUtf8(sox.readAllStandardError());
    const auto value = [&said](const char* name) {
        const QRegularExpression line(QString::fromUtf8(name) + QStringLiteral(":\\s*([-0-9.e]+)"));
        return line.match(said).captured(1).toDouble();
    };
    return std::make_pair(value("Length \\(seconds\\)"), value("RMS +amplitude"));
}

// The phrase as each format, beside the same phrase as a wave file: the
// file's rate, its length and every note's level as libsndfile reads them
// back, and (where sox reads the format) as sox measures them.
TEST_P(SoundFormatExportTest, WritesTheFormatItsNameSays)
{
    const FormatCase& c = GetParam();
    const auto performance = performanceOf(kPhrase);
    ExportSettings s;
    s.autoVibrato = false;
    ASSERT_EQ(exportPerformance(*performance, s, out("reference.wav")), ExportResult::Written);
    ASSERT_EQ(exportPerformance(*performance, s, out(c.file)), ExportResult::Written);
    EXPECT_TRUE(messages.texts().empty());
    QStringList written = files();
    written.sort();
    QStringList both{QString::fromUtf8(c.file), QStringLiteral("reference.wav")};
    both.sort();
    EXPECT_EQ(written, both) << "no temporary file is left";

    SoundFile reference;
    SoundFile sound;
    ASSERT_TRUE(readSound(out("reference.wav"), reference));
    ASSERT_TRUE(readSound(out(c.file), sound)) << sf_strerror(nullptr);
    EXPECT_EQ(sound.format, c.format) << std::hex << sound.format;
    EXPECT_EQ(sound.channels, 1);
    EXPECT_EQ(sound.rate, c.rate);
    EXPECT_NEAR(sound.seconds(), reference.seconds(), c.seconds);
    if (c.level == 0.0) {
        EXPECT_TRUE(sound.samples == reference.samples) << "a lossless file holds the wave file's samples";
    }
    // The notes (A5, E6 and C6 from their onsets on) and the rests.
    const double lead = kStandardSineAhead / kRate;
    for (const auto& [from, to] : {std::pair{0.40, 0.75}, {0.90, 1.15}, {1.60, 2.05}}) {
        const double expected = rmsOf(reference, from + lead, to + lead);
        ASSERT_GT(expected, 0.3) << "the wave file's note at " << from << " s";
        EXPECT_NEAR(20 * std::log10(rmsOf(sound, from + lead, to + lead) / expected), 0.0, c.level)
            << "the note at " << from << " s";
    }
    EXPECT_LT(rmsOf(sound, 0.0, 0.2), 0.01) << "the rest before the first note";
    EXPECT_LT(rmsOf(sound, 2.3 + lead, reference.seconds() - 0.1), 0.01) << "the silence after the last note";

    if (!c.sox)
        return;
    const auto stat = soxStat(out(c.file));
    ASSERT_TRUE(stat) << "sox could not read " << c.file;
    EXPECT_NEAR(stat->first, sound.seconds(), 0.01);
    EXPECT_NEAR(stat->second, rmsOf(sound, 0.0, sound.seconds()), 0.01);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, SoundFormatExportTest,
    ::testing::Values(FormatCase{"Wave", "take.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 0.0, 0.0, true},
                      FormatCase{"Flac", "take.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 0.0, 0.0, true},
                      FormatCase{"OggVorbis", "take.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, 0.0, 0.2, true},
                      FormatCase{"Opus", "take.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000, 0.001, 0.2, false},
                      FormatCase{"Mp3", "take.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100, 0.001, 0.2, false},
                      FormatCase{"ExtensionInCapitals", "TAKE.FLAC", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 0.0, 0.0,
                                 true}),
    test::CaseName());

int exportCommand(const QStringList& args);

// A name whose extension is no format the export writes: a message naming
// the path and the formats, nothing written, nothing loaded. Today's wave
// data under another name would mislead every player that opens it.
TEST_F(WaveExportTest, AnExtensionOfNoFormatIsRefused)
{
    for (const char* name : {"take.aiff", "take", "take.wav.txt", "take."}) {
        messages.clear();
        EXPECT_EQ(exportPerformance(*performanceOf(kPhrase), ExportSettings{}, out(name)), ExportResult::Failed) << name;
        EXPECT_EQ(messages.texts(), std::vector<std::string>{unknownSoundFormatText(out(name))}) << name;
    }
    EXPECT_NE(unknownSoundFormatText("x.aiff").find(".wav .flac .ogg .opus .mp3"), std::string::npos);
    EXPECT_TRUE(files().isEmpty());
    EXPECT_EQ(exportCommand({QStringLiteral("--export"), path("in.qnl"), path("take.aiff")}), 2)
        << "the command refuses it before it reads the input";
}

TEST_F(WaveExportTest, TheVibratoOfTheInstrumentMovesThePitchAsItPlays)
{
    const auto performance = performanceOf({{0, -1}, {100, 81}, {2000, -1}});
    ExportSettings s;  // vibrato on, as a new instrument has it
    ASSERT_EQ(exportPerformance(*performance, s, out("vibrato.wav")), ExportResult::Written);
    WaveFile w;
    ASSERT_TRUE(readWave(path("vibrato.wav"), w));
    const double f = modelFrequency((*performance)[1].x);
    double lowest = 1e9;
    double highest = 0.0;
    const auto from = static_cast<std::size_t>(tickFrame(*performance, 1, 1.0) + kStandardSineAhead + 4410);
    for (std::size_t at = from; at + 882 < from + 44100; at += 882) {
        const double measured = test::crossingFrequency(w.samples, at, at + 882);
        lowest = std::min(lowest, measured);
        highest = std::max(highest, measured);
    }
    // Up to a quarter semitone either side of the note (2^(1/48) - 1 = 1.45 %).
    EXPECT_LT(lowest, f * 0.995);
    EXPECT_GT(highest, f * 1.005);
    EXPECT_GT(lowest, f * 0.98);
    EXPECT_LT(highest, f * 1.02);
}

TEST_F(WaveExportTest, AtDoubleSpeedTheExportIsHalfAsLong)
{
    const auto performance = performanceOf(kPhrase);
    ExportSettings s;
    s.autoVibrato = false;
    ASSERT_EQ(exportPerformance(*performance, s, out("normal.wav")), ExportResult::Written);
    s.speed = 2.0;
    ASSERT_EQ(exportPerformance(*performance, s, out("double.wav")), ExportResult::Written);
    WaveFile normal;
    WaveFile fast;
    ASSERT_TRUE(readWave(path("normal.wav"), normal));
    ASSERT_TRUE(readWave(path("double.wav"), fast));
    // Beyond the device's constant lead, the replay's time halves: to the
    // frame but for the first entry's 1 ms, which is not divided.
    const double normalSpan = static_cast<double>(normal.samples.size() - kStandardSineAhead);
    const double fastSpan = static_cast<double>(fast.samples.size() - kStandardSineAhead);
    EXPECT_NEAR(fastSpan, normalSpan / 2.0, 30.0);
    // The notes come twice as fast: A5 to C6 is 1200 ms at speed 1.
    const auto gap = [](const WaveFile& w, std::int64_t a, std::int64_t b) {
        const std::size_t first = onsetAfter(w.samples, static_cast<std::size_t>(a));
        const std::size_t second = onsetAfter(w.samples, static_cast<std::size_t>(b));
        return static_cast<double>(second - first);
    };
    const double normalGap = gap(normal, tickFrame(*performance, 1, 1.0), tickFrame(*performance, 4, 1.0) + 2000);
    const double fastGap = gap(fast, tickFrame(*performance, 1, 2.0), tickFrame(*performance, 4, 2.0) + 1000);
    EXPECT_NEAR(normalGap, 1200 * 44.1, kPassFrames);
    EXPECT_NEAR(fastGap, normalGap / 2.0, kPassFrames);
}


// The median fundamental of the frames of 1024 (in steps of 10 ms) that come
// within 6 dB of the loudest: the meow glides, and spends most of its loud
// time near its root.
double loudPitch(const std::vector<std::int16_t>& s, std::size_t from, std::size_t to, double& peakRms)
{
    constexpr std::size_t kFrame = 1024;
    constexpr double kLowHz = 150.0;
    std::vector<double> levels;
    std::vector<std::size_t> at;
    for (std::size_t i = from; i + kFrame + static_cast<std::size_t>(kRate / kLowHz) + 2 <= to; i += 441) {
        double sum = 0.0;
        for (std::size_t j = 0; j < kFrame; ++j)
            sum += static_cast<double>(s[i + j]) * s[i + j];
        levels.push_back(std::sqrt(sum / kFrame));
        at.push_back(i);
    }
    if (levels.empty())
        return 0.0;
    peakRms = *std::max_element(levels.begin(), levels.end());
    std::vector<double> estimates;
    for (std::size_t k = 0; k < levels.size(); ++k)
        if (levels[k] >= peakRms / 2.0)
            estimates.push_back(test::fundamental(s.data() + at[k], kFrame, kLowHz, 2000.0));
    std::sort(estimates.begin(), estimates.end());
    return estimates[estimates.size() / 2];
}

TEST_F(WaveExportTest, ACatVoiceExportSoundsAtTheNotesPitch)
{
    // The meow's root is MIDI 74; played at 69 (A4, pitch index 81).
    const auto performance = performanceOf({{0, -1}, {200, 81}, {2500, -1}});
    ExportSettings s;
    s.source = OutputMode::CatVoice;
    s.pluginPath = SORBILAN_PATH;
    ASSERT_EQ(exportPerformance(*performance, s, out("cat.wav")), ExportResult::Written)
        << (messages.texts().empty() ? "" : messages.texts().front());
    EXPECT_TRUE(messages.texts().empty()) << messages.texts().front();
    WaveFile w;
    ASSERT_TRUE(readWave(path("cat.wav"), w));
    ASSERT_EQ(static_cast<std::int64_t>(w.samples.size()), exportFrames(*performance, s));
    // The note on is timed to sound exactly renderAhead frames after its tick.
    const std::int64_t due = tickFrame(*performance, 1, 1.0) + kStandardPluginAhead;
    EXPECT_EQ(peakOf(w.samples, 0, static_cast<std::size_t>(due)), 0) << "nothing before the note's frame";
    const std::int64_t rest = tickFrame(*performance, 2, 1.0) + kStandardPluginAhead;
    double peakRms = 0.0;
    const double hz = loudPitch(w.samples, static_cast<std::size_t>(due), static_cast<std::size_t>(rest), peakRms);
    const double expected = 440.0;  // the note the plug-in is sent
    const double cents = 1200.0 * std::log2(hz / expected);
    std::printf("cat voice at A4: loud pitch %.1f Hz (%+.0f cents), loudest RMS %.0f\n", hz, cents, peakRms);
    EXPECT_GT(20.0 * std::log10(peakRms / 32767.0), -30.0) << "the meow was not heard";
    EXPECT_LT(std::abs(cents), 100.0);
    // The rest silences it (volume 0) from its frame on.
    EXPECT_EQ(peakOf(w.samples, static_cast<std::size_t>(rest), w.samples.size()), 0);
}

TEST_F(WaveExportTest, TheFileIsReplacedOnlyOnceTheExportIsWritten)
{
    const auto performance = performanceOf(kPhrase);
    {
        std::ofstream old(out("take.wav"));
        old << "an older take";
    }
    ExportSettings s;
    int calls = 0;
    const auto cancelHalfWay = [&](std::int64_t done, std::int64_t total) {
        ++calls;
        // Until then only a hidden temporary file sits beside the old one.
        EXPECT_EQ(files().size(), 2);
        return done < total / 2;
    };
    EXPECT_EQ(exportPerformance(*performance, s, out("take.wav"), cancelHalfWay), ExportResult::Cancelled);
    EXPECT_GT(calls, 2);
    EXPECT_EQ(files(), QStringList{QStringLiteral("take.wav")}) << "the temporary file is gone";
    QFile old(path("take.wav"));
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), QByteArray("an older take"));
    old.close();

    EXPECT_EQ(exportPerformance(*performance, s, out("take.wav")), ExportResult::Written);
    WaveFile w;
    ASSERT_TRUE(readWave(path("take.wav"), w));
    EXPECT_EQ(static_cast<std::int64_t>(w.samples.size()), exportFrames(*performance, s));
    EXPECT_EQ(files(), QStringList{QStringLiteral("take.wav")});
}

TEST_F(WaveExportTest, AnEmptyRecordingAndAMissingPlugInWriteNothing)
{
    RecordBuffer empty;
    EXPECT_EQ(exportPerformance(empty, ExportSettings{}, out("empty.wav")), ExportResult::Failed);
    ExportSettings s;
    s.source = OutputMode::DoveVoice;
    s.pluginPath = path("nowhere/Sorbilan.so").toStdString();
    EXPECT_EQ(exportPerformance(*performanceOf(kPhrase), s, out("dove.wav")), ExportResult::Failed);
    EXPECT_EQ(messages.texts(), (std::vector<std::string>{"演奏データが記録されていません。",
                                                          "プラグインのロードに失敗しました。"}));
    EXPECT_TRUE(files().isEmpty());
}

// The command line, as main() hands it over.
int exportCommand(const QStringList& args)
{
    return runExportCommand(parseCommandLine(args), std::string(), LatencyMode::Standard);
}

TEST_F(WaveExportTest, TheCommandLineExportsAPerformanceFile)
{
    const auto performance = performanceOf(kPhrase);
    {
        // Saved as the program saves it.
        std::ofstream f(out("phrase.qnl"), std::ios::binary);
        std::uint8_t bytes[performancefile::kEntryBytes];
        const std::int32_t n = performance->count();
        f.write(reinterpret_cast<const char*>(&n), 4);
        for (std::int32_t i = 0; i < n; ++i) {
            encodeEntry((*performance)[i], bytes);
            f.write(reinterpret_cast<const char*>(bytes), sizeof bytes);
        }
    }
    EXPECT_EQ(exportCommand({QStringLiteral("--export"), path("phrase.qnl"), path("phrase.wav"),
                             QStringLiteral("--speed"), QStringLiteral("0.5")}),
              0);
    EXPECT_TRUE(messages.texts().empty());
    WaveFile w;
    ASSERT_TRUE(readWave(path("phrase.wav"), w));
    ExportSettings s;
    s.speed = 0.5;
    EXPECT_EQ(static_cast<std::int64_t>(w.samples.size()), exportFrames(*performance, s));
    EXPECT_GT(peakOf(w.samples, 0, w.samples.size()), 16000);
}

TEST_F(WaveExportTest, TheCommandLineImportsAChannelOfAMidiFile)
{
    const QString midi = QStringLiteral(TAVIMBO_MIDI_DATA_DIR "/format1_melody.mid");
    EXPECT_EQ(exportCommand({QStringLiteral("--export"), midi, path("melody.wav"), QStringLiteral("--channel"),
                             QStringLiteral("1")}),
              0);
    // The same import the program's load makes.
    InstrumentModel instrument;
    instrument.setMinimumTimerPeriod(1);
    instrument.createSlot(0, kDefaultRange);
    RecordBuffer imported;
    ASSERT_TRUE(importMidi(instrument, 0, midi.toStdString(), imported, [] { return 1; }));
    ASSERT_GT(imported.count(), 2);
    WaveFile w;
    ASSERT_TRUE(readWave(path("melody.wav"), w));
    EXPECT_EQ(static_cast<std::int64_t>(w.samples.size()), exportFrames(imported, ExportSettings{}));
    EXPECT_GT(peakOf(w.samples, 0, w.samples.size()), 16000);
}

TEST_F(WaveExportTest, ARefusedPerformanceFileGetsTheLoadersMessageAndLeavesNoFile)
{
    {
        // A count above 65536 entries: loading refuses it.
        std::ofstream f(out("bad.qnl"), std::ios::binary);
        const std::int32_t n = 70000;
        f.write(reinterpret_cast<const char*>(&n), 4);
    }
    // The loader's message, then the file and why, for a terminal.
    EXPECT_EQ(exportCommand({QStringLiteral("--export"), path("bad.qnl"), path("bad.wav")}), 1);
    EXPECT_EQ(messages.texts(),
              (std::vector<std::string>{"error", "演奏ファイルとして読めませんでした: " + out("bad.qnl") +
                                                     " (件数か記録の値が演奏ファイルの形ではありません)"}));
    EXPECT_EQ(files(), QStringList{QStringLiteral("bad.qnl")});
    messages.clear();
    EXPECT_EQ(exportCommand({QStringLiteral("--export"), path("missing.qnl"), path("bad.wav")}), 1);
    EXPECT_EQ(messages.texts(), (std::vector<std::string>{"error", "演奏ファイルがありません: " + out("missing.qnl")}));
    messages.clear();
    EXPECT_EQ(exportCommand({QStringLiteral("--export"), dir.path(), path("bad.wav")}), 1);
    EXPECT_EQ(messages.texts(),
              (std::vector<std::string>{"error", "演奏ファイルが通常のファイルではありません: " + dir.path().toStdString()}));
    EXPECT_EQ(files(), QStringList{QStringLiteral("bad.qnl")});
}

TEST_F(WaveExportTest, WrongArgumentsAreRefusedWithTheUsage)
{
    EXPECT_EQ(exportCommand({QStringLiteral("--export"), path("a.qnl")}), 2);
    EXPECT_EQ(exportCommand({QStringLiteral("--export"), path("a.qnl"), path("a.wav"), QStringLiteral("--speed"),
                             QStringLiteral("3")}),
              2);
    EXPECT_EQ(exportCommand({QStringLiteral("--export"), path("a.qnl"), path("a.wav"), QStringLiteral("--source"),
                             QStringLiteral("Sine")}),
              2);
    ASSERT_EQ(messages.texts().size(), 3u);
    for (const std::string& t : messages.texts())
        EXPECT_NE(t.find("使い方: Tavimbo --export"), std::string::npos) << t;
    EXPECT_TRUE(files().isEmpty());
}

TEST(CommandLineTest, ReadsTheLatencyAndTheExportsOptions)
{
    EXPECT_FALSE(parseCommandLine({}).latency.has_value());
    EXPECT_EQ(parseCommandLine({QStringLiteral("--latency"), QStringLiteral("low")}).latency, LatencyMode::Low);
    EXPECT_EQ(parseCommandLine({QStringLiteral("-platform"), QStringLiteral("offscreen")}).error, "")
        << "Qt's own arguments pass";
    EXPECT_FALSE(parseCommandLine({QStringLiteral("--latency"), QStringLiteral("fast")}).error.empty());
    const CommandLine c = parseCommandLine({QStringLiteral("--export"), QStringLiteral("in.mid"),
                                            QStringLiteral("out.wav"), QStringLiteral("--source"),
                                            QStringLiteral("鳩声波"), QStringLiteral("--speed"), QStringLiteral("2"),
                                            QStringLiteral("--channel"), QStringLiteral("10")});
    EXPECT_TRUE(c.exportRequested);
    EXPECT_EQ(c.error, "");
    EXPECT_EQ(c.input, "in.mid");
    EXPECT_EQ(c.output, "out.wav");
    EXPECT_EQ(c.source, OutputMode::DoveVoice);
    EXPECT_EQ(c.speed, 2.0);
    EXPECT_EQ(c.channel, 10);
    EXPECT_FALSE(parseCommandLine({QStringLiteral("--export"), QStringLiteral("a"), QStringLiteral("b"),
                                   QStringLiteral("--channel"), QStringLiteral("17")})
                     .error.empty());
}

TEST(SoundFileWriterTest, AWaveFilesHeaderCarriesTheSizes)
{
    QTemporaryDir dir;
    const std::string target = dir.filePath(QStringLiteral("w.wav")).toStdString();
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    SoundFileWriter w;
    ASSERT_TRUE(w.start(fd, SoundFormat::Wav));
    const std::int16_t samples[3] = {1, -2, 32767};
    ASSERT_TRUE(w.write(samples, 3));
    ASSERT_TRUE(w.finish());
    ::close(fd);
    WaveFile read;
    ASSERT_TRUE(readWave(QString::fromStdString(target), read));
    EXPECT_EQ(read.samples, (std::vector<std::int16_t>{1, -2, 32767}));
}

// The program: the instrument window's context menu exports its recording
// with the main window's sound source and speed.
class ExportMenuTest : public ::testing::Test {
protected:
    ExportMenuTest()
    {
        InstrumentDialog::setWorkAreaSource([] { return QRect(0, 0, 1920, 1040); });
        dialog = std::make_unique<test::MainDialogWithSession>();
    }
    ~ExportMenuTest() override
    {
        dialog.reset();
        InstrumentDialog::setWorkAreaSource({});
    }
    InstrumentModel& model() { return dialog->session().model(); }

    VirtualWaveOutScope sound;
    test::MessageRecorder messages;
    test::ScriptedPathAsker paths;
    std::unique_ptr<MainDialog> dialog;
    QTemporaryDir dir;
};

TEST_F(ExportMenuTest, TheItemAsksForAWaveFileAndExportsAtTheChosenSpeed)
{
    InstrumentDialog* w = dialog->instrument(0);
    QAction* item = w->exportAction();
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->text(), QStringLiteral("音声ファイルに書き出し..."));
    EXPECT_TRUE(w->actions().contains(item));
    EXPECT_EQ(w->contextMenuPolicy(), Qt::ActionsContextMenu);

    messages.clear();  // the plug-in is not found where the tests run
    item->trigger();
    EXPECT_EQ(messages.texts(), std::vector<std::string>{"演奏データが記録されていません。"});
    EXPECT_TRUE(paths.requests().empty()) << "nothing to export: no question";
    messages.clear();

    const auto performance = performanceOf(kPhrase);
    std::copy(performance->data(), performance->data() + performance->count(), w->recordBuffer().data());
    w->recordBuffer().setCount(performance->count());
    model().setAutoVibrato(0, false);
    dialog->speedCombo()->setCurrentIndex(0);  // 倍速
    const QString target = dir.filePath(QStringLiteral("take.wav"));
    paths.answer(target.toStdString());
    item->trigger();
    ASSERT_EQ(paths.requests().size(), 1u);
    EXPECT_EQ(paths.requests()[0].kind, PathRequest::Kind::Save);
    EXPECT_EQ(paths.requests()[0].defaultExtension, "wav");
    EXPECT_EQ(paths.requests()[0].filter,
              "音声ファイル|*.wav;*.flac;*.ogg;*.opus;*.mp3|WAV|*.wav|FLAC|*.flac|Ogg Vorbis|*.ogg|Opus|*.opus|MP3|*.mp3|");
    WaveFile file;
    ASSERT_TRUE(readWave(target, file));
    ExportSettings s;
    s.speed = 2.0;
    EXPECT_EQ(static_cast<std::int64_t>(file.samples.size()), exportFrames(*performance, s));
    // The export plays on a device of its own: the program's streams stay
    // stopped and unopened.
    EXPECT_FALSE(dialog->sineSynth()->isRunning());

    paths.answer(std::nullopt);  // cancelled: nothing happens
    item->trigger();
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("take.wav")});
}

TEST_F(ExportMenuTest, TheItemIsUnavailableWhileTheInstrumentPlays)
{
    InstrumentDialog* w = dialog->instrument(0);
    dialog->start();
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(w->exportAction()->isEnabled());
    dialog->stop();
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(w->exportAction()->isEnabled());
}

}  // namespace
}  // namespace tavimbo
