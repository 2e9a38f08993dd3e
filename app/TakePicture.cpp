/*
 * Turns recorded hand positions into a pitch curve over time and paints it into a 32-bit image.
 * TakeCurve gathers entries as absolute times, pitches and expressions; TakeFrame maps
 * milliseconds to columns, TakeLayout divides the picture and maps pitches to rows, and TakeScene
 * carries the options of one drawing. drawTake paints the layers in a fixed order, later ones over
 * earlier ones, writing pixels directly except for the labels, which go through QPainter. Times in
 * a curve strictly rise, and the searches and early loop exits rely on that.
 */
#include "app/TakePicture.h"

#include "app/DialogUnits.h"
#include "model/PitchTable.h"

#include <QPainter>
#include <QString>
#include <algorithm>
#include <cmath>
#include <limits>

namespace tavimbo {

namespace {

// A row or column far outside the picture, held to a few pixels beyond the
// part drawn into: three-row strokes clipped there cover the same pixels.
int heldToMargin(double v, int first, int last, int margin)
{
    // Comparisons with NaN are false, so the negated form catches it; written as v < first -
    // margin it would let NaN through to the cast below.
    if (!(v >= first - margin))  // NaN too
        return first - margin;
    if (v > last + margin)
        return last + margin;
    // The value now lies within the margins, so the cast cannot overflow.
    return static_cast<int>(v);
}

// Pixel writes inside one rectangle of a 32-bit image.
class Pixels {
public:
    // The writes below go straight into the scan lines, so this intersection is what keeps them
    // inside the image, even when a layout rectangle is larger than it.
    Pixels(QImage& image, const QRect& clip) : image_(image), clip_(clip & image.rect()) {}

    // Column x from row top to row bottom (either order), clipped.
    void column(int x, int top, int bottom, QRgb colour)
    {
        if (top > bottom)
            std::swap(top, bottom);
        if (x < clip_.left() || x > clip_.right())
            return;
        top = std::max(top, clip_.top());
        bottom = std::min(bottom, clip_.bottom());
        for (int y = top; y <= bottom; ++y)
            line(y)[x] = colour;
    }

    // Row y from column left to column right, clipped.
    void row(int y, int left, int right, QRgb colour)
    {
        if (y < clip_.top() || y > clip_.bottom())
            return;
        left = std::max(left, clip_.left());
        right = std::min(right, clip_.right());
        // A row wholly to one side ends up with left beyond right, and std::fill over a reversed
        // range would run out of bounds.
        if (left > right)
            return;
        std::fill(line(y) + left, line(y) + right + 1, colour);
    }

    void fill(const QRect& r, QRgb colour)
    {
        const QRect c = r & clip_;
        for (int y = c.top(); y <= c.bottom(); ++y)
            std::fill(line(y) + c.left(), line(y) + c.right() + 1, colour);
    }

private:
    // The cast holds only for 32 bits a pixel. drawTake converts the image beforehand; whoever
    // calls drawCurve alone has to bring such an image.
    QRgb* line(int y) { return reinterpret_cast<QRgb*>(image_.scanLine(y)); }

    QImage& image_;
    QRect clip_;
};

// The stroke of one run of entries that share a column: the rows from the
// lowest to the highest of them, one row more either way.
struct PendingStroke {
    int column = 0;
    int low = 0;   // smallest row
    int high = 0;  // largest row
    bool open = false;

    void start(int c, int r)
    {
        column = c;
        low = high = r;
        open = true;
    }
    void extend(int r)
    {
        low = std::min(low, r);
        high = std::max(high, r);
    }
    // Flushing a closed stroke draws nothing, so callers may flush without asking first. A single
    // row comes out three pixels high, as thick as the horizontal runs.
    void flush(Pixels& px, QRgb colour)
    {
        if (open)
            px.column(column, low - 1, high + 1, colour);
        open = false;
    }
};

// The first entry whose hold can reach column 0 of the grid: the one in
// effect at the left edge, and the one before it, whose step may lie there.
std::int32_t firstVisible(const TakeCurve& curve, const TakeFrame& frame)
{
    // If entry 5 is the first past the left edge, entry 4 is in effect there and drawing starts at
    // entry 3. Near the start of the take the index is held at 0.
    return std::max(0, curve.firstAfter(frame.leftMs) - 2);
}

// The end of entry i's hold: the next entry's time, or for the last the
// scene's hold.
double holdEnd(const TakeCurve& curve, std::int32_t i, const TakeScene& scene)
{
    if (i + 1 < curve.size())
        return static_cast<double>(curve.timeAt(i + 1));
    // The maximum keeps the hold from ending before it begins when holdUntilMs lies before the
    // last entry.
    return std::max(static_cast<double>(curve.timeAt(i)), scene.holdUntilMs);
}

// Grid ticks at a step that leaves at least this many pixels between labels.
constexpr int kTickSpacing = 70;
// The steps must stay in ascending order, since tickStep takes the first one that is wide enough.
constexpr double kTickSteps[] = {1,    2,    5,     10,    20,    50,    100,    200,    500,    1000,
                                 2000, 5000, 10000, 15000, 30000, 60000, 120000, 300000, 600000, 1200000,
                                 1800000, 3600000};

double tickStep(double msPerPixel)
{
    // At 10 ms a pixel, 500 ms would give only 50 pixels, so the step becomes 1000 ms with 100
    // pixels.
    for (const double step : kTickSteps)
        if (step / msPerPixel >= kTickSpacing)
            return step;
    // Beyond the table the step is a whole number of hours: at 100000 ms a pixel, 70 pixels are
    // 7000000 ms, which rounds up to two hours.
    return kTickSteps[std::size(kTickSteps) - 1] * std::ceil(kTickSpacing * msPerPixel / 3600000.0);
}

QString tickLabel(double ms, double step)
{
    if (step >= 1000 && ms >= 60000) {
        // Rounded to whole seconds before the split, so an inexact tick cannot show 60 in the
        // seconds place. 65000 ms reads as 1 minute and 05 seconds.
        const auto seconds = static_cast<long long>(std::llround(ms / 1000.0));
        return QStringLiteral("%1分%2秒").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
    }
    // Just enough decimals to tell neighbouring ticks apart: one for a step of 200 ms, two for 50
    // ms, three for 5 ms.
    const int decimals = step >= 1000 ? 0 : step >= 100 ? 1 : step >= 10 ? 2 : 3;
    return QStringLiteral("%1秒").arg(ms / 1000.0, 0, 'f', decimals);
}

// The integer division changes the octave at C: notes 60 to 71 all get 4.
QString noteLabel(int note)
{
    // The octave as singers count it: 440 Hz is A4.
    return QString::fromStdString(noteName(note)) + QString::number(note / 12 - 1);
}

void drawGrid(QImage& image, const TakeLayout& layout, const TakeScene& scene)
{
    using namespace takecolours;
    const QRect grid = layout.grid();
    Pixels px(image, grid);
    px.fill(grid, kBackground);
    // A band runs from half a note above to the row before half a note below, so it ends where the
    // next note's begins. The bands come first because the time and note lines are drawn over
    // them.
    for (int n = layout.lowestNote(); n <= layout.highestNote(); ++n)
        if (isBlackKey(n))
            px.fill(QRect(QPoint(grid.left(), layout.rowOf(n + 0.5)), QPoint(grid.right(), layout.rowOf(n - 0.5) - 1)),
                    kBlackKeyBand);
    const double step = tickStep(scene.frame.msPerPixel);
    const double right = layout.msAtColumn(grid.right() + 1, scene.frame);
    // Starts at the first multiple of the step at or after the left edge, so ticks stay fixed to
    // the take while it scrolls: from 1234 ms with a step of 500 the first is 1500. The end is the
    // first time beyond the last column.
    for (double t = std::ceil(scene.frame.leftMs / step) * step; t < right; t += step)
        px.column(layout.columnOf(t, scene.frame), grid.top(), grid.bottom(), kTimeLine);
    for (int n = layout.lowestNote(); n <= layout.highestNote(); ++n) {
        const QRgb colour = n % 12 == 0 ? kOctaveLine : isBlackKey(n) ? kBlackKeyLine : kWhiteKeyLine;
        px.row(layout.rowOf(n), grid.left(), grid.right(), colour);
    }
}

void drawLane(QImage& image, const TakeLayout& layout, const TakeCurve& curve, const TakeScene& scene)
{
    const QRect lane = layout.lane();
    if (lane.isEmpty())
        return;
    Pixels px(image, lane);
    px.fill(lane, takecolours::kBackground);
    px.row(layout.laneRowOf(1.0), lane.left(), lane.right(), takecolours::kTimeLine);
    // The loudest expression that sounds in each column.
    std::vector<int> top(static_cast<std::size_t>(lane.width()), lane.bottom() + 1);
    // Smaller rows are louder, so taking the minimum keeps the loudest of several entries sharing
    // a column. Muted entries are passed over and add nothing.
    for (std::int32_t i = firstVisible(curve, scene.frame); i < curve.size(); ++i) {
        const int c0 = layout.columnOf(static_cast<double>(curve.timeAt(i)), scene.frame);
        if (c0 > lane.right())
            break;
        if (curve.isMutedAt(i))
            continue;
        const int c1 = layout.columnOf(holdEnd(curve, i, scene), scene.frame);
        const int row = layout.laneRowOf(curve.expressionAt(i));
        for (int c = std::max(c0, lane.left()); c <= std::min(c1, lane.right()); ++c) {
            int& t = top[static_cast<std::size_t>(c - lane.left())];
            t = std::min(t, row);
        }
    }
    // A column still at its initial value, one row below the lane, had nothing sounding and stays
    // background.
    for (int c = lane.left(); c <= lane.right(); ++c)
        if (const int t = top[static_cast<std::size_t>(c - lane.left())]; t <= lane.bottom())
            px.column(c, t, lane.bottom(), takecolours::kLaneFill);
}

void drawVoice(QImage& image, const TakeLayout& layout, const TakeScene& scene)
{
    if (!scene.voice)
        return;
    const std::vector<VoiceReading>& readings = *scene.voice;
    Pixels px(image, layout.grid());
    const double left = scene.frame.leftMs - 3 * scene.frame.msPerPixel;
    // The binary search needs the readings in ascending order of ms.
    auto it = std::lower_bound(readings.begin(), readings.end(), left,
                               [](const VoiceReading& r, double ms) { return r.ms < ms; });
    for (; it != readings.end(); ++it) {
        const int x = layout.columnOf(it->ms, scene.frame);
        if (x > layout.grid().right() + 2)
            break;
        const int y = layout.rowOf(it->pitch);
        // A dot five pixels across.
        px.column(x - 2, y - 1, y + 1, takecolours::kVoice);
        px.column(x + 2, y - 1, y + 1, takecolours::kVoice);
        // The three inner columns are five rows high and the two outer ones three, which rounds
        // off the corners.
        for (int dx = -1; dx <= 1; ++dx)
            px.column(x + dx, y - 2, y + 2, takecolours::kVoice);
    }
}

void drawLabels(QImage& image, const TakeLayout& layout, const TakeScene& scene)
{
    using namespace takecolours;
    QPainter p(&image);
    p.fillRect(layout.ruler(), QColor(kRuler));
    p.fillRect(layout.names(), QColor(kRuler));
    // The strip beside the gap and the lane lies outside names(), so it is filled separately, down
    // to the image's bottom edge.
    if (!layout.lane().isEmpty())
        p.fillRect(QRect(layout.names().left(), layout.grid().bottom() + 1, layout.names().width(),
                         layout.size().height() - layout.grid().bottom() - 1),
                   QColor(kRuler));
    QFont font = dialogFont();
    font.setPixelSize(std::clamp(static_cast<int>(layout.rowsPerNote()), 7, 12));
    p.setFont(font);
    p.setPen(QColor(kText));
    // Every note's name when the rows leave room for it, else the white
    // keys', else the C's.
    const double rows = layout.rowsPerNote();
    for (int n = layout.lowestNote(); n <= layout.highestNote(); ++n) {
        if ((rows < 9 && isBlackKey(n)) || (rows < 5 && n % 12 != 0))
            continue;
        const int y = layout.rowOf(n);
        p.drawText(QRect(layout.names().left() + 2, y - 8, layout.names().width() - 6, 16),
                   Qt::AlignRight | Qt::AlignVCenter, noteLabel(n));
    }
    font.setPixelSize(11);
    p.setFont(font);
    const QRect ruler = layout.ruler();
    const double step = tickStep(scene.frame.msPerPixel);
    const double right = layout.msAtColumn(layout.grid().right() + 1, scene.frame);
    // A label's box is 120 pixels wide whatever room is left, so the clip keeps ruler text within
    // the columns of the grid.
    p.setClipRect(QRect(layout.grid().left(), ruler.top(), layout.grid().width(), ruler.height()));
    for (double t = std::ceil(scene.frame.leftMs / step) * step; t < right; t += step) {
        const int x = layout.columnOf(t, scene.frame);
        p.drawLine(x, ruler.bottom() - 5, x, ruler.bottom());
        p.drawText(QRect(x + 3, ruler.top(), 120, ruler.height() - 2), Qt::AlignLeft | Qt::AlignVCenter,
                   tickLabel(t, step));
    }
    if (!layout.lane().isEmpty()) {
        // The lane's caption stands in the name column, outside the ruler's clip, and would not
        // show with the clip still set.
        p.setClipping(false);
        p.drawText(QRect(layout.names().left() + 2, layout.lane().top(), layout.names().width() - 6,
                         layout.lane().height()),
                   Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("音量"));
    }
}

void drawCursor(QImage& image, const TakeLayout& layout, const TakeScene& scene)
{
    // A negative time means that there is no cursor to draw.
    if (scene.cursorMs < 0)
        return;
    const int x = layout.columnOf(scene.cursorMs, scene.frame);
    const QRect all(layout.grid().left(), 0, layout.grid().width(), layout.size().height());
    Pixels px(image, all);
    px.column(x, all.top(), all.bottom(), takecolours::kCursor);
    px.column(x + 1, all.top(), all.bottom(), takecolours::kCursor);
}

}  // namespace

// Doubling the frequency adds 12: 440 Hz gives 69 and 880 Hz gives 81. A frequency of 0 gives
// minus infinity, which TakeCurve::append stores as a gap.
double pitchOfFrequency(double hz)
{
    return 69.0 + 12.0 * std::log2(hz / 440.0);
}

// Room for the full capacity is reserved once. As append stops at kCapacity and clearing a vector
// keeps its storage, the arrays do not reallocate while a take grows or after a reset.
TakeCurve::TakeCurve(TakeTuning tuning)
{
    times_.reserve(kCapacity);
    pitches_.reserve(kCapacity);
    expressions_.reserve(kCapacity);
    reset(tuning);
}

void TakeCurve::reset(TakeTuning tuning)
{
    tuning_ = tuning;
    // At least 1 ms between entries keeps the times strictly rising even when dt is 0.
    tuning_.minimumPeriodMs = std::max(tuning_.minimumPeriodMs, 1);
    times_.clear();
    pitches_.clear();
    expressions_.clear();
    highest_ = -1.0;
    quiet_ = false;
}

void TakeCurve::append(const PerformanceRecord* entries, std::int32_t count)
{
    const double range = tuning_.pitchRange();
    const std::int64_t minimum = tuning_.minimumPeriodMs;
    // Entries beyond the capacity are dropped without notice, and a negative count appends
    // nothing.
    count = std::clamp(count, 0, kCapacity - size());
    for (std::int32_t i = 0; i < count; ++i) {
        const PerformanceRecord& e = entries[i];
        const std::int64_t before = times_.empty() ? 0 : times_.back();
        // Deltas become absolute times, each held to the minimum period: with a minimum of 10 ms,
        // entries with dt 5 and 20 land at 10 and 30.
        times_.push_back(before + std::max<std::int64_t>(e.dt, minimum));
        // A negative volumeY brings no new expression, so the previous entry's carries on,
        // starting from full at 1.0.
        double expression = expressions_.empty() ? 1.0 : expressions_.back();
        if (e.volumeY >= 0.0)
            expression = expressionOfVolumeHand(e.volumeY);
        expressions_.push_back(static_cast<float>(expression));
        quiet_ = quiet_ || expression < 1.0;
        // A muted entry is still stored, with the pitch -1, so that the three arrays share one
        // index. It does not count towards the highest pitch.
        if (isInMuteRectangle(e.x, e.y)) {
            pitches_.push_back(-1.0f);
            continue;
        }
        const double pitch = pitchOfFrequency(frequencyAtDistance(distanceFromCentre(e.x, e.y), range));
        // A pitch that is not a number (a pitch range of 0) draws as a gap.
        pitches_.push_back(pitch >= 0.0 ? static_cast<float>(pitch) : -1.0f);
        if (pitch > highest_)
            highest_ = pitch;
    }
}

// Returns the index of the first entry strictly later than ms, or the number of entries when there
// is none.
std::int32_t TakeCurve::firstAfter(double ms) const
{
    const auto it = std::upper_bound(times_.begin(), times_.end(), ms,
                                     [](double t, std::int64_t entry) { return t < static_cast<double>(entry); });
    return static_cast<std::int32_t>(it - times_.begin());
}

// The time under column x, counted from the grid's left edge, stays in place. With leftMs 1000, 10
// ms a pixel, x 200 and factor 0.5, that time is 3000; at 5 ms a pixel leftMs becomes 2000, and
// 2000 + 200 * 5 is 3000 again. Near the start leftMs is held at 0, and the point may then shift.
TakeFrame TakeFrame::zoomedAround(int x, double factor) const
{
    TakeFrame f = *this;
    f.msPerPixel = std::clamp(msPerPixel * factor, kFinestMsPerPixel, kCoarsestMsPerPixel);
    const double under = leftMs + x * msPerPixel;
    f.leftMs = std::max(0.0, under - x * f.msPerPixel);
    return f;
}

// Positive pixels move towards later times. The view stops at 0 on the left but has no limit on
// the right.
TakeFrame TakeFrame::scrolledBy(int pixels) const
{
    TakeFrame f = *this;
    f.leftMs = std::max(0.0, leftMs + pixels * msPerPixel);
    return f;
}

TakeFrame TakeFrame::fitting(double lengthMs, int width)
{
    TakeFrame f;
    // A width of 0 counts as 1 to avoid dividing by zero. The coarsest scale still applies, so a
    // length beyond it does not fit entirely.
    f.msPerPixel = std::clamp(lengthMs / std::max(width, 1), kFinestMsPerPixel, kCoarsestMsPerPixel);
    return f;
}

TakeLayout::TakeLayout(QSize size, int highestNote, bool volumeLane)
    : size_(size), highest_(std::clamp(highestNote, kHighestNote, kPitchCount - 1))
{
    // Width and height are held to at least 1, so a tiny picture still gets a grid and
    // rowsPerNote_ stays above 0.
    const int w = std::max(size.width() - kNameWidth, 1);
    const int laneSpace = volumeLane ? kLaneHeight + kLaneGap : 0;
    const int h = std::max(size.height() - kRulerHeight - laneSpace, 1);
    ruler_ = QRect(kNameWidth, 0, w, kRulerHeight);
    names_ = QRect(0, 0, kNameWidth, kRulerHeight + h);
    grid_ = QRect(kNameWidth, kRulerHeight, w, h);
    if (volumeLane)
        lane_ = QRect(kNameWidth, grid_.bottom() + 1 + kLaneGap, w, kLaneHeight);
    // Both end notes count, hence the + 1; the grid reaches half a note beyond each of them.
    rowsPerNote_ = static_cast<double>(h) / (highest_ - kLowestNote + 1);
}

TakeLayout TakeLayout::of(QSize size, const TakeCurve& curve, bool volumeLane)
{
    // Rounds to the nearest note, halves downwards: 90.5 gives 90 and 90.6 gives 91. The cap at
    // 127 bounds the value before the cast, and an empty curve's -1 is raised to kHighestNote by
    // the constructor.
    return TakeLayout(size, static_cast<int>(std::ceil(std::min(curve.highestPitch(), 127.0) - 0.5)), volumeLane);
}

int TakeLayout::rowOf(double pitch) const
{
    // With 84 as the highest note and 10 rows a note, pitch 84 falls 5 rows below the top, in the
    // middle of its band.
    const double row = grid_.top() + std::floor((highest_ + 0.5 - pitch) * rowsPerNote_);
    return heldToMargin(row, grid_.top(), grid_.bottom(), 3);
}

int TakeLayout::columnOf(double ms, const TakeFrame& frame) const
{
    // Floor, not truncation, puts a time just before the frame into the column left of the grid
    // instead of column 0. The margin of one column keeps later times greater than grid.right(),
    // which is how drawCurve and drawLane know to stop.
    const double column = grid_.left() + std::floor((ms - frame.leftMs) / frame.msPerPixel);
    return heldToMargin(column, grid_.left(), grid_.right(), 1);
}

// The time at which a column begins, the inverse of columnOf but without its margins.
double TakeLayout::msAtColumn(int column, const TakeFrame& frame) const
{
    return frame.leftMs + (column - grid_.left()) * frame.msPerPixel;
}

int TakeLayout::laneRowOf(double expression) const
{
    // Full expression reaches the lane's top row and 0 its bottom row, hence the height less one.
    return lane_.bottom() - static_cast<int>(std::lround(heldExpression(expression) * (lane_.height() - 1)));
}

// Draws the curve as steps: a horizontal run for each hold and a vertical stroke where the pitch
// changes. An entry at column 10, row 50, held to column 14 and followed there by row 40, gives
// column 10 at rows 49 to 51, the same rows across columns 11 to 13, and column 14 from row 39 to
// 51.
void drawCurve(QImage& image, const TakeLayout& layout, const TakeCurve& curve, const TakeScene& scene)
{
    const QRect grid = layout.grid();
    Pixels px(image, grid);
    const QRgb colour = scene.curveColour;
    PendingStroke stroke;
    for (std::int32_t i = firstVisible(curve, scene.frame); i < curve.size(); ++i) {
        const int c0 = layout.columnOf(static_cast<double>(curve.timeAt(i)), scene.frame);
        if (c0 > grid.right()) {
            stroke.flush(px, colour);
            break;
        }
        if (curve.isMutedAt(i)) {
            // Closing the stroke breaks the line, so the next sounding entry starts afresh without
            // a step joining it to the pitch before the mute.
            stroke.flush(px, colour);
            continue;
        }
        const int row = layout.rowOf(curve.pitchAt(i));
        // The step from the previous entry ends in this column.
        if (stroke.open && stroke.column == c0)
            stroke.extend(row);
        else {
            stroke.flush(px, colour);
            stroke.start(c0, row);
        }
        const int c1 = layout.columnOf(holdEnd(curve, i, scene), scene.frame);
        // An entry that ends in its own column leaves the stroke open, so a burst of short entries
        // merges into one vertical line.
        if (c1 > c0) {
            stroke.flush(px, colour);
            for (int r = row - 1; r <= row + 1; ++r)
                px.row(r, c0 + 1, c1 - 1, colour);
            // Opened at this pitch in the next entry's column, so that entry can extend it into
            // the step.
            stroke.start(c1, row);
        }
    }
    // The last hold leaves its closing stroke pending; after a break it is already closed and this
    // does nothing.
    stroke.flush(px, colour);
}

void drawTake(QImage& image, const TakeLayout& layout, const TakeCurve& curve, const TakeScene& scene)
{
    if (image.depth() != 32)
        image.convertTo(QImage::Format_RGB32);
    // The grid fills its own background and so must come first; the cursor comes last to stay
    // visible over the curve, lane and ruler.
    drawGrid(image, layout, scene);
    drawCurve(image, layout, curve, scene);
    drawLane(image, layout, curve, scene);
    drawVoice(image, layout, scene);
    drawLabels(image, layout, scene);
    drawCursor(image, layout, scene);
}

QRgb takeColourOf(InstrumentSlot slot)
{
    static const QRgb colours[kMaxInstruments] = {qRgb(255, 0, 0), qRgb(0, 160, 0), qRgb(0, 0, 255), qRgb(0, 0, 0)};
    // A slot out of range gets the first colour instead of reading past the table.
    return slot >= 0 && slot < kMaxInstruments ? colours[slot] : colours[0];
}

}  // namespace tavimbo
