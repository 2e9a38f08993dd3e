#pragma once

#include "app/TakePicture.h"
#include "model/PlayEngine.h"

#include <QImage>
#include <QWidget>
#include <cstdint>
#include <vector>

class QPushButton;
class QTimer;

namespace tavimbo {

// The picture of one instrument's take, kept up to date: it grows while the
// instrument records, a cursor runs along while it replays (the view turns
// a page to keep it in sight), the wheel zooms in time around the mouse and
// a drag scrolls. The voice's readings, when the instrument plays by voice,
// are dots over the same grid. It draws from a copy of the recording that
// refresh() brings up to date on the UI thread; it never holds up playing.
// UI thread.
class TakeView : public QWidget {
    Q_OBJECT
public:
    // The instrument, its model and the engine outlive the view.
    TakeView(InstrumentSlot slot, InstrumentWindowPort& instrument, InstrumentModel& m, PlayEngine& engine,
             QWidget* parent = nullptr);

    // Copies what the recording gained or changed, finds the replay's place
    // or the recording's now on the engine's clock, and repaints when what
    // the view shows changed. The view's timer calls it while it is shown
    // (every 16 ms while the instrument plays, every 250 ms else).
    void refresh();
    // A voice report of the instrument (a pitch index with cents, or -1
    // for silence), drawn at the take's time of its arrival while the
    // instrument plays. A new start clears the dots.
    void addVoiceReport(int pitchIndex, int cents);

    const TakeCurve& curve() const { return curve_; }
    const TakeFrame& frame() const { return frame_; }
    void setFrame(const TakeFrame& frame);
    // Where the replay is in the take (ms), or -1 while it does not replay.
    double cursorMs() const { return cursorMs_; }
    // How far the recording has come (ms), or -1 while it does not record.
    double recordingMs() const { return recordingMs_; }
    const std::vector<VoiceReading>& voiceReadings() const { return voice_; }
    TakeLayout layout() const;
    // What the view shows now, cursor included.
    QImage picture() const;
    // The whole take as a picture file shows it, with the voice's dots.
    QImage wholePicture() const;

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    // Brings the copy of the recording up to date; true when it changed.
    bool copyRecording();
    // The take's time now: the replay's place or the recording's now, or
    // -1 while the instrument does not play.
    void findPlace();
    // Turns a page when ms has left the grid (not while dragging).
    void keepInSight(double ms);
    TakeScene scene(bool withCursor) const;
    double holdUntil() const;
    void render();

    InstrumentSlot slot_;
    InstrumentWindowPort& instrument_;
    InstrumentModel& model_;
    PlayEngine& engine_;

    std::vector<PerformanceRecord> copy_;  // the recording as last seen
    TakeCurve curve_;
    TakeFrame frame_;
    std::vector<VoiceReading> voice_;

    bool playing_ = false;
    double cursorMs_ = -1.0;
    double recordingMs_ = -1.0;
    std::int32_t replayPosition_ = -1;  // as last seen
    std::int32_t positionSeenAt_ = 0;   // engine clock ms when it was seen

    bool dragging_ = false;
    int dragX_ = 0;
    TakeFrame dragFrame_;

    QImage rendered_;  // everything but the cursor
    bool stale_ = true;
    QTimer* timer_;
};

// The window of an instrument's take: the view and 「画像として保存...」,
// which writes the whole take's picture as a PNG file by the export's file
// rules. Opened from the instrument window's context menu, kept until the
// instrument window goes. UI thread.
class TakeWindow : public QWidget {
    Q_OBJECT
public:
    TakeWindow(InstrumentSlot slot, InstrumentWindowPort& instrument, InstrumentModel& m, PlayEngine& engine,
               QWidget* parent = nullptr);

    TakeView* view() const { return view_; }
    QPushButton* saveButton() const { return save_; }
    // Asks for a path and writes the picture there; says why when it cannot.
    void saveImage();

private:
    TakeView* view_;
    QPushButton* save_;
};

}  // namespace tavimbo
