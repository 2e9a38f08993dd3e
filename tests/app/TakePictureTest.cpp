#include "app/TakePicture.h"

#include "model/PitchTable.h"

#include <QImage>
#include <gtest/gtest.h>
#include <cmath>
#include <random>
#include <vector>

namespace tavimbo {
namespace {

constexpr QRgb kRed = qRgb(255, 0, 0);
const QSize kSize(900, 520);

// A hand placed on a note as the MIDI import and the snap place it, with the
// instrument's tuning.
PerformanceRecord noteEntry(int note, std::int32_t dt, const TakeTuning& tuning, double volumeY = -1.0)
{
    InstrumentModel m;
    m.createSlot(0, tuning.range);
    m.setFineTuning(0, static_cast<std::int32_t>(std::lround(tuning.fineTuning * 1000)));
    return {static_cast<double>(m.handXForNote(0, note, 0)), canvas::kNoteLineY, dt, 0, volumeY};
}

PerformanceRecord muteEntry(std::int32_t dt) { return {66.0, 100.0, dt, 0, -1.0}; }

TakeCurve curveOf(const std::vector<PerformanceRecord>& entries, TakeTuning tuning = {})
{
    TakeCurve c(tuning);
    c.append(entries.data(), static_cast<std::int32_t>(entries.size()));
    return c;
}

QImage blank(QSize size = kSize)
{
    QImage img(size, QImage::Format_RGB32);
    img.fill(takecolours::kBackground);
    return img;
}

// The rows of a column that hold the colour, or none.
std::vector<int> rowsOf(const QImage& img, int x, QRgb colour)
{
    std::vector<int> rows;
    for (int y = 0; y < img.height(); ++y)
        if (img.pixel(x, y) == colour)
            rows.push_back(y);
    return rows;
}

// The pitch the picture shows at a time: the middle of the curve's stroke
// in that column, read back through the grid's rows.
double pitchShownAt(const QImage& img, const TakeLayout& layout, const TakeScene& scene, double ms)
{
    const std::vector<int> rows = rowsOf(img, layout.columnOf(ms, scene.frame), scene.curveColour);
    if (rows.empty())
        return -1.0;
    const double middle = (rows.front() + rows.back()) / 2.0;
    return layout.highestNote() + 0.5 - (middle - layout.grid().top() + 0.5) / layout.rowsPerNote();
}

// A picture drawTake made of a take, and what it shows at a time.
struct Drawn {
    Drawn(const TakeCurve& curve, const TakeScene& s)
        : layout(TakeLayout::of(kSize, curve, s.volumeLane)), scene(s), img(blank())
    {
        drawTake(img, layout, curve, scene);
    }
    double pitchAt(double ms) const { return pitchShownAt(img, layout, scene, ms); }
    std::vector<int> rows(double ms, QRgb colour) const
    {
        return rowsOf(img, layout.columnOf(ms, scene.frame), colour);
    }

    TakeLayout layout;
    TakeScene scene;
    QImage img;
};

TakeScene sceneWith(double holdUntilMs, bool volumeLane = false)
{
    TakeScene scene;
    scene.holdUntilMs = holdUntilMs;
    scene.volumeLane = volumeLane;
    return scene;
}

// A known melody, each note held half a second; above 89 the note line
// lies in the body.
constexpr int kMelody[] = {69, 72, 76, 81, 79, 74, 62, 57, 86};

struct TuningCase {
    const char* name;
    TakeTuning tuning;
};

class TakeHeight : public ::testing::TestWithParam<TuningCase> {};

TEST_P(TakeHeight, TheCurveStandsOnEachNoteOfTheTakeWhileItIsHeld)
{
    const TakeTuning tuning = GetParam().tuning;
    std::vector<PerformanceRecord> take;
    for (int note : kMelody)
        take.push_back(noteEntry(note, 500, tuning));
    const TakeCurve curve = curveOf(take, tuning);
    const Drawn picture(curve, sceneWith(static_cast<double>(curve.lastTime()) + 500));

    for (int k = 0; k < static_cast<int>(std::size(kMelody)); ++k) {
        // The note arrives with its entry, at 500 ms per note.
        const double onset = 500.0 * (k + 1);
        for (double ms : {onset + 30, onset + 250, onset + 470}) {
            const double shown = picture.pitchAt(ms);
            // The hand lies on a whole canvas unit, a few cents off the note.
            EXPECT_NEAR(shown, kMelody[static_cast<std::size_t>(k)], 0.3) << "note " << k << " at " << ms << " ms";
        }
    }
    // Before the first entry nothing sounds.
    EXPECT_EQ(picture.pitchAt(250.0), -1.0);
}

INSTANTIATE_TEST_SUITE_P(Tunings, TakeHeight,
                         ::testing::Values(TuningCase{"Defaults", {}}, TuningCase{"Range200Fine1500", {200, 1.5, 1}},
                                           TuningCase{"Range532Fine800", {532, 0.8, 1}}),
                         [](const auto& tested) { return std::string(tested.param.name); });

TEST(TakePicture, APitchFollowsTheInstrumentsFormula)
{
    // The hand at (133, 100), 67 units from the centre, sounds 1081.91 Hz
    // with the default tuning: between C#6 and D6.
    const TakeCurve curve = curveOf({{133.0, 100.0, 10, 0, -1.0}});
    EXPECT_NEAR(curve.pitchAt(0), pitchOfFrequency(1081.91), 1e-4);
    EXPECT_NEAR(pitchOfFrequency(440.0), 69.0, 1e-12);
    // A tuning of 66 x 0.1 puts that hand far beyond its range: a pitch above
    // the instrument's notes, which widens the grid.
    const TakeCurve far = curveOf({{133.0, 100.0, 10, 0, -1.0}}, {66, 0.1, 1});
    EXPECT_GT(far.pitchAt(0), 127.0);
    EXPECT_EQ(TakeLayout::of(kSize, far, false).highestNote(), 127);
    EXPECT_EQ(TakeLayout::of(kSize, curve, false).highestNote(), 93);
}

TEST(TakePicture, TimesAreTheReplaysWaitsAtNormalSpeed)
{
    // Each wait is at least the minimum period, the first one too; a dt of 0
    // or below waits that period.
    const TakeCurve curve = curveOf({muteEntry(0), muteEntry(101), muteEntry(-5), muteEntry(3)}, {133, 2.0, 2});
    ASSERT_EQ(curve.size(), 4);
    EXPECT_EQ(curve.timeAt(0), 2);
    EXPECT_EQ(curve.timeAt(1), 103);
    EXPECT_EQ(curve.timeAt(2), 105);
    EXPECT_EQ(curve.timeAt(3), 108);
    EXPECT_EQ(curve.firstAfter(103.0), 2);
    EXPECT_EQ(curve.firstAfter(1.0), 0);
    EXPECT_EQ(curve.firstAfter(500.0), 4);
}

TEST(TakePicture, TheHandInTheBodyLeavesAGapInTheCurveAndTheLane)
{
    const TakeTuning tuning;
    // A note, half a second in the body, another note; the body once more
    // at the end.
    const TakeCurve curve = curveOf(
        {noteEntry(69, 500, tuning, 40.0), muteEntry(500), noteEntry(76, 500, tuning), muteEntry(500)}, tuning);
    const Drawn picture(curve, sceneWith(3000, true));
    for (double ms : {520.0, 990.0, 1520.0, 1990.0}) {
        EXPECT_GT(picture.pitchAt(ms), 0) << ms;
        EXPECT_FALSE(picture.rows(ms, takecolours::kLaneFill).empty()) << ms;
    }
    for (double ms : {1020.0, 1250.0, 1480.0, 2020.0, 2900.0}) {
        EXPECT_EQ(picture.pitchAt(ms), -1.0) << ms;
        EXPECT_TRUE(picture.rows(ms, takecolours::kLaneFill).empty()) << ms;
    }
    // No step is drawn into the gap or out of it: the columns where the hand
    // enters and leaves the body hold only the held note's stroke.
    for (double ms : {1000.0, 1500.0})
        EXPECT_EQ(picture.rows(ms, kRed).size(), 3u) << ms;
}

TEST(TakePicture, TheLaneShowsTheExpressionEachVolumeEntrySets)
{
    const TakeTuning tuning;
    // Volume hand y 10 (full), 55 (half), 100 (silent), then an entry without
    // a volume change keeps the silence.
    const TakeCurve curve = curveOf({noteEntry(69, 500, tuning, 10.0), noteEntry(72, 500, tuning, 55.0),
                                     noteEntry(74, 500, tuning, 100.0), noteEntry(76, 500, tuning)},
                                    tuning);
    EXPECT_TRUE(curve.isEverQuiet());
    const Drawn picture(curve, sceneWith(2500, true));
    auto height = [&](double ms) { return static_cast<int>(picture.rows(ms, takecolours::kLaneFill).size()); };
    const int full = picture.layout.lane().height();
    EXPECT_EQ(height(700), full);
    EXPECT_NEAR(height(1200), full / 2, 1);
    EXPECT_EQ(height(1700), 1);
    EXPECT_EQ(height(2200), 1);
    EXPECT_FALSE(curveOf({noteEntry(69, 500, tuning, 10.0)}).isEverQuiet());
}

// The curve drawn the plain way, pixel by pixel: every entry's hold as a
// row from its column to the next entry's, the step to the next pitch in
// that column, each pixel three rows tall, clipped to the grid.
QImage referenceCurve(const TakeLayout& layout, const TakeCurve& curve, const TakeScene& scene)
{
    QImage img = blank(layout.size());
    const QRect grid = layout.grid();
    auto put = [&](int x, int y) {
        for (int r = y - 1; r <= y + 1; ++r)
            if (grid.contains(x, r))
                img.setPixel(x, r, scene.curveColour);
    };
    for (std::int32_t i = 0; i < curve.size(); ++i) {
        if (curve.isMutedAt(i))
            continue;
        const bool last = i + 1 == curve.size();
        const auto start = static_cast<double>(curve.timeAt(i));
        const double end = last ? std::max(start, scene.holdUntilMs) : static_cast<double>(curve.timeAt(i + 1));
        const int c0 = layout.columnOf(start, scene.frame);
        const int c1 = layout.columnOf(end, scene.frame);
        const int row = layout.rowOf(curve.pitchAt(i));
        for (int c = c0; c <= c1; ++c)
            put(c, row);
        if (!last && !curve.isMutedAt(i + 1)) {
            const int next = layout.rowOf(curve.pitchAt(i + 1));
            for (int r = std::min(row, next); r <= std::max(row, next); ++r)
                put(c1, r);
        }
    }
    return img;
}

TEST(TakePicture, TheCurveIsThePlainDrawingOfEveryEntryOnRandomTakes)
{
    std::mt19937 random(20261218);
    std::uniform_real_distribution<double> x(0.0, 383.0), y(0.0, 200.0), unit(0.0, 1.0);
    std::uniform_int_distribution<int> sizes(1, 3000);
    const double scales[] = {0.5, 1.0, 3.7, 10.0, 25.0, 120.0, 900.0};
    for (int round = 0; round < 60; ++round) {
        std::vector<PerformanceRecord> take(static_cast<std::size_t>(sizes(random)));
        // Gaps from none to seconds, a hand that wanders and sometimes
        // rests in the body, sometimes beyond the grid's notes.
        const double longGaps = unit(random);
        for (PerformanceRecord& e : take) {
            e.dt = static_cast<std::int32_t>(unit(random) < longGaps ? unit(random) * 3000 : unit(random) * 12 - 2);
            e.x = x(random);
            e.y = y(random);
        }
        const TakeTuning tuning{static_cast<std::int32_t>(66 + unit(random) * 466), 0.2 + unit(random) * 3, 1};
        const TakeCurve curve = curveOf(take, tuning);
        TakeScene scene;
        scene.frame.msPerPixel = scales[round % std::size(scales)];
        const auto length = static_cast<double>(curve.lastTime());
        scene.frame.leftMs = unit(random) < 0.3 ? 0.0 : unit(random) * length;
        scene.holdUntilMs = length + unit(random) * 2000;
        const QSize size(200 + static_cast<int>(unit(random) * 700), 150 + static_cast<int>(unit(random) * 400));
        const TakeLayout layout = TakeLayout::of(size, curve, round % 2 == 0);
        QImage fast = blank(size);
        drawCurve(fast, layout, curve, scene);
        const QImage plain = referenceCurve(layout, curve, scene);
        ASSERT_EQ(fast, plain) << "round " << round << ", " << take.size() << " entries, " << scene.frame.msPerPixel
                               << " ms a pixel from " << scene.frame.leftMs << " ms";
    }
}

TEST(TakePicture, AGrowingTakeDrawsAsTheWholeTakeDoes)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<double> x(0.0, 383.0), unit(0.0, 1.0);
    std::vector<PerformanceRecord> take(5000);
    for (PerformanceRecord& e : take)
        e = {x(random), 100.0, static_cast<std::int32_t>(unit(random) * 30), 0, unit(random) < 0.1 ? 10 + unit(random) * 90 : -1.0};
    const TakeCurve whole = curveOf(take);
    TakeCurve grown;
    for (std::size_t done = 0; done < take.size();) {
        const auto n = std::min<std::size_t>(take.size() - done, 1 + static_cast<std::size_t>(unit(random) * 200));
        grown.append(take.data() + done, static_cast<std::int32_t>(n));
        done += n;
    }
    ASSERT_EQ(grown.size(), whole.size());
    for (std::int32_t i = 0; i < whole.size(); ++i) {
        ASSERT_EQ(grown.timeAt(i), whole.timeAt(i));
        ASSERT_EQ(grown.pitchAt(i), whole.pitchAt(i));
        ASSERT_EQ(grown.expressionAt(i), whole.expressionAt(i));
    }
    // Beyond the capacity nothing more is taken.
    std::vector<PerformanceRecord> more(static_cast<std::size_t>(TakeCurve::kCapacity), muteEntry(1));
    grown.append(more.data(), static_cast<std::int32_t>(more.size()));
    EXPECT_EQ(grown.size(), TakeCurve::kCapacity);
}

TEST(TakeFrame, ZoomKeepsTheTimeUnderTheMouseWhereItIs)
{
    const TakeFrame start{12000.0, 10.0};
    for (int x : {0, 137, 600}) {
        for (double factor : {0.5, 0.8, 1.25, 2.0}) {
            const TakeFrame z = start.zoomedAround(x, factor);
            EXPECT_DOUBLE_EQ(z.msPerPixel, 10.0 * factor);
            EXPECT_NEAR(z.leftMs + x * z.msPerPixel, start.leftMs + x * start.msPerPixel, 1e-9) << x << " " << factor;
        }
    }
    // Held to the finest and coarsest scales, and to the start of the take.
    EXPECT_EQ(start.zoomedAround(100, 1e-6).msPerPixel, TakeFrame::kFinestMsPerPixel);
    EXPECT_EQ(start.zoomedAround(100, 1e9).msPerPixel, TakeFrame::kCoarsestMsPerPixel);
    EXPECT_EQ((TakeFrame{100.0, 10.0}).zoomedAround(50, 4.0).leftMs, 0.0);
    EXPECT_EQ(start.scrolledBy(-100).leftMs, 11000.0);
    EXPECT_EQ(start.scrolledBy(-5000).leftMs, 0.0);
    EXPECT_EQ(TakeFrame::fitting(60000.0, 600).msPerPixel, 100.0);
}

TEST(TakePicture, VoiceReadingsAndTheCursorDrawInTheirOwnColours)
{
    const TakeTuning tuning;
    const TakeCurve curve = curveOf({noteEntry(69, 500, tuning)}, tuning);
    const std::vector<VoiceReading> voice = {{800.0, 76.0}, {1200.0, 60.5}};
    TakeScene scene = sceneWith(2000);
    scene.voice = &voice;
    scene.cursorMs = 1500;
    const Drawn picture(curve, scene);
    for (const VoiceReading& r : voice) {
        const std::vector<int> rows = picture.rows(r.ms, takecolours::kVoice);
        ASSERT_EQ(rows.size(), 5u) << r.ms;
        EXPECT_EQ(rows[2], picture.layout.rowOf(r.pitch)) << r.ms;
    }
    EXPECT_EQ(picture.rows(1500, takecolours::kCursor).size(), static_cast<std::size_t>(kSize.height()));
    EXPECT_TRUE(picture.rows(1520, takecolours::kCursor).empty());
}

TEST(TakePicture, BlackKeysAreShadedAndEveryNoteHasALine)
{
    const Drawn picture(TakeCurve{}, TakeScene{});
    // Half-way between a note's line and the next band edge, at a column
    // without a time line.
    const TakeLayout& layout = picture.layout;
    const int x = layout.columnOf(350.0, picture.scene.frame);
    for (int n = layout.lowestNote(); n <= layout.highestNote(); ++n) {
        const int between = layout.rowOf(n + 0.25);
        EXPECT_EQ(picture.img.pixel(x, between), isBlackKey(n) ? takecolours::kBlackKeyBand : takecolours::kBackground)
            << n;
        EXPECT_NE(picture.img.pixel(x, layout.rowOf(n)), picture.img.pixel(x, between)) << n;
    }
}

}  // namespace
}  // namespace tavimbo
