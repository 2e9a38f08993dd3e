#pragma once

#include "model/InstrumentModel.h"

#include <QImage>
#include <QRect>
#include <array>
#include <functional>

class QPainter;

namespace tavimbo {

class InstrumentView;

// Picture identifiers of one body style, by angle index 0..7.
using BodyPictureIds = std::array<int, 8>;
extern const BodyPictureIds kStandardBodyPictures;
extern const BodyPictureIds kCatEaredBodyPictures;

// Body picture size, in canvas units.
constexpr int kPictureWidth = 133;
constexpr int kPictureHeight = 200;

// Owns the body pictures and the canvas of every instrument, draws each
// slot's canvas and turns presses and drags on the views into pitch-hand
// positions. A redraw notes what the canvas shows (the picture, the hands
// and the guide marks as they are then); the canvas is drawn from that note
// whenever it is painted or read, in one image all slots share, so an
// instrument holds no canvas of its own. UI thread only.
class ViewManager {
public:
    using SlotCallback = std::function<void(InstrumentSlot)>;
    struct Callbacks {
        SlotCallback onMove;       // after the pitch hand moved (the play update)
        SlotCallback onRelease;    // a press ended (the snap)
        SlotCallback onVolumeKnob;
        SlotCallback onTuningKnob;
        SlotCallback onFineKnob;
    };

    // With the first instrument (slot 0); pictures are loaded for all four
    // slots. placement is the view's rectangle in its window. The views
    // show the hands of m, which outlives the manager.
    ViewManager(InstrumentView* view, QRect placement, Callbacks callbacks, const BodyPictureIds& ids,
                InstrumentModel& m);
    ~ViewManager();
    ViewManager(const ViewManager&) = delete;
    ViewManager& operator=(const ViewManager&) = delete;

    // Later slots, in order 1, 2, 3.
    void registerSlot(InstrumentView* view, QRect placement, InstrumentSlot slot, Callbacks callbacks);
    int registeredCount() const { return registered_; }

    void loadPictures(InstrumentSlot slot, const BodyPictureIds& ids);
    void setBodyPictures(InstrumentSlot slot, const BodyPictureIds& ids);
    // position: the angle scroll bar, 0..360.
    void setAngle(InstrumentSlot slot, int position);
    static int angleIndexFor(int position);
    void setPlaying(InstrumentSlot slot, bool on);
    void setShowVolumeHand(InstrumentSlot slot, bool on);
    void setScale(InstrumentSlot slot, double s);
    void showGuide(InstrumentSlot slot, const int* xs, int count, int lowest);
    void hideGuide(InstrumentSlot slot);
    void stepVolumeHand(InstrumentSlot slot, bool up);
    void resetHands(InstrumentSlot slot, bool standardBody);

    void redrawCanvas(InstrumentSlot slot);
    // Asks every registered view to copy its canvas to the screen.
    void paintAll();
    // The view's paint: the canvas one to one, or doubled at scale 2.
    void paintSlot(QPainter& painter, InstrumentSlot slot) const;

    // Readers (the windows and tests). surface: the canvas as the last
    // redraw left it (null for a slot without a view).
    QImage surface(InstrumentSlot slot) const;
    const QImage& picture(InstrumentSlot slot, int angleIndex, bool playing) const;
    int angleIndex(InstrumentSlot slot) const { return slots_[index(slot)].angle; }
    double scale(InstrumentSlot slot) const { return slots_[index(slot)].scale; }
    bool isPressed(InstrumentSlot slot) const { return slots_[index(slot)].pressed; }
    bool isPlaying(InstrumentSlot slot) const { return slots_[index(slot)].playing; }
    int guideCount(InstrumentSlot slot) const { return slots_[index(slot)].guideCount; }
    InstrumentView* view(InstrumentSlot slot) const { return slots_[index(slot)].view; }

    static constexpr int kMaxGuideMarks = 255;

private:
    // What a slot's canvas shows, as of its last redraw.
    struct Canvas {
        bool drawn = false;
        int pictureId = 0;
        bool playing = false;
        int pitchX = 0;
        int pitchY = 0;
        bool volumeHand = false;
        int volumeX = 0;
        int volumeY = 0;
        int guideCount = 0;
        int guideLowest = 0;
    };

    struct Slot {
        InstrumentView* view = nullptr;
        int width = canvas::kWidth;
        int height = canvas::kHeight;
        Canvas canvas;
        double scale = 1.0;
        int angle = 0;
        bool playing = false;
        bool showVolumeHand = false;
        bool pressed = false;
        BodyPictureIds pictureIds{};
        // [angle index][normal, playing], recoloured for the slot; each
        // made when picture() first reads it (an empty image until then).
        // The canvas recolours the decoded picture where it draws it.
        mutable QImage pictures[8][2];
        int guideCount = 0;
        std::array<int, kMaxGuideMarks> guideX{};
        Callbacks callbacks;
    };

    static std::size_t index(InstrumentSlot slot);
    void placeView(InstrumentView* view, QRect placement, InstrumentSlot slot);
    void finishRegistration(InstrumentSlot slot, Callbacks callbacks);
    void buttonDown(int x, int y, InstrumentSlot slot);
    void buttonUp(InstrumentSlot slot);
    void mouseMove(int x, int y, InstrumentSlot slot);
    // Draws the slot's canvas into target, which is its size.
    void drawCanvas(InstrumentSlot slot, QImage& target) const;

    InstrumentModel& model_;
    std::array<Slot, kMaxInstruments> slots_;
    int registered_ = 0;
    int guideLowest_ = 57;
    // The canvas a paint draws into, shared by the slots.
    mutable QImage paintCanvas_;
};

// The slot colours: the body colour replaces black, the light colour
// replaces light grey in the playing pictures.
QRgb slotBodyColour(InstrumentSlot slot);
QRgb slotLightColour(InstrumentSlot slot);

}  // namespace tavimbo
