#include "app/MainDialog.h"

#include "app/AboutDialog.h"
#include "app/AppMessages.h"
#include "app/AppResources.h"
#include "app/DeviceMenu.h"
#include "app/DialogUnits.h"
#include "app/HelpWindow.h"
#include "app/InstrumentDialog.h"
#include "app/SelectChannelDialog.h"
#include "app/Session.h"
#include "app/ViewManager.h"
#include "app/WaveExport.h"
#include "audio/PitchTracker.h"
#include "audio/SineSynth.h"
#include "host/PluginHost.h"
#include "midi/General.h"
#include "midi/PerformanceFile.h"
#include "model/MessageSeam.h"
#include "model/PlayEngine.h"
#include "model/ReplayTimers.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QShortcut>
#include <utility>
#include <vector>

namespace tavimbo {

namespace {
constexpr int kElapsedTimerMs = 1000;
// A dialog shown but never painted (a hidden desktop) finishes its waiting
// instrument all the same, this long after the show.
constexpr int kFirstPaintGraceMs = 250;
}  // namespace

MainDialog::MainDialog(Session& session, QWidget* parent, FirstInstrument first)
    : QDialog(parent), session_(session), deferFirstInstrument_(first == FirstInstrument::AfterFirstPaint)
{
    session_.setNoticeTarget(this);
    setWindowTitle(QStringLiteral("Tavimbo"));
    setFont(dialogFont());
    const DialogUnits du = DialogUnits::forFont(font());

    add_ = new QPushButton(QStringLiteral("追加"), this);
    add_->setGeometry(du.rect(7, 7, 61, 32));
    source_ = new QComboBox(this);
    start_ = new QPushButton(QStringLiteral("開始"), this);
    start_->setGeometry(du.rect(7, 75, 61, 32));
    speed_ = new QComboBox(this);
    snap_ = new QPushButton(QStringLiteral("スナップ"), this);
    snap_->setCheckable(true);
    snap_->setGeometry(du.rect(7, 136, 61, 12));
    elapsed_ = new QLineEdit(this);
    elapsed_->setReadOnly(true);
    elapsed_->setFocusPolicy(Qt::NoFocus);
    elapsed_->setGeometry(du.rect(7, 160, 61, 12));
    helpButton_ = new QPushButton(QStringLiteral("ヘルプ"), this);
    helpButton_->setGeometry(du.rect(7, 181, 61, 32));
    exit_ = new QPushButton(QStringLiteral("終了"), this);
    exit_->setGeometry(du.rect(7, 219, 62, 34));
    exit_->setDefault(true);
    setFixedSize(du.x(75), du.y(260));

    // The About item sits in the window's context menu (the title-bar menu
    // belongs to the window manager), below the low-latency switch.
    lowLatency_ = new QAction(QStringLiteral("低遅延モード(&L)"), this);
    lowLatency_->setObjectName(QStringLiteral("lowLatency"));
    lowLatency_->setCheckable(true);
    connect(lowLatency_, &QAction::triggered, this, [this](bool on) {
        latencyMode_ = on ? LatencyMode::Low : LatencyMode::Standard;
        if (latencyModeChosen)
            latencyModeChosen(latencyMode_);
    });
    // The output device comes first: below it the latency mode, then About.
    deviceMenu_ = new DeviceMenu(this);
    deviceMenu_->chosen = [this](const std::string& label) {
        if (audioDeviceChosen)
            audioDeviceChosen(label);
    };
    addAction(deviceMenu_->menuAction());
    addAction(lowLatency_);
    auto* separator = new QAction(this);
    separator->setSeparator(true);
    auto* about = new QAction(QStringLiteral("Tavimbo のﾊﾞｰｼﾞｮﾝ情報(&A)..."), this);
    about->setObjectName(QStringLiteral("about"));
    connect(about, &QAction::triggered, this, &MainDialog::openAbout);
    addAction(separator);
    addAction(about);
    setContextMenuPolicy(Qt::ActionsContextMenu);
    setWindowIcon(appIcon());
    currentDirectory_ = QDir::currentPath();
    for (const char* item : {"正弦波", "猫声波", "鳩声波"})
        source_->addItem(QString::fromUtf8(item));
    source_->setCurrentIndex(0);
    source_->setGeometry(du.x(7), du.y(52), du.x(61), source_->sizeHint().height());
    if (!deferFirstInstrument_)
        makeVoiceTracker();
    running_ = false;
    count_ = 0;
    addInstrument();
    for (const char* item : {"倍速", "等速", "1/2倍速"})
        speed_->addItem(QString::fromUtf8(item));
    speed_->setCurrentIndex(1);
    speed_->setGeometry(du.x(7), du.y(115), du.x(61), speed_->sizeHint().height());
    session_.model().setSnapEnabled(true);
    snap_->setChecked(true);

    replay_ = std::make_unique<ReplayTimers>(session_.engine(), session_.scheduler(), [this] { return running_; });
    saveRequest = [this](InstrumentSlot slot) { savePerformanceOf(slot); };
    loadRequest = [this](InstrumentSlot slot) { loadPerformanceInto(slot); };
    exportRequest = [this](InstrumentSlot slot) { exportPerformanceOf(slot); };
    elapsedTimer_.setInterval(kElapsedTimerMs);
    connect(&elapsedTimer_, &QTimer::timeout, this, &MainDialog::elapsedTick);
    connect(add_, &QPushButton::clicked, this, &MainDialog::addInstrument);
    connect(start_, &QPushButton::clicked, this, &MainDialog::startClicked);
    connect(snap_, &QPushButton::toggled, this, [this](bool on) { session_.model().setSnapEnabled(on); });
    connect(helpButton_, &QPushButton::clicked, this, &MainDialog::openHelp);
    // F1 opens the help from any window of the program.
    new QShortcut(QKeySequence::HelpContents, this, this, &MainDialog::openHelp, Qt::ApplicationShortcut);
    connect(exit_, &QPushButton::clicked, this, &QDialog::accept);
    firstPaintGrace_.setSingleShot(true);
    firstPaintGrace_.setInterval(kFirstPaintGraceMs);
    connect(&firstPaintGrace_, &QTimer::timeout, this, &MainDialog::finishWaitingInstrument);
}

MainDialog::~MainDialog()
{
    releaseAll();
}

void MainDialog::releaseAll()
{
    firstPaintGrace_.stop();
    waiting_ = -1;
    // Nothing that plays may outlive what it uses: stop first.
    if (running_)
        stop();
    elapsedTimer_.stop();
    replay_.reset();  // no tick may reach a window that is going
    for (InstrumentDialog* w : instruments_)
        if (w)
            w->setViewManager(nullptr);
    views_.reset();
    for (InstrumentDialog*& w : instruments_) {
        delete w;
        w = nullptr;
    }
    count_ = 0;
    // Everything has stopped: nothing is left to hear the devices.
    session_.setNoticeTarget(nullptr);
    delete help_;
    help_ = nullptr;
}

void MainDialog::savePerformanceOf(InstrumentSlot slot)
{
    finishWaitingInstrument();
    if (InstrumentDialog* w = instrument(slot); w && savePerformance(w->recordBuffer()))
        unsaved_.markSaved(slot, w->recordBuffer());
}

bool MainDialog::hasUnsavedTake(InstrumentSlot slot) const
{
    InstrumentDialog* w = instrument(slot);
    return w && unsaved_.isUnsaved(slot, w->recordBuffer());
}

bool MainDialog::mayQuit()
{
    std::vector<InstrumentSlot> unsaved;
    for (InstrumentSlot slot = 0; slot < kMaxInstruments; ++slot)
        if (hasUnsavedTake(slot))
            unsaved.push_back(slot);
    if (unsaved.empty())
        return true;
    switch (askQuestion(UnsavedTakes::quitQuestion(unsaved))) {
    case Answer::No:
        return true;
    case Answer::Cancel:
        return false;
    case Answer::Yes:
        break;
    }
    // A save that is cancelled or fails keeps the program open.
    for (const InstrumentSlot slot : unsaved) {
        savePerformanceOf(slot);
        if (hasUnsavedTake(slot))
            return false;
    }
    return true;
}

void MainDialog::exportPerformanceOf(InstrumentSlot slot)
{
    finishWaitingInstrument();
    InstrumentDialog* w = instrument(slot);
    if (!w || running_)
        return;
    if (w->recordBuffer().isEmpty()) {
        showMessage("演奏データが記録されていません。");
        return;
    }
    const auto path = General::askSavePath("wav", soundFileFilter());
    if (!path)
        return;
    ExportSettings settings;
    settings.source = outputModeForChoice(source_->currentIndex());
    settings.speed = replaySpeedForChoice(speed_->currentIndex());
    settings.latency = latencyMode_;
    settings.pluginPath = pluginFilePath(currentDirectory_.toStdString());
    settings.standardBody = w->isStandardBody();
    settings = withInstrumentOf(session_.model(), slot, settings);
    // Shown once an export is seen to take longer than half a second.
    QProgressDialog progress(QStringLiteral("音声ファイルに書き出しています..."), QStringLiteral("キャンセル"), 0, 1000,
                             this);
    progress.setWindowTitle(QStringLiteral("Tavimbo"));
    progress.setWindowModality(Qt::ApplicationModal);
    progress.setMinimumDuration(500);
    progress.setAutoReset(false);
    exportPerformance(w->recordBuffer(), settings, *path, [&progress](std::int64_t done, std::int64_t total) {
        progress.setValue(static_cast<int>(1000 * done / std::max<std::int64_t>(total, 1)));
        return !progress.wasCanceled();
    });
}

void MainDialog::loadPerformanceInto(InstrumentSlot slot)
{
    loadInto(slot, nullptr);
}

bool MainDialog::openFileInto(InstrumentSlot slot, const std::string& path)
{
    return loadInto(slot, &path);
}

bool MainDialog::loadInto(InstrumentSlot slot, const std::string* path)
{
    finishWaitingInstrument();
    InstrumentDialog* w = instrument(slot);
    if (!w)
        return false;
    // A replay of this slot must not read the entries being rewritten.
    if (replay_)
        replay_->cancel(slot);
    const auto chooseChannel = [this] { return SelectChannelDialog::choose(this); };
    MidiReadState* const reader = &session_.midiReader();
    const bool read = path ? readPerformanceOrMidi(session_.model(), slot, *path, w->recordBuffer(), chooseChannel, reader)
                           : openPerformanceOrMidi(session_.model(), slot, w->recordBuffer(), chooseChannel, reader);
    if (read)
        unsaved_.markSaved(slot, w->recordBuffer());
    // An import puts the hands back at rest.
    if (views_)
        views_->redrawCanvas(slot);
    w->update();
    return read;
}

InstrumentDialog* MainDialog::instrument(InstrumentSlot slot) const
{
    return slot >= 0 && slot < kMaxInstruments ? instruments_[static_cast<std::size_t>(slot)] : nullptr;
}

void MainDialog::addInstrument()
{
    // The plug-ins load in slot order, and so do their messages.
    finishWaitingInstrument();
    if (count_ >= kMaxInstruments)
        return;
    const InstrumentSlot slot = count_;
    auto* w = new InstrumentDialog(slot, this, session_.model(), session_.engine());
    instruments_[static_cast<std::size_t>(slot)] = w;
    if (!views_)
        views_ = std::make_unique<ViewManager>(w->view(), InstrumentDialog::viewPlacement(), w->viewCallbacks(),
                                               kStandardBodyPictures, session_.model());
    else
        views_->registerSlot(w->view(), InstrumentDialog::viewPlacement(), slot, w->viewCallbacks());
    w->setViewManager(views_.get());
    // Save and load are served from the event loop, once the button's click
    // is over; the export at once.
    connect(
        w, &InstrumentDialog::saveRequested, this,
        [this](InstrumentSlot s) {
            if (saveRequest)
                saveRequest(s);
        },
        Qt::QueuedConnection);
    connect(
        w, &InstrumentDialog::loadRequested, this,
        [this](InstrumentSlot s) {
            if (loadRequest)
                loadRequest(s);
        },
        Qt::QueuedConnection);
    connect(w, &InstrumentDialog::exportRequested, this, [this](InstrumentSlot s) {
        if (exportRequest)
            exportRequest(s);
    });
    w->setPreciseVoiceChecked(voiceTrackerKind() == VoiceTrackerKind::Precise);
    connect(w, &InstrumentDialog::preciseVoiceChosen, this, [this](bool on) {
        const VoiceTrackerKind kind = on ? VoiceTrackerKind::Precise : VoiceTrackerKind::Standard;
        setVoiceTracker(kind);
        if (voiceTrackerChosen)
            voiceTrackerChosen(kind);
    });
    w->place();
    const bool wait = std::exchange(deferFirstInstrument_, false);
    if (!wait)
        w->show();
    session_.synth().addInstrument(kDefaultRange);
    if (wait)
        waiting_ = slot;
    else
        loadPluginOf(slot);
    count_ += 1;
}

void MainDialog::loadPluginOf(InstrumentSlot slot)
{
    // A plug-in that fails to load has said so; the instrument plays all the
    // same through the built-in synthesizer.
    PluginHost& host = session_.host();
    if (host.loadPlugin(slot, pluginFilePath(currentDirectory_.toStdString()))) {
        host.resumePlugin(slot);
        host.setProgram(slot, pluginProgramFor(OutputMode::CatVoice));
    }
}

void MainDialog::makeVoiceTracker()
{
    session_.makeVoiceTracker([this](double note, double levelDb) { postVoiceReport(note, levelDb); });
}

void MainDialog::setVoiceTracker(VoiceTrackerKind kind)
{
    for (InstrumentDialog* w : instruments_)
        if (w)
            w->setPreciseVoiceChecked(kind == VoiceTrackerKind::Precise);
    if (kind == session_.voiceTrackerKind())
        return;
    const bool listening = voiceTracker() && voiceTracker()->isRunning();
    const bool made = voiceTracker() != nullptr;
    session_.setVoiceTrackerKind(kind);
    // The hand of the microphone slot is moved by the new one from its
    // first report; a tracker made at start-up is made again now.
    if (made)
        makeVoiceTracker();
    if (listening)
        voiceTracker()->start();
}

VoiceTrackerKind MainDialog::voiceTrackerKind() const
{
    return session_.voiceTrackerKind();
}

void MainDialog::finishWaitingInstrument()
{
    const InstrumentSlot slot = std::exchange(waiting_, -1);
    if (slot < 0)
        return;
    firstPaintGrace_.stop();
    InstrumentDialog* w = instrument(slot);
    // Shown after this window, it is not to take the keyboard from it, as
    // it does not when shown first.
    const bool mainActive = isVisible() && isActiveWindow();
    w->setAttribute(Qt::WA_ShowWithoutActivating);
    w->show();
    w->setAttribute(Qt::WA_ShowWithoutActivating, false);
    if (mainActive)
        activateWindow();  // where the platform activates a shown window all the same
    loadPluginOf(slot);
}

void MainDialog::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    if (isInstrumentWaiting() && !firstPaintGrace_.isActive())
        firstPaintGrace_.start();
}

void MainDialog::paintEvent(QPaintEvent* e)
{
    QDialog::paintEvent(e);
    // The main window is on screen: the first instrument follows once this
    // paint is done.
    if (isInstrumentWaiting())
        QTimer::singleShot(0, this, &MainDialog::finishWaitingInstrument);
}

void MainDialog::startClicked()
{
    if (running_)
        stop();
    else
        start();
}

void MainDialog::start()
{
    finishWaitingInstrument();
    if (running_)
        return;
    InstrumentSlot micSlot = -1;
    for (int k = 0; k < count_; ++k) {
        const InstrumentDialog* w = instruments_[static_cast<std::size_t>(k)];
        if (w->isRecordMode() && w->isMicInputTicked()) {
            if (micSlot != -1) {
                showMessage("複数のクェニロ・ダイアログでマイク入力が選択されています。");
                return;
            }
            micSlot = k;
        }
    }
    InstrumentModel& model = session_.model();
    model.setMicSlot(micSlot);
    micWindow_.store(instrument(micSlot), std::memory_order_release);
    elapsedSeconds_ = 0;
    elapsedTimer_.start();
    // Without a microphone the device has said so; the instruments play all the same.
    if (micSlot != -1) {
        if (!voiceTracker())
            makeVoiceTracker();
        voiceTracker()->start();
    }
    const OutputMode mode = outputModeForChoice(source_->currentIndex());
    for (QWidget* c : {static_cast<QWidget*>(add_), static_cast<QWidget*>(exit_), static_cast<QWidget*>(source_),
                       static_cast<QWidget*>(speed_)})
        c->setEnabled(false);
    running_ = true;
    const std::int32_t t = session_.engine().now();
    for (int k = 0; k < count_; ++k) {
        InstrumentDialog* w = instruments_[static_cast<std::size_t>(k)];
        model.setOutputMode(mode);
        w->recordBuffer().setLastEntryTime(t);
        postAppMessage(w, msg::kStart);
        if (isPluginPath(mode))
            session_.host().setProgram(k, pluginProgramFor(mode));
        // A tick still pending from the last run ends here too: in a run that
        // records it would replay the new recording while it is made.
        if (!w->isRecordMode())
            replay_->start(k, replaySpeedForChoice(speed_->currentIndex()));
        else
            replay_->cancel(k);
    }
    // Both paths are stopped here: the chosen latency counts from this start.
    session_.synth().setLatencyMode(latencyMode_);
    session_.host().setLatencyMode(latencyMode_);
    session_.soundPath(mode).start();
    start_->setText(QStringLiteral("停止"));
}

void MainDialog::stop()
{
    if (!running_)
        return;
    elapsedTimer_.stop();
    if (session_.model().micSlot() != -1)
        voiceTracker()->stop();
    session_.model().setMicSlot(-1);
    micWindow_.store(nullptr, std::memory_order_release);
    start_->setText(QStringLiteral("開始"));
    for (int k = 0; k < count_; ++k)
        postAppMessage(instruments_[static_cast<std::size_t>(k)], msg::kStop);
    session_.chosenSoundPath().stop();
    running_ = false;
    for (QWidget* c : {static_cast<QWidget*>(add_), static_cast<QWidget*>(exit_), static_cast<QWidget*>(source_),
                       static_cast<QWidget*>(speed_)})
        c->setEnabled(true);
}

void MainDialog::elapsedTick()
{
    elapsedSeconds_ += 1;
    elapsed_->setText(QString::asprintf("%02d:%02d", elapsedSeconds_ / 60, elapsedSeconds_ % 60));
}

void MainDialog::postVoiceReport(double noteNumber, double levelDb)
{
    // The window of the microphone slot, set and cleared on the UI thread
    // with the slot; null while no slot listens.
    QObject* window = micWindow_.load(std::memory_order_acquire);
    if (!window)
        return;
    const VoiceReport r = voiceReportFor(noteNumber, levelDb);
    postAppMessage(window, msg::kVoiceReport, r.pitchIndex, r.cents);
}

void MainDialog::openAbout()
{
    finishWaitingInstrument();
    AboutDialog about(this);
    about.exec();
}

void MainDialog::setLatencyMode(LatencyMode mode)
{
    latencyMode_ = mode;
    lowLatency_->setChecked(mode == LatencyMode::Low);
}

void MainDialog::openHelp()
{
    finishWaitingInstrument();
    if (!help_)
        help_ = new HelpWindow(this);
    const QString page = HelpWindow::findIndexPage();
    if (page.isEmpty() || !help_->open(page)) {
        showMessage("ヘルプ (help/index.htm) が見つかりません。");
        return;
    }
    help_->show();
    help_->raise();
}

void MainDialog::done(int result)
{
    // The instruments stop first, as "終了" would be unavailable while
    // running; what they recorded is then asked about.
    if (running_)
        stop();
    if (!mayQuit())
        return;
    QDialog::done(result);
}

void MainDialog::postNotice(int message, WaveHeader* header)
{
    postDeviceNotice(this, message, header);
}

void MainDialog::postLevel(const std::atomic<double>* levelDb)
{
    // Nothing here acts on the level; it is posted as the streams announce it.
    postLevelNotice(this, levelDb->load(std::memory_order_relaxed));
}

SineSynth* MainDialog::sineSynth() const
{
    return &session_.synth();
}

PluginHost* MainDialog::pluginHost() const
{
    return &session_.host();
}

VoiceTracker* MainDialog::voiceTracker() const
{
    return session_.voiceTracker();
}

PitchTracker* MainDialog::pitchTracker() const
{
    return session_.pitchTracker();
}

bool MainDialog::event(QEvent* e)
{
    if (e->type() >= QEvent::User) {
        const int message = AppMessageEvent::messageOf(e);
        const auto* m = static_cast<const AppMessageEvent*>(e);
        switch (message) {
        case msg::kWaveOutDone:
            session_.chosenSoundPath().onBufferDone(deviceNoticeHeader(*m));
            return true;
        case msg::kWaveInData:
            // Only while the microphone slot listens: the buffers a stop
            // handed back are not queued again.
            if (VoiceTracker* tracker = voiceTracker(); tracker && tracker->isRunning())
                tracker->onBufferFull(deviceNoticeHeader(*m));
            return true;
        default:
            break;
        }
    }
    return QDialog::event(e);
}

}  // namespace tavimbo
