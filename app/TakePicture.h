#pragma once

#include "model/InstrumentModel.h"
#include "model/PitchTable.h"
#include "model/RecordBuffer.h"

#include <QImage>
#include <QRect>
#include <QSize>
#include <cstdint>
#include <vector>

namespace tavimbo {

// The instrument settings a take sounds with: the pitch range (range x fine
// tuning) turns hand positions into pitches, the minimum timer period is the
// shortest gap the replay leaves between two entries.
struct TakeTuning {
    std::int32_t range = kDefaultRange;
    double fineTuning = kDefaultFineTuning;
    int minimumPeriodMs = 1;

    double pitchRange() const { return range * fineTuning; }
    bool operator==(const TakeTuning&) const = default;
};

// The pitch index (with a fraction) of a frequency: 69 at 440 Hz.
double pitchOfFrequency(double hz);

// A take as its replay plays it at normal speed: for every entry the time it
// is applied (milliseconds from the start, each gap at least the minimum
// period, as the replay's timers wait), the pitch it sounds (a pitch index
// with a fraction, by the instrument's own formula) or none while the hand
// is in the mute rectangle, and the expression then in effect (an entry
// with a volume hand sets it; 1.0 before the first). Built from a copy of a
// recording, on the UI thread; it never reads the recording itself.
class TakeCurve {
public:
    static constexpr std::int32_t kCapacity = RecordBuffer::kCapacity;

    explicit TakeCurve(TakeTuning tuning = {});

    // Empties the curve and takes another tuning.
    void reset(TakeTuning tuning);
    // Appends count entries (those beyond the capacity are left out).
    void append(const PerformanceRecord* entries, std::int32_t count);

    const TakeTuning& tuning() const { return tuning_; }
    std::int32_t size() const { return static_cast<std::int32_t>(times_.size()); }
    bool isEmpty() const { return times_.empty(); }
    std::int64_t timeAt(std::int32_t i) const { return times_[static_cast<std::size_t>(i)]; }
    bool isMutedAt(std::int32_t i) const { return !(pitches_[static_cast<std::size_t>(i)] >= 0.0f); }
    double pitchAt(std::int32_t i) const { return pitches_[static_cast<std::size_t>(i)]; }
    double expressionAt(std::int32_t i) const { return expressions_[static_cast<std::size_t>(i)]; }
    // The time of the last entry (0 for an empty take).
    std::int64_t lastTime() const { return times_.empty() ? 0 : times_.back(); }
    // The highest pitch an entry sounds, or -1 when none sounds.
    double highestPitch() const { return highest_; }
    // Whether some entry leaves the expression below full.
    bool isEverQuiet() const { return quiet_; }
    // The first entry applied after ms (size() when none is).
    std::int32_t firstAfter(double ms) const;

private:
    TakeTuning tuning_;
    std::vector<std::int64_t> times_;
    std::vector<float> pitches_;  // negative: muted
    std::vector<float> expressions_;
    double highest_ = -1.0;
    bool quiet_ = false;
};

// What part of the take a picture shows: the time at the left edge of the
// note grid and the milliseconds one pixel column stands for.
struct TakeFrame {
    static constexpr double kDefaultMsPerPixel = 10.0;  // 100 pixels a second
    static constexpr double kFinestMsPerPixel = 0.5;
    static constexpr double kCoarsestMsPerPixel = 10000.0;

    double leftMs = 0.0;
    double msPerPixel = kDefaultMsPerPixel;

    // The frame zoomed by factor (above 1 shows more time) so that the time
    // at column x of the grid stays where it is; held to the finest and
    // coarsest scales and to no time before the start.
    TakeFrame zoomedAround(int x, double factor) const;
    // The frame moved by pixels columns (positive: later), never before the start.
    TakeFrame scrolledBy(int pixels) const;
    // The frame of width columns that shows 0..lengthMs whole.
    static TakeFrame fitting(double lengthMs, int width);
};

// A reading of the voice: when (milliseconds on the take's clock) and the
// pitch the hand was placed at for it (a pitch index, cents as a fraction).
struct VoiceReading {
    double ms = 0.0;
    double pitch = 0.0;
};

// What a picture shows besides the take.
struct TakeScene {
    TakeFrame frame;
    // The last entry holds up to here (a recording's now, or the tail after
    // the take); no earlier than its own time.
    double holdUntilMs = 0.0;
    double cursorMs = -1.0;     // the replay's place; none when negative
    bool volumeLane = false;    // the expression in a lane below the grid
    QRgb curveColour = qRgb(255, 0, 0);
    const std::vector<VoiceReading>* voice = nullptr;  // sorted by time
};

// Where the parts of a picture of a given size lie: the time ruler at the
// top, the note names at the left, the note grid, the volume lane below it.
// The grid spans the instrument's notes, 57 to 93, and higher notes up to
// 127 when the take reaches them.
class TakeLayout {
public:
    static constexpr int kRulerHeight = 22;
    static constexpr int kNameWidth = 40;
    static constexpr int kLaneHeight = 48;
    static constexpr int kLaneGap = 6;

    TakeLayout(QSize size, int highestNote, bool volumeLane);
    static TakeLayout of(QSize size, const TakeCurve& curve, bool volumeLane);

    QSize size() const { return size_; }
    QRect ruler() const { return ruler_; }
    QRect names() const { return names_; }
    QRect grid() const { return grid_; }
    QRect lane() const { return lane_; }  // empty without a lane
    int lowestNote() const { return kLowestNote; }
    int highestNote() const { return highest_; }
    double rowsPerNote() const { return rowsPerNote_; }

    // The image row of a pitch (the middle of its note's band); may lie
    // outside the grid, held to a few rows beyond it.
    int rowOf(double pitch) const;
    // The image column of a time, held to one column either side of the grid.
    int columnOf(double ms, const TakeFrame& frame) const;
    // The time at the left edge of an image column.
    double msAtColumn(int column, const TakeFrame& frame) const;
    // The lane's row for an expression 0..1.
    int laneRowOf(double expression) const;

private:
    QSize size_;
    int highest_;
    QRect ruler_, names_, grid_, lane_;
    double rowsPerNote_ = 1.0;
};

// Draws the whole picture: the grid with note names and shaded black keys,
// the ruler, the curve with its gaps, the lane, the voice's dots and the
// cursor. UI thread (or a program without windows); allocates nothing per
// entry.
void drawTake(QImage& image, const TakeLayout& layout, const TakeCurve& curve, const TakeScene& scene);

// Only the curve: each entry's pitch held from its time to the next entry's
// (the last to scene.holdUntilMs), a step to the next pitch at the next
// entry's column, nothing while the hand is in the mute rectangle; three
// rows thick. Entries sharing a column draw one stroke from the lowest to
// the highest of them, so a take costs at most a few strokes a column.
void drawCurve(QImage& image, const TakeLayout& layout, const TakeCurve& curve, const TakeScene& scene);

// The colours, for the window and tests.
namespace takecolours {
constexpr QRgb kBackground = qRgb(255, 255, 255);
constexpr QRgb kBlackKeyBand = qRgb(226, 248, 226);  // the guide marks' green, lighter
constexpr QRgb kWhiteKeyLine = qRgb(190, 222, 222);  // the guide marks' teal, lighter
constexpr QRgb kBlackKeyLine = qRgb(176, 232, 176);
constexpr QRgb kOctaveLine = qRgb(110, 168, 168);
constexpr QRgb kTimeLine = qRgb(232, 232, 232);
constexpr QRgb kRuler = qRgb(240, 240, 240);
constexpr QRgb kText = qRgb(64, 64, 64);
constexpr QRgb kLaneFill = qRgb(150, 150, 220);
constexpr QRgb kVoice = qRgb(200, 0, 200);
constexpr QRgb kCursor = qRgb(255, 140, 0);
}  // namespace takecolours

// The colour of an instrument's body (red, green, blue, black).
QRgb takeColourOf(InstrumentSlot slot);

}  // namespace tavimbo
