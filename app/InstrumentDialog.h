#pragma once

#include "app/ViewManager.h"
#include "model/PlayEngine.h"
#include "model/RecordBuffer.h"

#include <QDialog>
#include <QRect>
#include <functional>
#include <memory>

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollBar;

namespace tavimbo {

class InstrumentView;
class TakeWindow;
enum class KnobKind;

// The window of one instrument: its view, the mode, body, size, angle,
// guide, vibrato and microphone controls, the pitch, cent and volume
// displays, save and load. It receives the application messages that start
// and stop it and carry settings, keys and voice reports. UI thread.
class InstrumentDialog : public QDialog, public InstrumentWindowPort {
    Q_OBJECT
public:
    // Plays slot of m through engine; both outlive the window.
    InstrumentDialog(InstrumentSlot slot, QWidget* owner, InstrumentModel& m, PlayEngine& engine);
    ~InstrumentDialog() override;

    InstrumentSlot slot() const { return slot_; }
    InstrumentView* view() const { return view_; }
    void setViewManager(ViewManager* manager) { views_ = manager; }
    ViewManager* viewManager() const { return views_; }
    // The view's callbacks for this window: the play update, the snap and the
    // three knobs.
    ViewManager::Callbacks viewCallbacks();

    // The view's rectangle in every instrument window.
    static QRect viewPlacement() { return QRect(10, 130, 383, 200); }

    // Position and size on the desktop: the four windows tile the work area.
    static QRect placementFor(InstrumentSlot slot, const QRect& workArea, double sizeFactor);
    void place();
    // Where place() reads the work area (the primary screen unless replaced).
    static void setWorkAreaSource(std::function<QRect()> source);

    // Opens a knob's settings dialog; replaceable (tests).
    std::function<void(KnobKind)> openKnob;

    double sizeFactor() const { return sizeFactor_; }
    int lowestNote() const { return lowestNote_; }
    int noteCount() const { return noteCount_; }

    // Controls, for the main dialog and tests.
    QPushButton* recordButton() const { return record_; }
    QPushButton* playButton() const { return play_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* loadButton() const { return load_; }
    QPushButton* micButton() const { return mic_; }
    QPushButton* guideButton() const { return guide_; }
    QPushButton* vibratoButton() const { return vibrato_; }
    QScrollBar* angleBar() const { return angle_; }
    QComboBox* sizeCombo() const { return size_; }
    QComboBox* bodyCombo() const { return body_; }
    QLineEdit* pitchDisplay() const { return pitch_; }
    QLineEdit* centDisplay() const { return cents_; }
    QLineEdit* volumeDisplay() const { return volumeDisplay_; }
    // The context menu's "音声ファイルに書き出し..." item: asks the owner to
    // export the recording (exportRequested); unavailable while started.
    QAction* exportAction() const { return export_; }
    // The context menu's "演奏を表示..." item: opens (or raises) the window
    // that draws this instrument's take; available at any time.
    QAction* showTakeAction() const { return showTake_; }
    void showTake();
    // The take window, once opened.
    TakeWindow* takeWindow() const { return take_; }
    // The context menu's checkable "高精度の音程検出" item: the precise voice
    // tracker for the program (preciseVoiceChosen on the user's click; the
    // owner ticks it in every window).
    QAction* preciseVoiceAction() const { return preciseVoice_; }
    void setPreciseVoiceChecked(bool on);

    // InstrumentWindowPort
    bool isMicInputTicked() const override;
    bool isRecordMode() const override { return recordMode_; }
    bool isStarted() const override { return started_; }
    bool isStandardBody() const override;
    void showNote(const std::string& noteName, int cents) override;
    void showVolume(int value) override;
    void redrawCanvas() override;
    void repaintWindow() override;
    void setStarted(bool started) override;
    void setModeControlsEnabled(bool enabled) override;
    void setMicInputEnabled(bool enabled) override;
    void switchToPlayMode() override;
    RecordBuffer& recordBuffer() override { return *buffer_; }

signals:
    // The save and load buttons (load has switched the window to play by
    // the time the request is served) and the export item.
    void saveRequested(InstrumentSlot slot);
    void loadRequested(InstrumentSlot slot);
    void exportRequested(InstrumentSlot slot);
    void preciseVoiceChosen(bool on);

public slots:
    // The window lives until the program ends: Escape, Enter and the window
    // manager's close leave it open.
    void accept() override {}
    void reject() override {}

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void handleMessage(int message, std::intptr_t wParam, std::intptr_t lParam);
    void recordClicked();
    void playClicked();
    void saveClicked();
    void loadClicked();
    void guideToggled(bool on);
    void sizeChanged(int index);
    void bodyChanged(int index);
    void angleChanged(int position);

    InstrumentSlot slot_;
    InstrumentModel& model_;
    PlayEngine& engine_;
    ViewManager* views_ = nullptr;

    int lowestNote_ = 57;
    int noteCount_ = 37;
    double sizeFactor_ = 1.0;
    bool recordMode_ = true;
    bool started_ = false;
    std::unique_ptr<RecordBuffer> buffer_;

    InstrumentView* view_ = nullptr;
    QPushButton* record_ = nullptr;
    QPushButton* play_ = nullptr;
    QScrollBar* angle_ = nullptr;
    QLineEdit* pitch_ = nullptr;
    QLineEdit* cents_ = nullptr;
    QLineEdit* volumeDisplay_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* load_ = nullptr;
    QPushButton* mic_ = nullptr;
    QPushButton* guide_ = nullptr;
    QComboBox* size_ = nullptr;
    QComboBox* body_ = nullptr;
    QPushButton* vibrato_ = nullptr;
    QAction* export_ = nullptr;
    QAction* showTake_ = nullptr;
    TakeWindow* take_ = nullptr;
    QAction* preciseVoice_ = nullptr;
};

}  // namespace tavimbo
