/*
 * Builds the window of one instrument and connects it to the play engine, the model and the view
 * manager. Signals from the controls change window state, the model or the view directly, while
 * posted application messages arrive in event() and handleMessage() turns them into engine and
 * model calls for slot_. The engine is given the window as an InstrumentWindowPort, whose
 * overrides update the displays and enable or disable controls. isRecordMode() reports
 * recordMode_, not which button is checked. views_ is null until setViewManager() is called, so
 * code that uses it tests it first.
 */
#include "app/InstrumentDialog.h"

#include "app/AppMessages.h"
#include "app/DialogUnits.h"
#include "app/InputHook.h"
#include "app/InstrumentView.h"
#include "app/TakeWindow.h"
#include "app/KnobDialogs.h"
#include "model/MessageSeam.h"
#include "model/PitchTable.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>

namespace tavimbo {

namespace {

// Holds the replacement for the screen's work area, shared by all instrument windows. An empty
// function means that the primary screen is asked.
std::function<QRect()>& workAreaSource()
{
    static std::function<QRect()> source;
    return source;
}

// A replacement source wins over the screen. With no screen at all, a fixed 800 by 600 area keeps
// the placement arithmetic usable.
QRect primaryWorkArea()
{
    if (workAreaSource())
        return workAreaSource()();
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 800, 600);
}

// The window is the view plus a fixed border: 26 pixels wider, 170 higher.
constexpr int kExtraWidth = 26;
constexpr int kExtraHeight = 170;

// Makes a button owned by parent. Qt::TabFocus lets the Tab key reach it, but a mouse click leaves
// the focus where it was.
QPushButton* pushLike(QWidget* parent, const QString& text, QRect r, bool checkable)
{
    auto* b = new QPushButton(text, parent);
    b->setGeometry(r);
    b->setCheckable(checkable);
    b->setFocusPolicy(Qt::TabFocus);
    return b;
}

// A read-only field that cannot take the focus, so it only shows what the window writes into it.
QLineEdit* display(QWidget* parent, QRect r)
{
    auto* e = new QLineEdit(parent);
    e->setGeometry(r);
    e->setReadOnly(true);
    e->setFocusPolicy(Qt::NoFocus);
    return e;
}

// The items are read as UTF-8. Both callers pass an empty list and add their entries later in the
// constructor.
QComboBox* dropDown(QWidget* parent, QRect r, std::initializer_list<const char*> items)
{
    auto* c = new QComboBox(parent);
    for (const char* item : items)
        c->addItem(QString::fromUtf8(item));
    // The template's height includes the open list; the closed box keeps its own.
    c->setGeometry(r.x(), r.y(), r.width(), c->sizeHint().height());
    return c;
}

}  // namespace

// CustomizeWindowHint with only the title hint gives a title bar without the usual close button
// and system menu.
InstrumentDialog::InstrumentDialog(InstrumentSlot slot, QWidget* owner, InstrumentModel& m, PlayEngine& engine)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      slot_(slot), model_(m), engine_(engine)
{
    setWindowTitle(QStringLiteral("Quenilo"));
    setModal(false);
    setFont(dialogFont());
    // The units derive from the window's font, so this has to follow setFont(); taken earlier,
    // every rectangle below would be scaled for the wrong font.
    const DialogUnits du = DialogUnits::forFont(font());

    // Placed at viewPlacement() by the view manager it is registered with.
    view_ = new InstrumentView(this);
    record_ = pushLike(this, QStringLiteral("演奏記録"), du.rect(7, 31, 33, 21), true);
    play_ = pushLike(this, QStringLiteral("再生"), du.rect(81, 31, 27, 21), true);
    // Auto-exclusive buttons with the same parent form one group: checking either of these two
    // unchecks the other. The microphone, guide and vibrato buttons are checkable too but stay out
    // of the group, so they toggle independently.
    record_->setAutoExclusive(true);
    play_->setAutoExclusive(true);
    angle_ = new QScrollBar(Qt::Horizontal, this);
    angle_->setGeometry(du.rect(7, 61, 222, 14));
    pitch_ = display(this, du.rect(158, 42, 19, 12));
    cents_ = display(this, du.rect(181, 42, 20, 12));
    volumeDisplay_ = display(this, du.rect(204, 42, 20, 12));
    save_ = pushLike(this, QStringLiteral("保存"), du.rect(112, 31, 19, 21), false);
    load_ = pushLike(this, QStringLiteral("読込"), du.rect(135, 31, 19, 21), false);
    mic_ = pushLike(this, QStringLiteral("マイク入力"), du.rect(44, 31, 33, 21), true);
    guide_ = pushLike(this, QStringLiteral("ガイド"), du.rect(128, 7, 41, 20), true);
    size_ = dropDown(this, du.rect(7, 7, 41, 71), {});
    body_ = dropDown(this, du.rect(52, 7, 65, 71), {});
    vibrato_ = pushLike(this, QStringLiteral("自動ビブラート"), du.rect(172, 7, 53, 20), true);
    auto* pitchLabel = new QLabel(QStringLiteral("音高"), this);
    pitchLabel->setGeometry(du.rect(158, 32, 42, 9));
    auto* volumeLabel = new QLabel(QStringLiteral("音量"), this);
    volumeLabel->setGeometry(du.rect(204, 31, 20, 9));

    // The shared pitch table bounds the notes of the guide and the keys.
    lowestNote_ = nearest(kLowestFrequency).index;
    // Both end notes count, hence the 1 added: a lowest index of 57 and a highest of 93 give 37
    // notes.
    noteCount_ = nearest(kHighestFrequency).index - lowestNote_ + 1;
    size_->addItem(QStringLiteral("標準"));
    size_->addItem(QStringLiteral("大"));
    size_->setCurrentIndex(0);
    started_ = false;
    model_.setMinimumTimerPeriod(1);
    engine_.attachWindow(slot_, this);
    angle_->setRange(0, 360);
    angle_->setSingleStep(2);
    angle_->setPageStep(20);
    angle_->setValue(0);
    // The picture turns when the thumb is released, not while it is dragged.
    angle_->setTracking(false);
    recordMode_ = true;
    record_->setChecked(true);
    buffer_ = std::make_unique<RecordBuffer>();
    // Each instrument window asks for the hook, but one filter serves the application. The
    // destructor leaves it installed, because other windows may still need it.
    installInputHook();
    body_->addItem(QStringLiteral("クェニロ"));
    body_->addItem(QStringLiteral("ピポルン"));
    body_->setCurrentIndex(0);
    vibrato_->setChecked(true);

    openKnob = [this](KnobKind kind) { openKnobDialog(kind, model_, slot_, this); };

    // The window's context menu (right click): the export of the recording.
    export_ = new QAction(QStringLiteral("音声ファイルに書き出し..."), this);
    export_->setObjectName(QStringLiteral("exportWave"));
    connect(export_, &QAction::triggered, this, [this] { emit exportRequested(slot_); });
    addAction(export_);
    showTake_ = new QAction(QStringLiteral("演奏を表示..."), this);
    showTake_->setObjectName(QStringLiteral("showTake"));
    connect(showTake_, &QAction::triggered, this, &InstrumentDialog::showTake);
    addAction(showTake_);
    // The choice of the voice tracker.
    preciseVoice_ = new QAction(QStringLiteral("高精度の音程検出"), this);
    preciseVoice_->setObjectName(QStringLiteral("preciseVoice"));
    preciseVoice_->setCheckable(true);
    // Uses triggered, which fires for the user's choice but not for setChecked(). The owner can
    // therefore tick the item through setPreciseVoiceChecked() in every window without each tick
    // coming back as a new choice.
    connect(preciseVoice_, &QAction::triggered, this, [this](bool on) { emit preciseVoiceChosen(on); });
    addAction(preciseVoice_);
    // Qt builds the right-click menu from the actions added to this widget, in the order of the
    // addAction() calls.
    setContextMenuPolicy(Qt::ActionsContextMenu);

    // The controls are connected only after their initial values are set. Adding the first item to
    // a combo box already changes its index, so connecting earlier would run sizeChanged() and
    // bodyChanged() on a window still being built.
    connect(record_, &QPushButton::clicked, this, &InstrumentDialog::recordClicked);
    connect(play_, &QPushButton::clicked, this, &InstrumentDialog::playClicked);
    connect(save_, &QPushButton::clicked, this, &InstrumentDialog::saveClicked);
    connect(load_, &QPushButton::clicked, this, &InstrumentDialog::loadClicked);
    connect(guide_, &QPushButton::toggled, this, &InstrumentDialog::guideToggled);
    connect(vibrato_, &QPushButton::toggled, this, [this](bool on) { model_.setAutoVibrato(slot_, on); });
    connect(size_, &QComboBox::currentIndexChanged, this, &InstrumentDialog::sizeChanged);
    connect(body_, &QComboBox::currentIndexChanged, this, &InstrumentDialog::bodyChanged);
    connect(angle_, &QScrollBar::valueChanged, this, &InstrumentDialog::angleChanged);

    setFixedSize(canvas::kWidth + kExtraWidth, canvas::kHeight + kExtraHeight);
}

// take_ is also a child of this window, but children are deleted in the base class destructor,
// after buffer_ has gone. Deleting it here keeps the recording alive for as long as the take
// window exists.
InstrumentDialog::~InstrumentDialog()
{
    // Before the recording it reads.
    delete take_;
    engine_.detachWindow(slot_, this);
}

// The take window is created on the first request and then kept, so a later call brings the same
// one to the front.
void InstrumentDialog::showTake()
{
    if (!take_)
        take_ = new TakeWindow(slot_, *this, model_, engine_, this);
    take_->show();
    take_->raise();
    take_->activateWindow();
}

// The knob callbacks capture this window and must not be called after it is gone; the move and
// release callbacks hold only the engine. openKnob is tested when a knob is used, so it may be
// replaced or emptied after the callbacks were handed out. The knobs ignore the slot they receive,
// as the dialog opens for slot_.
ViewManager::Callbacks InstrumentDialog::viewCallbacks()
{
    ViewManager::Callbacks c;
    PlayEngine* engine = &engine_;
    c.onMove = [engine](InstrumentSlot s) { engine->playUpdate(s); };
    c.onRelease = [engine](InstrumentSlot s) { engine->snapToNote(s); };
    c.onVolumeKnob = [this](InstrumentSlot) { if (openKnob) openKnob(KnobKind::Volume); };
    c.onTuningKnob = [this](InstrumentSlot) { if (openKnob) openKnob(KnobKind::Tuning); };
    c.onFineKnob = [this](InstrumentSlot) { if (openKnob) openKnob(KnobKind::FineTuning); };
    return c;
}

QRect InstrumentDialog::placementFor(InstrumentSlot slot, const QRect& workArea, double sizeFactor)
{
    // Work-area edges as left/top inclusive, right/bottom exclusive.
    const int left = workArea.left();
    const int top = workArea.top();
    const int right = workArea.left() + workArea.width();
    const int bottom = workArea.top() + workArea.height();
    // The slot's low bit picks the column and the next one the row. For a 1920 by 1080 area at the
    // origin, slot 1 lands at (960, 0), slot 2 at (0, 540) and slot 3 at (960, 540).
    const int x = ((left + right) / 2) * (slot % 2);
    const int y = ((top + bottom) / 2) * (slot / 2);
    // Only the canvas part scales and the border stays fixed, so going from factor 1.0 to 2.0 adds
    // exactly one canvas width here and one canvas height below.
    const int w = static_cast<int>(canvas::kWidth * sizeFactor) + kExtraWidth;
    const int h = static_cast<int>(canvas::kHeight * sizeFactor) + kExtraHeight;
    return QRect(x, y, w, h);
}

// Takes effect at the next place(); windows already placed do not move. An empty function brings
// back the primary screen.
void InstrumentDialog::setWorkAreaSource(std::function<QRect()> source)
{
    workAreaSource() = std::move(source);
}

void InstrumentDialog::place()
{
    const QRect r = placementFor(slot_, primaryWorkArea(), sizeFactor_);
    setFixedSize(r.size());
    move(r.topLeft());
    update();
}

bool InstrumentDialog::isMicInputTicked() const
{
    return mic_->isChecked();
}

// Only index 1 is the other body, so a combo box without a selection (index -1) counts as
// standard. bodyChanged() applies the same test.
bool InstrumentDialog::isStandardBody() const
{
    return body_->currentIndex() != 1;
}

void InstrumentDialog::showNote(const std::string& noteName, int cents)
{
    pitch_->setText(QString::fromStdString(noteName));
    cents_->setText(QString::number(cents));
}

void InstrumentDialog::showVolume(int value)
{
    volumeDisplay_->setText(QString::number(value));
}

void InstrumentDialog::redrawCanvas()
{
    if (views_)
        views_->redrawCanvas(slot_);
}

void InstrumentDialog::repaintWindow()
{
    update();
}

void InstrumentDialog::setStarted(bool started)
{
    started_ = started;
    if (views_)
        views_->setPlaying(slot_, started);
}

void InstrumentDialog::setModeControlsEnabled(bool enabled)
{
    for (QPushButton* b : {record_, play_, load_, save_})
        b->setEnabled(enabled);
    export_->setEnabled(enabled);
}

void InstrumentDialog::setMicInputEnabled(bool enabled)
{
    mic_->setEnabled(enabled);
}

// setChecked() does not emit clicked, so playClicked() and its check for an empty recording do not
// run. The mode flag and the microphone button are therefore set here as well.
void InstrumentDialog::switchToPlayMode()
{
    play_->setChecked(true);
    recordMode_ = false;
    mic_->setChecked(false);
    mic_->setEnabled(false);
}

bool InstrumentDialog::event(QEvent* e)
{
    if (e->type() >= QEvent::User) {
        // Other user events yield a negative number and are passed over; the cast below relies on
        // this test. Handled messages still go on to QDialog.
        if (const int message = AppMessageEvent::messageOf(e); message >= 0) {
            const auto* m = static_cast<const AppMessageEvent*>(e);
            handleMessage(message, m->wParam(), m->lParam());
        }
    }
    return QDialog::event(e);
}

void InstrumentDialog::handleMessage(int message, std::intptr_t wParam, std::intptr_t lParam)
{
    // Keeps the low 32 bits as a signed number, so a wParam of 0xFFFFFFFB reads as -5.
    const auto number = static_cast<std::int32_t>(wParam);
    switch (message) {
    case msg::kStart: engine_.startInstrument(slot_); break;
    case msg::kStop: engine_.stopInstrument(slot_); break;
    case msg::kSetVolume: model_.setVolume(slot_, number); break;
    case msg::kSetRange: model_.setRange(slot_, number); break;
    case msg::kSetFineTuning: model_.setFineTuning(slot_, number); break;
    case msg::kBendDown: engine_.bend(slot_, false); break;
    case msg::kBendUp: engine_.bend(slot_, true); break;
    case msg::kSemitoneUp: engine_.semitoneStep(slot_, true); break;
    case msg::kSemitoneDown: engine_.semitoneStep(slot_, false); break;
    case msg::kVoiceReport:
        engine_.voiceReport(slot_, number, static_cast<int>(lParam));
        // The take window gets the report only once it has been opened, and after the engine has
        // handled it.
        if (take_)
            take_->view()->addVoiceReport(number, static_cast<int>(lParam));
        break;
    case msg::kWheelUp:
    case msg::kKeypadPlus: engine_.volumeStep(slot_, true); break;
    case msg::kWheelDown:
    case msg::kKeypadMinus: engine_.volumeStep(slot_, false); break;
    default: break;
    }
}

void InstrumentDialog::closeEvent(QCloseEvent* e)
{
    // Refusing the event keeps the window open on a close request; the empty accept() and reject()
    // do the same for Enter and Escape.
    e->ignore();
}

void InstrumentDialog::paintEvent(QPaintEvent* e)
{
    QDialog::paintEvent(e);
    if (views_)
        views_->paintAll();
}

void InstrumentDialog::recordClicked()
{
    recordMode_ = true;
    mic_->setEnabled(true);
}

void InstrumentDialog::playClicked()
{
    if (buffer_->isEmpty()) {
        // The click has already checked play_. Checking record_ moves the exclusive pair back
        // before the message appears.
        record_->setChecked(true);
        record_->setFocus();
        showMessage("演奏データが記録されていません。");
        return;
    }
    mic_->setEnabled(false);
    mic_->setChecked(false);
    recordMode_ = false;
}

void InstrumentDialog::saveClicked()
{
    emit saveRequested(slot_);
}

void InstrumentDialog::loadClicked()
{
    emit loadRequested(slot_);
    play_->setChecked(true);
    recordMode_ = false;
    mic_->setChecked(false);
    mic_->setEnabled(false);
}

void InstrumentDialog::guideToggled(bool on)
{
    if (views_) {
        if (on) {
            int xs[ViewManager::kMaxGuideMarks];
            // The clamp keeps the loop inside xs when the note range is larger than the number of
            // marks. Mark i stands for note lowestNote_ + i with no offset, which is why
            // lowestNote_ is passed along.
            const int count = std::min(noteCount_, ViewManager::kMaxGuideMarks);
            for (int i = 0; i < count; ++i)
                xs[i] = model_.handXForNote(slot_, lowestNote_ + i, 0.0);
            views_->showGuide(slot_, xs, count, lowestNote_);
        } else {
            views_->hideGuide(slot_);
        }
    }
    update();
}

void InstrumentDialog::sizeChanged(int index)
{
    // Has to be set before place(), which computes the window size from it.
    sizeFactor_ = index == 1 ? 2.0 : 1.0;
    place();
    if (views_)
        views_->setScale(slot_, sizeFactor_);
    update();
}

void InstrumentDialog::bodyChanged(int index)
{
    const bool standard = index != 1;
    // The standard body plays at full expression, 1.0. The other one takes its value from where
    // the volume hand is now, so the model, the engine and the display agree with the hand as soon
    // as it appears.
    const double e = standard ? 1.0 : model_.expressionFromVolumeHand(slot_);
    model_.setExpression(slot_, e);
    engine_.sendExpression(slot_, e);
    showVolume(expressionDisplayValue(e));
    if (views_) {
        views_->setBodyPictures(slot_, standard ? kStandardBodyPictures : kCatEaredBodyPictures);
        views_->setShowVolumeHand(slot_, !standard);
    }
    update();
}

void InstrumentDialog::angleChanged(int position)
{
    if (views_)
        views_->setAngle(slot_, position);
    update();
}

void InstrumentDialog::setPreciseVoiceChecked(bool on)
{
    preciseVoice_->setChecked(on);
}

}  // namespace tavimbo
