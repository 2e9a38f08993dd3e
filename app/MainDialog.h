#pragma once

#include "audio/LatencyMode.h"
#include "audio/NoticeTarget.h"
#include "audio/VoiceTracker.h"
#include "app/UnsavedTakes.h"
#include "model/InstrumentModel.h"

#include <QDialog>
#include <QString>
#include <QTimer>
#include <array>
#include <atomic>
#include <functional>
#include <memory>

class QAction;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace tavimbo {

class DeviceMenu;

class InstrumentDialog;
class ViewManager;
class HelpWindow;
class PitchTracker;
class SineSynth;
class PluginHost;
class ReplayTimers;
class Session;

// The launcher column: adds up to four instruments, starts and stops them all
// together, chooses the sound source and the replay speed, switches snapping,
// shows the elapsed time and opens the help. Plays through the session it
// is handed (which outlives it) and owns the windows. UI thread, except
// postNotice, postLevel and postVoiceReport.
class MainDialog : public QDialog, public NoticeTarget {
    Q_OBJECT
public:
    // When the first instrument's window is shown and its plug-in (the
    // library and its samples) read: at once, within the construction, or
    // after this dialog has first been painted, so that the main window is
    // on screen first (the program's start); the instrument window then
    // appears, without taking the activation from this one, and its plug-in
    // loads. What waits is done before anything that uses the plug-ins or
    // may show a message of its own, so the loader's messages keep their
    // order either way. With AfterFirstPaint the pitch tracker too (its
    // device and its analysis tables) is made only when a start first
    // listens to the microphone.
    enum class FirstInstrument { AtOnce, AfterFirstPaint };

    explicit MainDialog(Session& session, QWidget* parent = nullptr,
                        FirstInstrument first = FirstInstrument::AtOnce);
    ~MainDialog() override;

    void addInstrument();
    // Shows the window of the instrument that waits for the first paint and
    // loads its plug-in; nothing when none waits.
    void finishWaitingInstrument();
    bool isInstrumentWaiting() const { return waiting_ >= 0; }
    void start();
    void stop();
    bool isRunning() const { return running_; }
    int instrumentCount() const { return count_; }
    InstrumentDialog* instrument(InstrumentSlot slot) const;
    ViewManager* viewManager() const { return views_.get(); }
    Session& session() const { return session_; }
    SineSynth* sineSynth() const;
    // One tick of the elapsed-time timer (every second while running).
    void elapsedTick();
    void openAbout();
    void openHelp();
    // The latency mode the next start plays in (the running streams keep
    // theirs). setLatencyMode also ticks the context menu's "低遅延モード"
    // item; only the user's choice there is reported to latencyModeChosen.
    void setLatencyMode(LatencyMode mode);
    LatencyMode latencyMode() const { return latencyMode_; }
    std::function<void(LatencyMode)> latencyModeChosen;
    QAction* lowLatencyAction() const { return lowLatency_; }
    // The 出力デバイス submenu: a choice there is preferred from the next
    // start on (output and microphone) and reported to audioDeviceChosen.
    DeviceMenu* deviceMenu() const { return deviceMenu_; }
    std::function<void(const std::string&)> audioDeviceChosen;
    HelpWindow* helpWindow() const { return help_; }
    PluginHost* pluginHost() const;
    // Null until it is made (see FirstInstrument); pitchTracker is null too
    // while the precise tracker listens.
    VoiceTracker* voiceTracker() const;
    PitchTracker* pitchTracker() const;
    // The voice tracker the next start listens with (the one listening now
    // makes way for it at once, and the new one listens on). Ticks the
    // instrument windows' "高精度の音程検出" item; only the user's choice
    // there is reported to voiceTrackerChosen.
    void setVoiceTracker(VoiceTrackerKind kind);
    VoiceTrackerKind voiceTrackerKind() const;
    std::function<void(VoiceTrackerKind)> voiceTrackerChosen;
    ReplayTimers* replayTimers() const { return replay_.get(); }
    // The voice input's report of a sung note (MIDI numbering with a
    // fraction) and its level: posted to the microphone slot's window, while
    // one listens. Called on the voice tracker's worker thread; only posts.
    void postVoiceReport(double noteNumber, double levelDb);
    // Serving the instrument windows' save and load requests: the
    // performance file commands, replaceable by tests.
    std::function<void(InstrumentSlot)> saveRequest;
    std::function<void(InstrumentSlot)> loadRequest;
    void savePerformanceOf(InstrumentSlot slot);
    void loadPerformanceInto(InstrumentSlot slot);
    // Reads path into slot's recording as loadPerformanceInto reads the file
    // the player picks (a .mid file asks for its channel). True when read.
    bool openFileInto(InstrumentSlot slot, const std::string& path);
    // Whether a take of an instrument was never saved (see UnsavedTakes).
    bool hasUnsavedTake(InstrumentSlot slot) const;
    // Serving an instrument window's export request: asks for a wave file's
    // path and exports the slot's recording with the chosen sound source,
    // speed and latency mode, showing the progress of a long export.
    // Replaceable by tests.
    std::function<void(InstrumentSlot)> exportRequest;
    void exportPerformanceOf(InstrumentSlot slot);

    QPushButton* addButton() const { return add_; }
    QPushButton* startButton() const { return start_; }
    QPushButton* helpButton() const { return helpButton_; }
    QPushButton* exitButton() const { return exit_; }
    QComboBox* sourceCombo() const { return source_; }
    QComboBox* speedCombo() const { return speed_; }
    QPushButton* snapButton() const { return snap_; }
    QLineEdit* elapsedDisplay() const { return elapsed_; }

    // The sound device's notifier thread: a finished output buffer.
    void postNotice(int message, WaveHeader* header) override;
    // The plug-in stream's level thread: the level of its last pass.
    void postLevel(const std::atomic<double>* levelDb) override;

public slots:
    // Every way out (終了, Escape, Enter, the window's close button) comes
    // here: the instruments stop, and a take that was never saved is asked
    // about first (はい saves each, いいえ quits, キャンセル stays).
    void done(int result) override;

protected:
    bool event(QEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    void startClicked();
    void releaseAll();
    bool mayQuit();
    bool loadInto(InstrumentSlot slot, const std::string* path);
    void loadPluginOf(InstrumentSlot slot);
    void makeVoiceTracker();

    QPushButton* add_ = nullptr;
    QComboBox* source_ = nullptr;
    QPushButton* start_ = nullptr;
    QComboBox* speed_ = nullptr;
    QPushButton* snap_ = nullptr;
    QLineEdit* elapsed_ = nullptr;
    QPushButton* helpButton_ = nullptr;
    QPushButton* exit_ = nullptr;
    QAction* lowLatency_ = nullptr;
    DeviceMenu* deviceMenu_ = nullptr;
    LatencyMode latencyMode_ = LatencyMode::Standard;

    Session& session_;
    QString currentDirectory_;
    // The microphone slot's window while playing with voice input, else null;
    // the tracker's worker reads it.
    std::atomic<QObject*> micWindow_{nullptr};
    std::unique_ptr<ViewManager> views_;
    std::array<InstrumentDialog*, kMaxInstruments> instruments_{};
    int count_ = 0;
    // The slot whose window and plug-in wait for the first paint, or -1.
    InstrumentSlot waiting_ = -1;
    bool deferFirstInstrument_ = false;
    QTimer firstPaintGrace_;
    bool running_ = false;
    int elapsedSeconds_ = 0;
    QTimer elapsedTimer_;
    HelpWindow* help_ = nullptr;
    std::unique_ptr<ReplayTimers> replay_;
    UnsavedTakes unsaved_;
};

}  // namespace tavimbo
