// The export of a fixed set of takes, byte for byte: each source (the sine
// synthesizer, "猫声波", "鳩声波") at each replay speed, in both latency
// modes, and once through the command line from a saved performance file.
// The files' digests are kept here; any change of what the export writes
// (the replay's timing, the voices, the stream's passes, the plug-in's
// sound, the wave header) shows as another digest. A deliberate change of
// the sound writes the new digests in with TAVIMBO_PRINT_EXPORT_DIGESTS=1.

#include "app/CommandLine.h"
#include "app/ExportCommand.h"
#include "app/WaveExport.h"
#include "midi/PerformanceFile.h"
#include "model/InstrumentModel.h"
#include "tests/support/RecordingPrompts.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace tavimbo {
namespace {

// FNV-1a over the file's bytes, and their count.
struct Digest {
    std::uint64_t hash = 0;
    std::int64_t bytes = -1;
    bool operator==(const Digest&) const = default;
};

Digest digestOf(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray data = f.readAll();
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (const char c : data) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ull;
    }
    return {h, data.size()};
}

// One entry: dt after the previous one, the pitch hand at (x, y) and the
// volume hand's y (-1: unchanged).
struct Entry {
    std::int32_t dt;
    double x;
    double y;
    double volumeY;
};

// A melody with rests, a leap, a slide of small steps and a volume change
// on the way; the other hand quieter, held near the body and in the mute
// rectangle.
const std::vector<Entry> kMelody{
    {0, 66.0, 100.0, 10.0},   {250, 180.0, 100.0, -1.0}, {200, 240.5, 96.0, -1.0}, {150, 66.0, 100.0, -1.0},
    {120, 300.0, 104.0, 40.0}, {30, 304.0, 104.0, -1.0}, {30, 309.5, 103.0, -1.0}, {30, 315.0, 102.0, 60.0},
    {400, 120.0, 100.0, -1.0}, {250, 66.0, 100.0, 10.0}, {300, 350.0, 60.0, -1.0},  {200, 66.0, 100.0, -1.0},
};
const std::vector<Entry> kHeld{
    {40, 140.0, 100.0, 30.0}, {900, 142.0, 99.0, -1.0}, {5, 50.0, 100.0, -1.0}, {600, 200.0, 100.0, 80.0},
    {700, 66.0, 100.0, -1.0},
};

std::unique_ptr<RecordBuffer> takeOf(const std::vector<Entry>& entries)
{
    auto buffer = std::make_unique<RecordBuffer>();
    for (const Entry& e : entries) {
        PerformanceRecord r;
        r.dt = e.dt;
        r.x = e.x;
        r.y = e.y;
        r.volumeY = e.volumeY;
        buffer->append(r);
    }
    return buffer;
}

struct GoldenCase {
    const char* name;
    const std::vector<Entry>* take;
    OutputMode source;
    double speed;
    LatencyMode latency;
    Digest expected;
};

void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.name; }

class ExportGoldenTest : public ::testing::TestWithParam<GoldenCase> {
protected:
    QString path(const char* name) const { return dir.filePath(QString::fromUtf8(name)); }

    // Checks the file's digest, or prints it as a row of the table.
    static void expectDigest(const char* name, const QString& file, const Digest& expected)
    {
        const Digest d = digestOf(file);
        if (std::getenv("TAVIMBO_PRINT_EXPORT_DIGESTS"))
            std::printf("%s: {0x%016" PRIx64 "ull, %" PRId64 "}\n", name, d.hash, d.bytes);
        EXPECT_EQ(d.bytes, expected.bytes) << name;
        EXPECT_EQ(d.hash, expected.hash) << name << std::hex << ": 0x" << d.hash;
    }

    QTemporaryDir dir;
    test::MessageRecorder messages;
};

TEST_P(ExportGoldenTest, WritesTheSameBytes)
{
    const GoldenCase& c = GetParam();
    const auto take = takeOf(*c.take);
    ExportSettings s;
    s.source = c.source;
    s.speed = c.speed;
    s.latency = c.latency;
    s.pluginPath = SORBILAN_PATH;
    s.range = 150;
    s.fineTuning = 1.5;
    s.volume = 0.8;
    s.expression = 0.9;
    ASSERT_EQ(exportPerformance(*take, s, path("take.wav").toStdString()), ExportResult::Written)
        << (messages.texts().empty() ? "" : messages.texts().front());
    expectDigest(c.name, path("take.wav"), c.expected);
}

constexpr auto kSine = OutputMode::Sine;
constexpr auto kCat = OutputMode::CatVoice;
constexpr auto kDove = OutputMode::DoveVoice;
constexpr auto kStd = LatencyMode::Standard;
constexpr auto kLow = LatencyMode::Low;

INSTANTIATE_TEST_SUITE_P(
    Takes, ExportGoldenTest,
    ::testing::Values(GoldenCase{"melody_sine_x2", &kMelody, kSine, 2.0, kStd, {0x835297fdc74e571aull, 138608}},
                      GoldenCase{"melody_sine_x1", &kMelody, kSine, 1.0, kStd, {0x25b81f4410257d79ull, 269144}},
                      GoldenCase{"melody_sine_half", &kMelody, kSine, 0.5, kStd, {0x687cfb7456f8b12full, 530216}},
                      GoldenCase{"melody_cat_x2", &kMelody, kCat, 2.0, kStd, {0xd48afe3122c6329cull, 135962}},
                      GoldenCase{"melody_cat_x1", &kMelody, kCat, 1.0, kStd, {0xcb3902e418923e91ull, 266498}},
                      GoldenCase{"melody_cat_half", &kMelody, kCat, 0.5, kStd, {0x2e50721f7535f4fbull, 527570}},
                      GoldenCase{"melody_dove_x2", &kMelody, kDove, 2.0, kStd, {0xcdf1dd731817b230ull, 135962}},
                      GoldenCase{"melody_dove_x1", &kMelody, kDove, 1.0, kStd, {0x519a34f8c4b0ba87ull, 266498}},
                      GoldenCase{"melody_dove_half", &kMelody, kDove, 0.5, kStd, {0xd616911ef197d232ull, 527570}},
                      GoldenCase{"held_sine_low", &kHeld, kSine, 1.0, kLow, {0x3727442931d5d689ull, 287312}},
                      GoldenCase{"held_cat_low", &kHeld, kCat, 2.0, kLow, {0x1d114eefdbdbcb04ull, 145928}},
                      GoldenCase{"held_dove_low", &kHeld, kDove, 0.5, kLow, {0x8f02e6a08683b029ull, 569992}}),
    [](const ::testing::TestParamInfo<GoldenCase>& row) { return std::string(row.param.name); });

// The command line reads a performance file, or a channel of a MIDI file,
// into a new program's instrument and exports it.
TEST_F(ExportGoldenTest, TheCommandLineExportsOfAPerformanceAndAMidiFile)
{
    const auto take = takeOf(kMelody);
    const QString performance = path("take.qnl");
    {
        QFile f(performance);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        const std::int32_t n = take->count();
        f.write(reinterpret_cast<const char*>(&n), 4);
        std::uint8_t bytes[performancefile::kEntryBytes];
        for (std::int32_t i = 0; i < n; ++i) {
            encodeEntry((*take)[i], bytes);
            f.write(reinterpret_cast<const char*>(bytes), sizeof bytes);
        }
    }
    const QString midi = QStringLiteral(TAVIMBO_MIDI_DATA_DIR "/format1_melody.mid");
    const std::string pluginDir = QFileInfo(QStringLiteral(SORBILAN_PATH)).absolutePath().toStdString();
    const struct {
        const char* name;
        QString input;
        const char* source;
        Digest expected;
    } runs[] = {
        {"command_qnl_sine", performance, "正弦波", {0x2d5a57409ca472cbull, 530216}},
        {"command_qnl_dove", performance, "鳩声波", {0xa8827cf8b350fccdull, 527570}},
        {"command_mid_sine", midi, "正弦波", {0x2de627a5a099b4aaull, 4202246}},
        {"command_mid_cat", midi, "猫声波", {0xf73ab7f04418dc9aull, 4199600}},
    };
    for (const auto& run : runs) {
        const QString output = path(run.name) + QStringLiteral(".wav");
        const CommandLine command =
            parseCommandLine({QStringLiteral("--export"), run.input, output, QStringLiteral("--source"),
                              QString::fromUtf8(run.source), QStringLiteral("--speed"), QStringLiteral("0.5")});
        ASSERT_EQ(runExportCommand(command, pluginDir, LatencyMode::Standard), 0)
            << run.name << ": " << (messages.texts().empty() ? "" : messages.texts().front());
        expectDigest(run.name, output, run.expected);
    }
}

}  // namespace
}  // namespace tavimbo
