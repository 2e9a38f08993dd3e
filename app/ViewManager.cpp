/*
 * Keeps a small note per slot of what its canvas shows and turns it into pixels only when a view
 * paints or surface() is called. Setters change the slot or the model first and then call
 * redrawCanvas, which refreshes the note but paints nothing; paintAll or a window update brings it
 * to the screen. Mouse input comes back through handlers that placeView installs on the view, is
 * divided by the slot's scale and moves the pitch hand or calls a knob callback. A slot has to be
 * placed before its registration is finished.
 */
#include "app/ViewManager.h"

#include "app/BodyPictures.h"
#include "app/InstrumentView.h"
#include "model/PitchTable.h"

#include <QPainter>
#include <QWidget>
#include <algorithm>

namespace tavimbo {

const BodyPictureIds kStandardBodyPictures = {131, 132, 133, 134, 135, 136, 137, 130};
const BodyPictureIds kCatEaredBodyPictures = {147, 148, 149, 151, 152, 154, 155, 156};

namespace {

constexpr QRgb kPictureBlack = 0x000000;
constexpr QRgb kPictureGrey = 0xC8C8C8;

// A rectangle in canvas units whose four edges all belong to it. The three knobs below do not
// overlap, so the order in which they are tested does not matter.
struct KnobArea {
    int left, right, top, bottom;
    bool contains(int x, int y) const { return left <= x && x <= right && top <= y && y <= bottom; }
};
constexpr KnobArea kVolumeKnob{46, 60, 128, 142};
constexpr KnobArea kTuningKnob{86, 98, 126, 142};
constexpr KnobArea kFineKnob{86, 100, 146, 160};
// The angle index that angleIndexFor gives for positions 158 to 202.
constexpr int kBackView = 4;

// Canvas units to pixels for drawing a hand. A hand a file placed far off
// the canvas (or at no number at all) is drawn just as far off but within
// reach of int, so the circles around it cannot overflow.
int handPixel(double v)
{
    constexpr int kFarOff = 65536;
    if (v > kFarOff)
        return kFarOff;
    // Written as a negation so that NaN, which fails every comparison, is caught here too. Casting
    // it to int would be undefined.
    if (!(v >= -kFarOff))
        return -kFarOff;
    return static_cast<int>(v);
}

}  // namespace

QRgb slotBodyColour(InstrumentSlot slot)
{
    static const QRgb colours[kMaxInstruments] = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(0, 0, 0)};
    return colours[std::clamp(slot, 0, kMaxInstruments - 1)];
}

QRgb slotLightColour(InstrumentSlot slot)
{
    static const QRgb colours[kMaxInstruments] = {qRgb(255, 200, 200), qRgb(200, 255, 200), qRgb(200, 200, 255),
                                                  qRgb(0, 0, 0)};
    return colours[std::clamp(slot, 0, kMaxInstruments - 1)];
}

std::size_t ViewManager::index(InstrumentSlot slot)
{
    // Clamps instead of failing: slot -1 reads slot 0 and slot 9 reads the last one. Functions
    // that must not touch a neighbouring slot check the range themselves first.
    return static_cast<std::size_t>(std::clamp(slot, 0, kMaxInstruments - 1));
}

ViewManager::ViewManager(InstrumentView* view, QRect placement, Callbacks callbacks, const BodyPictureIds& ids,
                         InstrumentModel& m)
    : model_(m)
{
    // The order matters: finishRegistration uses the view set here, and its redraw notes a picture
    // identifier that loadPictures has to have stored.
    placeView(view, placement, 0);
    for (InstrumentSlot s = 0; s < kMaxInstruments; ++s)
        loadPictures(s, ids);
    finishRegistration(0, std::move(callbacks));
}

ViewManager::~ViewManager()
{
    // The views outlive nothing of ours: cut them loose.
    for (Slot& s : slots_) {
        // The installed handlers capture this, so a registered view must still exist when the
        // manager is destroyed. Slots without a view are skipped.
        if (s.view) {
            s.view->setCallbacks({}, {}, {});
            s.view->setPaintCallback({});
        }
    }
}

void ViewManager::registerSlot(InstrumentView* view, QRect placement, InstrumentSlot slot, Callbacks callbacks)
{
    // Checked before index() could clamp the number and replace the view of a valid slot.
    if (slot < 0 || slot >= kMaxInstruments)
        return;
    placeView(view, placement, slot);
    finishRegistration(slot, std::move(callbacks));
}

void ViewManager::placeView(InstrumentView* view, QRect placement, InstrumentSlot slot)
{
    Slot& s = slots_[index(slot)];
    s.view = view;
    view->setGeometry(placement);
    // The size is read back after setGeometry and stays the canvas size from then on; setScale
    // resizes the view but leaves these two alone.
    s.width = view->width();
    s.height = view->height();
    s.canvas = Canvas();
    view->setCallbacks([this](int x, int y, InstrumentSlot k) { buttonDown(x, y, k); },
                       [this](int, int, InstrumentSlot k) { buttonUp(k); },
                       [this](int x, int y, InstrumentSlot k) { mouseMove(x, y, k); });
    view->setPaintCallback([this](QPainter& p, InstrumentSlot k) { paintSlot(p, k); });
}

void ViewManager::finishRegistration(InstrumentSlot slot, Callbacks callbacks)
{
    Slot& s = slots_[index(slot)];
    s.playing = false;
    s.view->setSlot(slot);
    s.callbacks = std::move(callbacks);
    s.scale = 1.0;
    s.pressed = false;
    s.showVolumeHand = false;
    // The hands are reset before the redraw so that the first note holds their new positions.
    model_.resetHands(slot, true);
    redrawCanvas(slot);
    // One past the highest slot registered, so registering a slot again never lowers it.
    registered_ = std::max(registered_, slot + 1);
}

void ViewManager::loadPictures(InstrumentSlot slot, const BodyPictureIds& ids)
{
    // Each picture is made when it is first drawn or read: a start shows
    // one of the sixty-four.
    Slot& s = slots_[index(slot)];
    // Dropping the made images forces picture() to build them again from the new identifiers. The
    // canvas note keeps its old identifier until the next redraw.
    s.pictureIds = ids;
    for (auto& angle : s.pictures)
        for (QImage& variant : angle)
            variant = QImage();
}

const QImage& ViewManager::picture(InstrumentSlot slot, int angleIndex, bool playing) const
{
    const Slot& s = slots_[index(slot)];
    const int a = std::clamp(angleIndex, 0, 7);
    // The cache is mutable, so this const reader can fill it. The returned reference stays valid,
    // but loadPictures empties the image behind it.
    QImage& made = s.pictures[a][playing ? 1 : 0];
    if (made.isNull()) {
        made = decodedBodyPicture(s.pictureIds[static_cast<std::size_t>(a)]);
        // Black goes first. No body colour equals the picture grey, so the second pass cannot
        // recolour what the first one wrote.
        recolour(made, kPictureBlack, slotBodyColour(slot));
        if (playing)
            recolour(made, kPictureGrey, slotLightColour(slot));
    }
    return made;
}

void ViewManager::setBodyPictures(InstrumentSlot slot, const BodyPictureIds& ids)
{
    loadPictures(slot, ids);
    redrawCanvas(slot);
}

int ViewManager::angleIndexFor(int position)
{
    // 45-degree sectors centred on 0, 45, 90, ...: 23..67 is 1, 338..360 is 0.
    if (position <= 22 || position >= 338)
        return 0;
    // Position 23 gives 45 / 45 = 1 and 337 gives 359 / 45 = 7. Without the test above, 338 would
    // give 8, past the last picture.
    return (position + 22) / 45;
}

void ViewManager::setAngle(InstrumentSlot slot, int position)
{
    slots_[index(slot)].angle = angleIndexFor(position);
    redrawCanvas(slot);
}

void ViewManager::setPlaying(InstrumentSlot slot, bool on)
{
    slots_[index(slot)].playing = on;
    redrawCanvas(slot);
}

void ViewManager::setShowVolumeHand(InstrumentSlot slot, bool on)
{
    slots_[index(slot)].showVolumeHand = on;
    redrawCanvas(slot);
}

void ViewManager::setScale(InstrumentSlot slot, double sc)
{
    Slot& s = slots_[index(slot)];
    // No redraw is needed, because the canvas note is in unscaled units and the scale is applied
    // when painting and when reading the mouse.
    s.scale = sc;
    if (s.view)
        s.view->resize(static_cast<int>(canvas::kWidth * sc), static_cast<int>(canvas::kHeight * sc));
}

void ViewManager::showGuide(InstrumentSlot slot, const int* xs, int count, int lowest)
{
    Slot& s = slots_[index(slot)];
    // A negative count shows no marks and one above kMaxGuideMarks is cut. xs must hold at least
    // as many values as remain.
    s.guideCount = std::clamp(count, 0, kMaxGuideMarks);
    std::copy(xs, xs + s.guideCount, s.guideX.begin());
    guideLowest_ = lowest;
    redrawCanvas(slot);
}

void ViewManager::hideGuide(InstrumentSlot slot)
{
    slots_[index(slot)].guideCount = 0;
    redrawCanvas(slot);
}

void ViewManager::stepVolumeHand(InstrumentSlot slot, bool up)
{
    model_.stepVolumeHand(slot, up);
    redrawCanvas(slot);
}

void ViewManager::resetHands(InstrumentSlot slot, bool standardBody)
{
    model_.resetHands(slot, standardBody);
    redrawCanvas(slot);
}

void ViewManager::redrawCanvas(InstrumentSlot slot)
{
    Slot& s = slots_[index(slot)];
    if (!s.view)
        return;
    Canvas& c = s.canvas;
    c.drawn = true;
    c.pictureId = s.pictureIds[static_cast<std::size_t>(std::clamp(s.angle, 0, 7))];
    c.playing = s.playing;
    c.pitchX = handPixel(model_.pitchHandX(slot));
    c.pitchY = handPixel(model_.pitchHandY(slot));
    c.volumeHand = s.showVolumeHand;
    // While the volume hand is hidden its old coordinates stay in the note; drawCanvas does not
    // read them then.
    if (c.volumeHand) {
        c.volumeX = handPixel(model_.volumeHandX(slot));
        c.volumeY = handPixel(model_.volumeHandY(slot));
    }
    c.guideCount = s.guideCount;
    c.guideLowest = guideLowest_;
}

void ViewManager::drawCanvas(InstrumentSlot slot, QImage& target) const
{
    const Slot& s = slots_[index(slot)];
    const Canvas& c = s.canvas;
    // True between placeView and the first redraw, and for a slot that was never registered.
    if (!c.drawn) {
        target.fill(Qt::white);
        return;
    }
    // The picture in the slot's colours, as picture() makes them.
    const QImage decoded = decodedBodyPicture(c.pictureId);
    if (c.playing)
        drawRecolouredPicture(target, decoded,
                              {{kPictureBlack, slotBodyColour(slot)}, {kPictureGrey, slotLightColour(slot)}});
    else
        drawRecolouredPicture(target, decoded, {{kPictureBlack, slotBodyColour(slot)}});

    QPainter p(&target);
    p.setRenderHint(QPainter::Antialiasing, false);
    auto hand = [&p](int x, int y, QColor colour) {
        p.setPen(QPen(colour, 1));
        p.setBrush(Qt::white);
        p.drawEllipse(QRect(x - 10, y - 10, 20, 20));
        p.drawEllipse(QRect(x - 5, y - 5, 10, 10));
    };
    hand(c.pitchX, c.pitchY, QColor(192, 0, 0));
    if (c.volumeHand)
        hand(c.volumeX, c.volumeY, QColor(0, 0, 255));

    // Mark i stands for key guideLowest + i: with a lowest key of 57, mark 3 is key 60. Skipped
    // marks still count, so the colours of the later ones stay right.
    for (int i = 0; i < c.guideCount; ++i) {
        const int x = s.guideX[static_cast<std::size_t>(i)];
        if (x < kPictureWidth)
            continue;  // marks over the picture are not drawn
        p.setPen(QPen(isBlackKey(c.guideLowest + i) ? QColor(0, 255, 0) : QColor(0, 127, 127), 1));
        p.drawLine(x, 90, x, 110);
    }
}

QImage ViewManager::surface(InstrumentSlot slot) const
{
    const Slot& s = slots_[index(slot)];
    if (!s.view)
        return {};
    QImage canvas(s.width, s.height, QImage::Format_RGB32);
    drawCanvas(slot, canvas);
    return canvas;
}

void ViewManager::paintAll()
{
    // Only asks for a repaint; the drawing happens when the view calls back into paintSlot.
    for (InstrumentSlot k = 0; k < registered_; ++k)
        if (InstrumentView* v = slots_[index(k)].view)
            v->update();
}

void ViewManager::paintSlot(QPainter& painter, InstrumentSlot slot) const
{
    if (slot < 0 || slot >= registered_)
        return;
    const Slot& s = slots_[index(slot)];
    // The shared image is made anew only when this slot's size differs from that of the slot
    // painted last.
    if (paintCanvas_.width() != s.width || paintCanvas_.height() != s.height)
        paintCanvas_ = QImage(s.width, s.height, QImage::Format_RGB32);
    drawCanvas(slot, paintCanvas_);
    if (s.scale == 1.0)
        painter.drawImage(QPoint(0, 0), paintCanvas_);
    else
        painter.drawImage(QRect(0, 0, s.width * 2, s.height * 2), paintCanvas_);
}

void ViewManager::buttonDown(int x, int y, InstrumentSlot slot)
{
    Slot& s = slots_[index(slot)];
    // View pixels to canvas units: at scale 2 a press at (100, 260) becomes (50, 130), which lies
    // in the volume knob.
    const int cx = static_cast<int>(x / s.scale);
    const int cy = static_cast<int>(y / s.scale);
    // Set before the angle test, so a drag can start at any angle and not just at the back.
    s.pressed = true;
    if (s.angle != kBackView)
        return;
    // A press never moves the hand; at the back it may turn a knob.
    const SlotCallback* knob = nullptr;
    if (kVolumeKnob.contains(cx, cy))
        knob = &s.callbacks.onVolumeKnob;
    else if (kTuningKnob.contains(cx, cy))
        knob = &s.callbacks.onTuningKnob;
    else if (kFineKnob.contains(cx, cy))
        knob = &s.callbacks.onFineKnob;
    if (knob && *knob)
        (*knob)(slot);
}

void ViewManager::buttonUp(InstrumentSlot slot)
{
    Slot& s = slots_[index(slot)];
    // The callback runs before the flag is cleared, so isPressed() is still true inside it.
    if (s.callbacks.onRelease)
        s.callbacks.onRelease(slot);
    s.pressed = false;
}

void ViewManager::mouseMove(int x, int y, InstrumentSlot slot)
{
    Slot& s = slots_[index(slot)];
    if (!s.pressed)
        return;
    // The position is passed on undivided into whole pixels, so the model keeps fractions. The
    // redraw follows it, and onMove comes last and finds both the model and the note up to date.
    model_.setPitchHand(slot, x / s.scale, y / s.scale);
    redrawCanvas(slot);
    if (s.view)
        s.view->window()->update();
    if (s.callbacks.onMove)
        s.callbacks.onMove(slot);
}

}  // namespace tavimbo
