/*
 * Keeps a picture of a take in step with a recording that other code changes, and lets the user
 * zoom, scroll and save it. A refresh copies new entries into a curve, works out the replay's
 * place or the recording's end from the engine's clock, turns the page if needed and asks for a
 * repaint. Painting is split in two: an image of everything but the cursor is redrawn only when
 * marked stale or of the wrong size, and the cursor is laid over it at each paint. The window
 * around the view adds the save button, which writes the whole take and not the part in sight.
 */
#include "app/TakeWindow.h"

#include "app/DialogUnits.h"
#include "app/InputHook.h"
#include "app/TakeImage.h"
#include "app/WaveExport.h"
#include "midi/General.h"
#include "midi/ReplacingFile.h"
#include "model/MessageSeam.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace tavimbo {

namespace {
constexpr int kPlayingRefreshMs = 16;  // a frame of a 60 Hz screen
constexpr int kIdleRefreshMs = 250;
// A wheel notch (120 eighths of a degree) shows a quarter more or less time.
constexpr double kZoomPerNotch = 1.25;
// Where a page turn puts the cursor: a tenth into the grid.
constexpr double kPageLead = 0.1;

// Compares bytes. An empty range counts as equal before memcmp is reached, since an empty vector's
// data() may be null.
bool sameEntries(const PerformanceRecord* a, const PerformanceRecord* b, std::size_t n)
{
    return n == 0 || std::memcmp(a, b, n * sizeof(PerformanceRecord)) == 0;
}
}  // namespace

// The timer is only connected here; showEvent starts it. Room for a full recording is reserved at
// once, so appending up to that capacity does not move the copy. The opaque attribute tells Qt not
// to clear the background, so paintEvent has to cover the whole widget.
TakeView::TakeView(InstrumentSlot slot, InstrumentWindowPort& instrument, InstrumentModel& m, PlayEngine& engine,
                   QWidget* parent)
    : QWidget(parent), slot_(slot), instrument_(instrument), model_(m), engine_(engine), timer_(new QTimer(this))
{
    copy_.reserve(RecordBuffer::kCapacity);
    setMinimumSize(TakeLayout::kNameWidth + 200, TakeLayout::kRulerHeight + TakeLayout::kLaneHeight + 150);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(false);
    connect(timer_, &QTimer::timeout, this, &TakeView::refresh);
}

void TakeView::setFrame(const TakeFrame& frame)
{
    frame_ = frame;
    stale_ = true;
    update();
}

// The condition for the lane is the same as in scene(); change both together, or the drawing and
// its layout disagree.
TakeLayout TakeView::layout() const
{
    return TakeLayout::of(size(), curve_, !instrument_.isStandardBody() || curve_.isEverQuiet());
}

// Appends only the new tail when what was copied still holds, else starts again from nothing. With
// 100 entries copied and 103 recorded, entries 100 to 102 are added. playing_ still has the value
// of the previous refresh here, so the first refresh after a start compares everything.
bool TakeView::copyRecording()
{
    const RecordBuffer& recording = instrument_.recordBuffer();
    const std::int32_t n = recording.count();
    const TakeTuning tuning{model_.range(slot_), model_.fineTuning(slot_), model_.minimumTimerPeriod()};
    const auto copied = static_cast<std::int32_t>(copy_.size());
    // Once started, the recording only grows (a recording) or stays (a
    // replay), so the last entry seen tells; before, anything may have
    // replaced it (a load, an import, a new recording's start), so all of
    // it is compared.
    const bool grows = instrument_.isStarted() && playing_;
    // The count is tested before any entry is read, so recording[copied - 1] lies inside the
    // recording. Another tuning also drops the copy, because the curve's times and pitches were
    // computed with it.
    const bool kept = tuning == curve_.tuning() && n >= copied &&
                      (grows ? copied == 0 || sameEntries(&recording[copied - 1], &copy_.back(), 1)
                             : sameEntries(recording.data(), copy_.data(), static_cast<std::size_t>(copied)));
    if (kept && n == copied)
        return false;
    if (!kept) {
        copy_.clear();
        curve_.reset(tuning);
    }
    const auto from = static_cast<std::int32_t>(copy_.size());
    copy_.insert(copy_.end(), recording.data() + from, recording.data() + n);
    curve_.append(copy_.data() + from, n - from);
    return true;
}

// Needs the curve already up to date. At most one of cursorMs_ and recordingMs_ is left at 0 or
// above, which is how the other methods tell a replay from a recording.
void TakeView::findPlace()
{
    const bool playing = instrument_.isStarted();
    const bool recording = playing && instrument_.isRecordMode();
    const std::int32_t now = engine_.now();
    if (playing && !playing_) {
        // A new start: the replay from its first entry, new dots.
        replayPosition_ = -1;
        voice_.clear();
        stale_ = true;
    }
    playing_ = playing;
    cursorMs_ = -1.0;
    recordingMs_ = -1.0;
    if (recording) {
        const RecordBuffer& r = instrument_.recordBuffer();
        // The time of the last entry on the curve plus the clock time since it: 5000 ms and 200 ms
        // later give 5200.
        recordingMs_ = curve_.isEmpty() ? 0.0
                                        : static_cast<double>(curve_.lastTime()) +
                                              std::max(0, now - r.lastEntryTime());
    } else if (playing) {
        // The position counts entries applied, so the last one is at position - 1. Between two
        // changes the place is estimated: from 1000 ms, 50 ms later at speed 2, it is 1100; with
        // the next entry at 1200 it waits there until the position moves on.
        const std::int32_t position = engine_.replayPosition(slot_);
        if (position != replayPosition_) {
            replayPosition_ = position;
            positionSeenAt_ = now;
        }
        // From the last entry applied, at the replay's speed, up to the next.
        const double from = position > 0 && position <= curve_.size()
                                ? static_cast<double>(curve_.timeAt(position - 1))
                                : 0.0;
        const double next = position < curve_.size() ? static_cast<double>(curve_.timeAt(position)) : holdUntil();
        cursorMs_ = std::min(next, from + (now - positionSeenAt_) * engine_.replaySpeed());
    }
}

// During a replay or at rest, the last entry is held for the export's tail.
double TakeView::holdUntil() const
{
    return recordingMs_ >= 0 ? recordingMs_ : static_cast<double>(curve_.lastTime()) + kExportTailMs;
}

// The copy comes before the place, which reads the curve and then updates playing_ for the next
// copy. A cursor that only moved asks for a repaint without marking the image stale, so the costly
// drawing is not repeated.
void TakeView::refresh()
{
    const bool changed = copyRecording();
    const double cursor = cursorMs_;
    const double recorded = recordingMs_;
    findPlace();
    if (changed || recordingMs_ != recorded)
        stale_ = true;
    if (cursorMs_ >= 0)
        keepInSight(cursorMs_);
    else if (recordingMs_ >= 0)
        keepInSight(recordingMs_);
    if (stale_ || cursorMs_ != cursor)
        update();
    if (timer_->isActive())
        timer_->setInterval(playing_ ? kPlayingRefreshMs : kIdleRefreshMs);
}

// Refreshes first, so the reading gets the take's time of now and not of the last timer tick.
// Index 69 with 50 cents is stored as 69.5. Inserting at the upper bound keeps the readings sorted
// by time, as the scene requires, even if the place steps back.
void TakeView::addVoiceReport(int pitchIndex, int cents)
{
    refresh();
    const double at = cursorMs_ >= 0 ? cursorMs_ : recordingMs_;
    if (pitchIndex < 0 || at < 0)
        return;
    const VoiceReading reading{at, pitchIndex + cents * 0.01};
    voice_.insert(std::upper_bound(voice_.begin(), voice_.end(), at,
                                   [](double ms, const VoiceReading& r) { return ms < r.ms; }),
                  reading);
    stale_ = true;
    update();
}

// A grid of 900 columns at 10 ms covers 9000 ms; from a left edge of 0, reaching 9000 moves the
// edge to 9000 - 900 = 8100.
void TakeView::keepInSight(double ms)
{
    if (dragging_)
        return;
    const double width = layout().grid().width() * frame_.msPerPixel;
    if (ms >= frame_.leftMs && ms < frame_.leftMs + width)
        return;
    frame_.leftMs = std::max(0.0, ms - kPageLead * width);
    stale_ = true;
}

// The scene points at voice_ itself, so it is for immediate drawing and must not be kept.
TakeScene TakeView::scene(bool withCursor) const
{
    TakeScene s;
    s.frame = frame_;
    s.holdUntilMs = holdUntil();
    s.cursorMs = withCursor ? cursorMs_ : -1.0;
    s.volumeLane = !instrument_.isStandardBody() || curve_.isEverQuiet();
    s.curveColour = takeColourOf(slot_);
    s.voice = &voice_;
    return s;
}

void TakeView::render()
{
    if (rendered_.size() != size())
        rendered_ = QImage(size(), QImage::Format_RGB32);
    rendered_.fill(takecolours::kBackground);
    const TakeLayout l = layout();
    drawTake(rendered_, l, curve_, scene(false));
    if (curve_.isEmpty()) {
        QPainter p(&rendered_);
        p.setFont(dialogFont());
        p.setPen(QColor(takecolours::kText));
        p.drawText(l.grid(), Qt::AlignCenter, QStringLiteral("演奏データが記録されていません。"));
    }
    stale_ = false;
}

QImage TakeView::picture() const
{
    QImage image(size(), QImage::Format_RGB32);
    image.fill(takecolours::kBackground);
    drawTake(image, layout(), curve_, scene(true));
    return image;
}

QImage TakeView::wholePicture() const
{
    return pictureOfTake(curve_, defaultPictureSize(curve_), takeColourOf(slot_), !instrument_.isStandardBody(),
                         &voice_);
}

// columnOf may answer a column just outside the grid; the intersection then leaves nothing to
// fill, so a cursor out of sight is not drawn over the note names.
void TakeView::paintEvent(QPaintEvent*)
{
    if (stale_ || rendered_.size() != size())
        render();
    QPainter p(this);
    p.drawImage(0, 0, rendered_);
    if (cursorMs_ < 0)
        return;
    // The cursor over the picture, as drawTake draws it.
    const TakeLayout l = layout();
    const int x = l.columnOf(cursorMs_, frame_);
    const QRect column = QRect(x, 0, 2, height()) & QRect(l.grid().left(), 0, l.grid().width(), height());
    p.fillRect(column, QColor(takecolours::kCursor));
}

void TakeView::resizeEvent(QResizeEvent*)
{
    stale_ = true;
}

// Refreshing first catches up with what happened while hidden and sets playing_, which picks the
// interval.
void TakeView::showEvent(QShowEvent*)
{
    refresh();
    timer_->start(playing_ ? kPlayingRefreshMs : kIdleRefreshMs);
}

void TakeView::hideEvent(QHideEvent*)
{
    timer_->stop();
}

// One notch up (120) multiplies the scale by 1 / 1.25, so 10 ms a column becomes 8; one notch down
// makes it 12.5. An event without vertical movement is ignored, so a parent may take it.
void TakeView::wheelEvent(QWheelEvent* e)
{
    const int delta = e->angleDelta().y();
    if (delta == 0) {
        e->ignore();
        return;
    }
    const int x = static_cast<int>(e->position().x()) - layout().grid().left();
    setFrame(frame_.zoomedAround(x, std::pow(kZoomPerNotch, -delta / 120.0)));
    e->accept();
}

void TakeView::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(e);
    dragging_ = true;
    dragX_ = static_cast<int>(e->position().x());
    dragFrame_ = frame_;
    setCursor(Qt::ClosedHandCursor);
}

// Measured from the press and the frame kept then, so rounding or the stop at the start does not
// add up over moves. Dragging 50 columns to the left shows 50 columns later.
void TakeView::mouseMoveEvent(QMouseEvent* e)
{
    if (!dragging_)
        return QWidget::mouseMoveEvent(e);
    setFrame(dragFrame_.scrolledBy(dragX_ - static_cast<int>(e->position().x())));
}

void TakeView::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton || !dragging_)
        return QWidget::mouseReleaseEvent(e);
    dragging_ = false;
    unsetCursor();
}

namespace {
// A slot out of range gets the first colour's name.
QString titleOf(InstrumentSlot slot)
{
    static const char* const colours[kMaxInstruments] = {"赤", "緑", "青", "黒"};
    const char* colour = slot >= 0 && slot < kMaxInstruments ? colours[slot] : colours[0];
    return QStringLiteral("演奏の表示 (%1)").arg(QString::fromUtf8(colour));
}
}  // namespace

TakeWindow::TakeWindow(InstrumentSlot slot, InstrumentWindowPort& instrument, InstrumentModel& m, PlayEngine& engine,
                       QWidget* parent)
    : QWidget(parent, Qt::Window),
      view_(new TakeView(slot, instrument, m, engine, this)),
      save_(new QPushButton(QStringLiteral("画像として保存..."), this))
{
    setWindowTitle(titleOf(slot));
    setFont(dialogFont());
    save_->setObjectName(QStringLiteral("saveImage"));
    save_->setAutoDefault(false);
    auto* hint = new QLabel(QStringLiteral("ホイール: 時間の拡大・縮小　ドラッグ: スクロール"), this);
    auto* top = new QHBoxLayout;
    top->addWidget(save_);
    top->addStretch(1);
    top->addWidget(hint);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(6, 6, 6, 6);
    column->addLayout(top);
    column->addWidget(view_, 1);
    resize(960, 560);
    // The wheel zooms here: it does not step an instrument's volume hand.
    exemptFromInputHook(this);
    connect(save_, &QPushButton::clicked, this, &TakeWindow::saveImage);
}

// Refreshes first, because the timer may be a quarter of a second behind. A cancelled path prompt
// ends it silently. A name of another format at an unusable destination goes on to saveTakeImage,
// whose result gives the message.
void TakeWindow::saveImage()
{
    view_->refresh();
    if (view_->curve().isEmpty()) {
        showMessage("演奏データが記録されていません。");
        return;
    }
    const auto path = General::askSavePath("png", "PNG 画像|*.png|");
    if (!path)
        return;
    // A name of another format: said unless the destination rules refuse
    // it anyway, which they say as for any picture.
    if (!isPictureFileName(*path) && checkDestination(*path).status == DestinationStatus::Usable) {
        showMessage(unknownPictureFormatText(*path));
        return;
    }
    const ImageSaveResult saved = saveTakeImage(view_->wholePicture(), *path);
    if (saved != ImageSaveResult::Written)
        showMessage(imageSaveMessage(saved));
}

}  // namespace tavimbo
