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

// Owns the body pictures and the off-screen canvas of every instrument,
// draws each slot's canvas and turns presses and drags on the views into
// pitch-hand positions. UI thread only.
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
    // slots. placement is the view's rectangle in its window.
    ViewManager(InstrumentView* view, QRect placement, Callbacks callbacks, const BodyPictureIds& ids,
                InstrumentModel& m = model());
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

    // Readers (the windows and tests).
    const QImage& surface(InstrumentSlot slot) const { return slots_[index(slot)].surface; }
    const QImage& picture(InstrumentSlot slot, int angleIndex, bool playing) const;
    int angleIndex(InstrumentSlot slot) const { return slots_[index(slot)].angle; }
    double scale(InstrumentSlot slot) const { return slots_[index(slot)].scale; }
    bool isPressed(InstrumentSlot slot) const { return slots_[index(slot)].pressed; }
    bool isPlaying(InstrumentSlot slot) const { return slots_[index(slot)].playing; }
    int guideCount(InstrumentSlot slot) const { return slots_[index(slot)].guideCount; }
    InstrumentView* view(InstrumentSlot slot) const { return slots_[index(slot)].view; }

    static constexpr int kMaxGuideMarks = 255;

private:
    struct Slot {
        InstrumentView* view = nullptr;
        int width = canvas::kWidth;
        int height = canvas::kHeight;
        QImage surface;
        double scale = 1.0;
        int angle = 0;
        bool playing = false;
        bool showVolumeHand = false;
        bool pressed = false;
        BodyPictureIds pictureIds{};
        // [angle index][normal, playing], recoloured for the slot; each
        // made on first use (an empty image until then).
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

    InstrumentModel& model_;
    std::array<Slot, kMaxInstruments> slots_;
    int registered_ = 0;
    int guideLowest_ = 57;
};

// The slot colours: the body colour replaces black, the light colour
// replaces light grey in the playing pictures.
QRgb slotBodyColour(InstrumentSlot slot);
QRgb slotLightColour(InstrumentSlot slot);

}  // namespace tavimbo
