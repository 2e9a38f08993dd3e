/*
 * Drives the main dialog through its own widgets and checks what arrives in the model, the
 * synthesizer, the plug-in host and the pitch tracker. The fixture builds a new dialog with its
 * session for each test, on a fixed work area, with virtual wave devices in place of sound
 * hardware and a recorder that collects the messages. Input enters as clicks, drags or direct
 * calls on the dialog. Many effects travel on as posted events, so settle() has to run between
 * such an action and the expectations that depend on it. Tests that need another start-up state
 * drop the fixture's dialog and build a second one.
 */
#include "app/AboutDialog.h"
#include "app/AppMessages.h"
#include "app/DialogUnits.h"
#include "app/HelpWindow.h"
#include "app/InstrumentDialog.h"
#include "app/InstrumentView.h"
#include "app/MainDialog.h"
#include "app/ViewManager.h"
#include "audio/PitchTracker.h"
#include "audio/SineSynth.h"
#include "audio/VirtualWaveOutBackend.h"
#include "host/PluginHost.h"
#include "tests/app/AppTestSupport.h"
#include "tests/support/RecordingPrompts.h"
#include "tests/app/TestProgram.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextBrowser>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tavimbo {
namespace {

class MainDialogTest : public ::testing::Test {
protected:
    MainDialogTest()
    {
        // The first instrument window is placed while the dialog is being built, so the work area
        // must be fixed beforehand. With a fixed size the tile positions don't depend on the
        // machine's screen.
        InstrumentDialog::setWorkAreaSource([] { return QRect(0, 0, 1920, 1040); });
        dialog = std::make_unique<test::MainDialogWithSession>();
    }
    ~MainDialogTest() override
    {
        // The dialog goes first, while the work area, the recorder and the virtual devices it may
        // use still exist. The source is static and would otherwise carry over into later tests,
        // hence the empty function.
        dialog.reset();
        InstrumentDialog::setWorkAreaSource({});
    }
    InstrumentModel& model() { return dialog->session().model(); }
    // Delivers what has been posted so far without entering an event loop, so a test decides at
    // which point queued notices take effect.
    void settle() { QCoreApplication::sendPostedEvents(); }
    // The tests run where no plug-in file lies: each instrument reports that.
    std::vector<std::string> messagesBesidesPluginLoads() const
    {
        // Drops exact matches of the plug-in message and keeps the others in order, so a test can
        // compare the whole remaining list.
        std::vector<std::string> rest;
        for (const std::string& t : messages.texts())
            if (t != kPluginLoadFailed)
                rest.push_back(t);
        return rest;
    }
    // Has to equal the program's text byte for byte; otherwise the filter above lets the message
    // through and the tests that expect an empty list fail.
    static constexpr const char* kPluginLoadFailed = "プラグインのロードに失敗しました。";

    // Members are built in order of declaration, so the virtual devices and the recorder are in
    // place before the constructor body creates the dialog.
    VirtualWaveOutScope sound;  // no test touches a sound card
    test::MessageRecorder messages;
    std::unique_ptr<MainDialog> dialog;
};

TEST_F(MainDialogTest, StartsWithOneInstrumentReadyToPlay)
{
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Tavimbo"));
    EXPECT_EQ(dialog->instrumentCount(), 1);
    ASSERT_NE(dialog->instrument(0), nullptr);
    EXPECT_EQ(dialog->instrument(0)->slot(), 0);
    EXPECT_EQ(dialog->instrument(0)->pos(), QPoint(0, 0));
    EXPECT_EQ(dialog->instrument(0)->parentWidget(), dialog.get());
    EXPECT_EQ(dialog->sourceCombo()->currentText(), QStringLiteral("正弦波"));
    EXPECT_EQ(dialog->sourceCombo()->count(), 3);
    EXPECT_EQ(dialog->sourceCombo()->itemText(1), QStringLiteral("猫声波"));
    EXPECT_EQ(dialog->sourceCombo()->itemText(2), QStringLiteral("鳩声波"));
    EXPECT_EQ(dialog->speedCombo()->currentText(), QStringLiteral("等速"));
    EXPECT_EQ(dialog->speedCombo()->itemText(0), QStringLiteral("倍速"));
    EXPECT_EQ(dialog->speedCombo()->itemText(2), QStringLiteral("1/2倍速"));
    EXPECT_TRUE(dialog->snapButton()->isChecked());
    EXPECT_TRUE(model().snapEnabled());
    EXPECT_EQ(dialog->startButton()->text(), QStringLiteral("開始"));
    EXPECT_EQ(model().minimumTimerPeriod(), 1);
    ASSERT_NE(dialog->viewManager(), nullptr);
    EXPECT_EQ(dialog->viewManager()->registeredCount(), 1);
    // Snap starts switched on, so a single click turns it off. The model follows within the click,
    // without settle().
    dialog->snapButton()->click();
    EXPECT_FALSE(model().snapEnabled());
}

TEST_F(MainDialogTest, ControlsOfTheTemplate)
{
    // The expected rectangles are converted with the dialog's own font, so the comparison holds
    // whatever font the machine supplies.
    const DialogUnits du = DialogUnits::forFont(dialog->font());
    EXPECT_EQ(dialog->size(), QSize(du.x(75), du.y(260)));
    struct Case { QPushButton* button; const char* text; QRect rect; };
    for (const Case& c : {Case{dialog->addButton(), "追加", du.rect(7, 7, 61, 32)},
                          Case{dialog->startButton(), "開始", du.rect(7, 75, 61, 32)},
                          Case{dialog->snapButton(), "スナップ", du.rect(7, 136, 61, 12)},
                          Case{dialog->helpButton(), "ヘルプ", du.rect(7, 181, 61, 32)},
                          Case{dialog->exitButton(), "終了", du.rect(7, 219, 62, 34)}}) {
        EXPECT_EQ(c.button->text(), QString::fromUtf8(c.text));
        EXPECT_EQ(c.button->geometry(), c.rect) << c.text;
    }
    EXPECT_TRUE(dialog->exitButton()->isDefault());
    EXPECT_TRUE(dialog->snapButton()->isCheckable());
    EXPECT_EQ(dialog->elapsedDisplay()->geometry(), du.rect(7, 160, 61, 12));
    EXPECT_TRUE(dialog->elapsedDisplay()->isReadOnly());
    // For the two combo boxes only the position is compared, plus the width of the speed box;
    // their heights are left open.
    EXPECT_EQ(dialog->sourceCombo()->geometry().topLeft(), QPoint(du.x(7), du.y(52)));
    EXPECT_EQ(dialog->speedCombo()->geometry().topLeft(), QPoint(du.x(7), du.y(115)));
    EXPECT_EQ(dialog->speedCombo()->width(), du.x(61));
}

TEST_F(MainDialogTest, AddsUpToFourInstrumentsTilingTheDesktop)
{
    // One instrument exists from the start, so the first three clicks fill slots 1 to 3 and the
    // fourth click asks for a fifth instrument.
    for (int i = 0; i < 4; ++i)
        dialog->addButton()->click();
    EXPECT_EQ(dialog->instrumentCount(), 4);
    EXPECT_EQ(dialog->viewManager()->registeredCount(), 4);
    // The tiles are half the work area each way: 1920 / 2 = 960 and 1040 / 2 = 520 give the corner
    // of the lower right one.
    EXPECT_EQ(dialog->instrument(3)->pos(), QPoint(960, 520));
    EXPECT_EQ(dialog->instrument(3)->view()->slot(), 3);
    EXPECT_TRUE(messagesBesidesPluginLoads().empty());  // the fifth is ignored silently
    EXPECT_EQ(dialog->sineSynth()->slotCount(), 4);
}

TEST_F(MainDialogTest, EachInstrumentLoadsThePluginOfTheCurrentDirectory)
{
    // The two paths differ in the separator: a slash is inserted after a plain directory, but the
    // root already ends in one and must not get a second.
    EXPECT_EQ(pluginFilePath("/home/me/run"), "/home/me/run/Sorbilan.so");
    EXPECT_EQ(pluginFilePath("/"), "/Sorbilan.so");
    // Without the file, each instrument says so and is added all the same.
    dialog->addInstrument();
    // The first message stems from the instrument made with the dialog, the second from the one
    // added here.
    EXPECT_EQ(messages.texts(), (std::vector<std::string>{kPluginLoadFailed, kPluginLoadFailed}));
    EXPECT_EQ(dialog->instrumentCount(), 2);
    EXPECT_EQ(dialog->pluginHost()->loadedCount(), 0);

    const QString runDir = QStringLiteral(TAVIMBO_RUN_DIR);
    // The part above needs the file to be absent; from here on it must exist, so the test ends as
    // skipped where it was not built.
    if (!QFileInfo::exists(runDir + QStringLiteral("/Sorbilan.so")))
        GTEST_SKIP() << "the plug-in is not built";
    // The old dialog and its two messages are cleared away, so that the list checked below speaks
    // for the new dialog alone.
    dialog.reset();
    messages.clear();
    const QString saved = QDir::currentPath();
    // The plug-in is looked up in the current directory while the constructor makes the first
    // instrument. The change therefore has to surround the construction, and it is undone at once
    // because the directory belongs to the whole process.
    QDir::setCurrent(runDir);
    dialog = std::make_unique<test::MainDialogWithSession>();
    QDir::setCurrent(saved);
    EXPECT_TRUE(messages.texts().empty());
    EXPECT_NE(dialog->pluginHost()->instance(0), nullptr);
}

TEST_F(MainDialogTest, StartAndStopDriveEveryInstrument)
{
    dialog->addInstrument();
    // The same button starts and stops: this click starts, the next one further down stops.
    dialog->startButton()->click();
    settle();
    EXPECT_TRUE(dialog->isRunning());
    EXPECT_EQ(dialog->startButton()->text(), QStringLiteral("停止"));
    for (QWidget* w : {static_cast<QWidget*>(dialog->addButton()), static_cast<QWidget*>(dialog->exitButton()),
                       static_cast<QWidget*>(dialog->sourceCombo()), static_cast<QWidget*>(dialog->speedCombo())})
        EXPECT_FALSE(w->isEnabled());
    EXPECT_TRUE(dialog->helpButton()->isEnabled());
    for (int k = 0; k < 2; ++k)
        EXPECT_TRUE(dialog->instrument(k)->isStarted()) << k;
    EXPECT_TRUE(dialog->sineSynth()->isRunning());
    // Drag on the second instrument while it plays.
    InstrumentView* v = dialog->instrument(1)->view();
    test::press(v, {231, 100});
    test::dragTo(v, {231, 100});
    // 442.02 Hz is about 8 cents above 440 Hz, so the nearest note, and with it the display, is A.
    EXPECT_NEAR(model().frequency(1), 442.02, 0.01);
    EXPECT_EQ(dialog->instrument(1)->pitchDisplay()->text(), QStringLiteral("A"));

    dialog->startButton()->click();
    settle();
    EXPECT_FALSE(dialog->isRunning());
    EXPECT_EQ(dialog->startButton()->text(), QStringLiteral("開始"));
    EXPECT_TRUE(dialog->addButton()->isEnabled());
    EXPECT_FALSE(dialog->instrument(1)->isStarted());
    EXPECT_FALSE(dialog->instrument(1)->isRecordMode());  // switched to replay what was recorded
    EXPECT_FALSE(dialog->sineSynth()->isRunning());
}

TEST_F(MainDialogTest, ElapsedTimeShowsMinutesAndSeconds)
{
    dialog->start();
    // The ticks are called by hand, one for each second, instead of waiting for a timer: 61 of
    // them make 1 minute and 1 second.
    for (int i = 0; i < 61; ++i)
        dialog->elapsedTick();
    EXPECT_EQ(dialog->elapsedDisplay()->text(), QStringLiteral("01:01"));
    // Continues from 61 to 6000 ticks in all, which is 100 minutes. The minutes grow to three
    // digits rather than wrapping or turning into hours.
    for (int i = 61; i < 6000; ++i)
        dialog->elapsedTick();
    EXPECT_EQ(dialog->elapsedDisplay()->text(), QStringLiteral("100:00"));
    dialog->stop();
    EXPECT_EQ(dialog->elapsedDisplay()->text(), QStringLiteral("100:00"));  // kept after the stop
    dialog->start();
    EXPECT_EQ(dialog->elapsedDisplay()->text(), QStringLiteral("100:00"));  // until the first tick
    // The start has set the count back to zero although the display still showed the old time, so
    // the first tick gives 00:01 and not 100:01.
    dialog->elapsedTick();
    EXPECT_EQ(dialog->elapsedDisplay()->text(), QStringLiteral("00:01"));
    dialog->stop();
}

TEST_F(MainDialogTest, TwoMicrophoneWindowsRefuseTheStart)
{
    dialog->addInstrument();
    dialog->addInstrument();
    // Slots 0 and 2 both ask for the microphone, while slot 1 between them does not. The start
    // allows one such window at most.
    dialog->instrument(0)->micButton()->setChecked(true);
    dialog->instrument(2)->micButton()->setChecked(true);
    dialog->start();
    settle();
    EXPECT_EQ(messagesBesidesPluginLoads(),
              std::vector<std::string>{"複数のクェニロ・ダイアログでマイク入力が選択されています。"});
    EXPECT_FALSE(dialog->isRunning());
    EXPECT_FALSE(dialog->instrument(0)->isStarted());
    EXPECT_EQ(dialog->startButton()->text(), QStringLiteral("開始"));
    EXPECT_TRUE(dialog->addButton()->isEnabled());
    // -1 stands for no microphone slot; a refused start must not leave either candidate behind.
    EXPECT_EQ(model().micSlot(), -1);

    // With slot 2 as the only candidate left the same start succeeds, which shows that the refusal
    // left nothing blocked. The slot is held just while running and returns to -1 on stop.
    dialog->instrument(0)->micButton()->setChecked(false);
    dialog->start();
    EXPECT_TRUE(dialog->isRunning());
    EXPECT_EQ(model().micSlot(), 2);
    dialog->stop();
    EXPECT_EQ(model().micSlot(), -1);
}

TEST_F(MainDialogTest, ClosingWhileRunningStopsFirst)
{
    dialog->start();
    settle();
    dialog->reject();
    EXPECT_FALSE(dialog->isRunning());
    EXPECT_FALSE(dialog->sineSynth()->isRunning());
    // Destroyed while running: nothing of its session may keep playing.
    Session session;
    // The session is declared outside the dialog and outlives it, so its synthesizer can still be
    // questioned after the dialog has been destroyed.
    auto running = std::make_unique<MainDialog>(session);
    running->start();
    ASSERT_TRUE(session.synth().isRunning());
    running.reset();
    EXPECT_FALSE(session.synth().isRunning());
    EXPECT_FALSE(session.synth().isVibratoRunning());
}

TEST_F(MainDialogTest, SaveAndLoadRequestsReachTheirHandlers)
{
    // Each handler notes its own letter and the slot it was given. Saving from slot 1 and loading
    // from slot 0 shows up swapped handlers as well as a wrong slot.
    std::vector<std::pair<char, InstrumentSlot>> calls;
    dialog->saveRequest = [&](InstrumentSlot s) { calls.emplace_back('S', s); };
    dialog->loadRequest = [&](InstrumentSlot s) { calls.emplace_back('L', s); };
    dialog->addInstrument();
    dialog->instrument(1)->saveButton()->click();
    dialog->instrument(0)->loadButton()->click();
    settle();
    EXPECT_EQ(calls, (std::vector<std::pair<char, InstrumentSlot>>{{'S', 1}, {'L', 0}}));
}

TEST_F(MainDialogTest, AboutItemInTheContextMenu)
{
    QAction* about = dialog->findChild<QAction*>(QStringLiteral("about"));
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->text(), QStringLiteral("Tavimbo のﾊﾞｰｼﾞｮﾝ情報(&A)..."));
    // Under this policy Qt builds the context menu from the widget's own actions.
    EXPECT_EQ(dialog->contextMenuPolicy(), Qt::ActionsContextMenu);
    AboutDialog box(dialog.get());
    EXPECT_EQ(box.windowTitle(), QStringLiteral("Tavimboのﾊﾞｰｼﾞｮﾝ情報"));
    ASSERT_NE(box.findChild<QLabel*>(QStringLiteral("version")), nullptr);
    EXPECT_EQ(box.findChild<QLabel*>(QStringLiteral("version"))->text(), QStringLiteral("Tavimbo Version 1.0"));
    // exec() does not return until the box closes, so the click has to be queued beforehand; it
    // runs inside the box's event loop.
    QTimer::singleShot(0, &box, [&box] { box.findChild<QPushButton*>()->click(); });
    EXPECT_EQ(box.exec(), QDialog::Accepted);
}

TEST_F(MainDialogTest, HelpOpensTheIndexPageOfTheHelpFolder)
{
    const QString saved = QDir::currentPath();
    // The help folder is found relative to the current directory, so the click has to happen while
    // the source directory is current. The old directory is restored before an assertion can leave
    // the test.
    QDir::setCurrent(QStringLiteral(TAVIMBO_SOURCE_DIR));
    dialog->helpButton()->click();
    QDir::setCurrent(saved);
    ASSERT_NE(dialog->helpWindow(), nullptr);
    EXPECT_TRUE(dialog->helpWindow()->isVisible());
    EXPECT_TRUE(dialog->helpWindow()->browser()->source().toLocalFile().endsWith(QStringLiteral("help/index.htm")));
    // The source address alone would not show that the page could be read; text in the browser
    // does.
    EXPECT_FALSE(dialog->helpWindow()->browser()->toPlainText().isEmpty());
    EXPECT_TRUE(messagesBesidesPluginLoads().empty());
}

}  // namespace
}  // namespace tavimbo

namespace tavimbo {
namespace {

// The program runs the main dialog modally; its instrument windows must not
// be blocked by it.
TEST_F(MainDialogTest, InstrumentWindowsStayUsableWhileTheMainDialogRunsModally)
{
    // Counts the WindowBlocked events that Qt sends to a window when a modal one shuts it off.
    // Returning false passes the event on, so watching changes nothing.
    struct BlockWatch : QObject {
        int blocked = 0;
        bool eventFilter(QObject*, QEvent* e) override
        {
            blocked += e->type() == QEvent::WindowBlocked;
            return false;
        }
    };
    dialog->addInstrument();
    BlockWatch watch;
    QWidget stranger;  // a window of no owner is blocked, for contrast
    stranger.show();
    // windowHandle() is null until the native window exists, which is why the stranger is shown
    // first.
    stranger.windowHandle()->installEventFilter(&watch);
    for (int k = 0; k < 2; ++k)
        dialog->instrument(k)->windowHandle()->installEventFilter(&watch);
    int strangerBlocked = 0;
    // Runs once exec() has entered its loop, when the blocking has already taken place. One
    // counter serves all three windows: it reads 1 if only the stranger was blocked and would read
    // 3 if both instrument windows were too.
    QTimer::singleShot(0, dialog.get(), [&] {
        strangerBlocked = watch.blocked;
        // From here on only the instrument windows can raise the counter, so the final check of 1
        // covers them up to the end of exec().
        stranger.windowHandle()->removeEventFilter(&watch);
        dialog->exitButton()->click();
    });
    EXPECT_EQ(dialog->exec(), QDialog::Accepted);
    EXPECT_EQ(strangerBlocked, 1);
    EXPECT_EQ(watch.blocked, 1);  // the stranger's only
}

}  // namespace
}  // namespace tavimbo

namespace tavimbo {
namespace {

TEST_F(MainDialogTest, FinishedOutputBuffersGoBackToTheSynthesizer)
{
    dialog->start();
    ASSERT_GE(sound.count(), 1u);
    const auto device = sound.device(0);  // the synthesizer's, made before the plug-in host's
    const int queued = device->queuedCount();
    ASSERT_GT(queued, 0);
    // The device advances in 16-bit samples, two bytes each, so half the byte count plays exactly
    // one buffer.
    device->advance(SineSynth::kBytesPerBuffer / 2);  // one whole buffer played
    // The played buffer has left the queue, but its notice is still only posted, so the count
    // stays one short until settle().
    EXPECT_EQ(device->queuedCount(), queued - 1);
    settle();  // the notice reaches the synthesizer, which queues the buffer again
    EXPECT_EQ(device->queuedCount(), queued);
    dialog->stop();
}

TEST_F(MainDialogTest, VoiceReportsMoveTheMicrophoneWindowsHand)
{
    dialog->addInstrument();
    // Before the start no window holds the microphone slot, even though two instruments exist, so
    // the report is dropped and the hand stays at its rest position of 66.
    dialog->postVoiceReport(57.75, -20.0);  // no microphone slot: nothing
    settle();
    EXPECT_DOUBLE_EQ(model().pitchHandX(1), 66);
    dialog->instrument(1)->micButton()->setChecked(true);
    dialog->start();
    settle();
    dialog->postVoiceReport(57.75, -20.0);
    settle();
    // Note 57 corresponds to pitch index 69, an offset of 12. So 57.75 becomes 69.75, which is
    // index 70 less 25 cents.
    EXPECT_DOUBLE_EQ(model().pitchHandX(1), model().handXForNote(1, 70, -25));
    EXPECT_DOUBLE_EQ(model().pitchHandX(0), 66);
    // The pitch is the same as before; only the level, -60 instead of -20, makes the report count
    // as silence.
    dialog->postVoiceReport(57.75, -60.0);  // silence: the hands rest, volume hand low
    settle();
    EXPECT_DOUBLE_EQ(model().pitchHandX(1), 66);
    EXPECT_DOUBLE_EQ(model().volumeHandY(1), 100);
    dialog->stop();
}

}  // namespace
}  // namespace tavimbo

namespace tavimbo {
namespace {

// A hummed 220 Hz (note 57, pitch index 69) recorded by the microphone in
// device blocks, each notice reaching the dialog as the program's do.
void hum(VirtualWaveOutBackend& microphone, int blocks)
{
    // 2048 samples at 44100 Hz are about 46 ms of sound.
    std::vector<std::int16_t> block(2048);
    for (int b = 0; b < blocks; ++b) {
        for (std::size_t i = 0; i < block.size(); ++i) {
            // Time runs on across the blocks: block 1 begins at sample 2048 and not at zero. The
            // wave thus has no jump at a block's edge that could disturb the pitch reading.
            const double t = static_cast<double>(static_cast<std::size_t>(b) * block.size() + i) / 44100.0;
            // The two partials add up to 0.65 at most, about 21300 after scaling, so the
            // conversion to 16 bits cannot overflow.
            const double x = 0.4 * std::sin(2 * M_PI * 220 * t) + 0.25 * std::sin(2 * M_PI * 440 * t);
            block[i] = static_cast<std::int16_t>(x * 32767);
        }
        // The events are delivered after each block, so the dialog has handled one block's notice
        // before the next is recorded.
        microphone.record(block.data(), block.size());
        QCoreApplication::sendPostedEvents();
    }
}

TEST_F(MainDialogTest, SingingMovesTheMicrophoneWindowsHandWithoutSounding)
{
    PitchTracker* tracker = dialog->pitchTracker();
    ASSERT_NE(tracker, nullptr);
    std::shared_ptr<VirtualWaveOutBackend> microphone = sound.lastInput();
    ASSERT_NE(microphone, nullptr);
    dialog->instrument(0)->micButton()->setChecked(true);
    dialog->start();
    settle();
    ASSERT_TRUE(tracker->isRunning());
    // Read after the start, so the comparison below shows only what the singing changed.
    const double amplitude = dialog->sineSynth()->voice(0)->amplitude();

    hum(*microphone, 8);
    // The frame is analysed while the test goes on, so the count is polled, for 200 waits of 5 ms
    // or about a second. If none arrives, the assertion below ends the test.
    for (int i = 0; i < 200 && tracker->framesAnalysed() == 0; ++i)
        QTest::qWait(5);
    ASSERT_EQ(tracker->framesAnalysed(), 1u);
    // Leaves time for the report of the counted frame to be posted; settle() then brings it to the
    // hand.
    QTest::qWait(20);
    settle();
    // On A, give or take the few cents the tracker reads off.
    EXPECT_NEAR(model().pitchHandX(0), model().handXForNote(0, 69, 0), 2.0);
    EXPECT_DOUBLE_EQ(model().pitchHandY(0), 100.0);
    EXPECT_EQ(dialog->sineSynth()->voice(0)->amplitude(), amplitude) << "the voice only moves the hand";
    EXPECT_EQ(dialog->instrument(0)->recordBuffer().count(), 1) << "nor is it recorded (the start's entry only)";

    dialog->stop();
    EXPECT_FALSE(tracker->isRunning());
    EXPECT_FALSE(microphone->isOpen());
}

TEST_F(MainDialogTest, TheProgramsStartMakesThePitchTrackerAtTheFirstStartThatListens)
{
    dialog.reset();
    // Counted after the fixture's dialog, which had made an input device of its own, so the checks
    // below look at the increase only.
    const std::size_t inputs = sound.inputCount();
    dialog = std::make_unique<test::MainDialogWithSession>(MainDialog::FirstInstrument::AfterFirstPaint);
    // This mode puts the first instrument off until a paint. No paint is awaited here, so it is
    // completed by hand; instrument(0) is needed further down.
    dialog->finishWaitingInstrument();
    // A start with no microphone chosen does not listen, and so must create neither tracker nor
    // input device.
    dialog->start();
    dialog->stop();
    EXPECT_EQ(dialog->pitchTracker(), nullptr);
    EXPECT_EQ(sound.inputCount(), inputs) << "no input device before a start listens";

    dialog->instrument(0)->micButton()->setChecked(true);
    dialog->start();
    settle();
    ASSERT_NE(dialog->pitchTracker(), nullptr);
    EXPECT_TRUE(dialog->pitchTracker()->isRunning());
    ASSERT_EQ(sound.inputCount(), inputs + 1);
    EXPECT_TRUE(sound.lastInput()->isOpen());
    dialog->stop();
    EXPECT_FALSE(dialog->pitchTracker()->isRunning());
    EXPECT_EQ(messagesBesidesPluginLoads(), std::vector<std::string>{});
}

TEST_F(MainDialogTest, WithoutAMicrophoneTheStartSaysSoAndTheInstrumentsPlay)
{
    // The fixture's dialog has its input device already, but opens it only at a start that
    // listens. The failure therefore has to be set before start().
    sound.lastInput()->failOn(VirtualWaveOutBackend::Operation::Open);
    dialog->instrument(0)->micButton()->setChecked(true);
    dialog->start();
    settle();
    EXPECT_EQ(messagesBesidesPluginLoads(), std::vector<std::string>{"録音デバイスのオープンに失敗しました。"});
    // The failed open costs only the listening: the start goes through and the synthesizer runs,
    // while the tracker stays stopped.
    EXPECT_TRUE(dialog->isRunning());
    EXPECT_TRUE(dialog->sineSynth()->isRunning());
    EXPECT_FALSE(dialog->pitchTracker()->isRunning());
    dialog->stop();
}

}  // namespace
}  // namespace tavimbo
