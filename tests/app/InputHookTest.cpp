/*
 * Checks the input hook, which turns certain keys and wheel turns into messages for the active
 * window. The first half uses plain windows that record the messages they get, so a test can
 * compare the exact list and see whether the child widgets were left alone. The second half puts
 * real instrument dialogs on one shared model and play engine and follows a keystroke or wheel
 * notch through to frequency, volume hand, amplitude and MIDI output. There the posted events are
 * delivered before the model is read, as a step takes effect only once its message arrives.
 */
#include "app/AppMessages.h"
#include "app/InputHook.h"
#include "app/InstrumentDialog.h"
#include "app/InstrumentView.h"
#include "app/VolumeDialog.h"
#include "model/PitchTable.h"
#include "model/PlayEngine.h"
#include "tests/app/AppMessageRecorder.h"
#include "tests/app/AppTestSupport.h"
#include "tests/support/CaseName.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QSlider>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <tuple>
#include <vector>

namespace tavimbo {
namespace {

using Messages = std::vector<std::pair<int, std::intptr_t>>;

// A recording window with a focusable line edit and slider inside, so keys and
// wheel events arrive at a child widget as they do in a real window.
struct Window {
    Window()
    {
        auto* layout = new QVBoxLayout(&recorder);
        edit = new QLineEdit(&recorder);
        slider = new QSlider(Qt::Horizontal, &recorder);
        slider->setRange(0, 100);
        slider->setValue(50);
        layout->addWidget(edit);
        layout->addWidget(slider);
        recorder.resize(200, 80);
    }
    // Parent of the edit and the slider, and so their owner: the two pointers below are borrowed
    // and end with the recorder.
    test::AppMessageRecorder recorder;
    QLineEdit* edit;
    QSlider* slider;
};

class InputHookTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The filter outlives a single test, so its earlier state is noted here and TearDown
        // removes it only if this fixture brought it in.
        wasInstalled_ = isInputHookInstalled();
        installInputHook();
    }
    void TearDown() override
    {
        if (!wasInstalled_)
            removeInputHook();
    }

    // Opens count windows and makes the last one the active window.
    void open(int count)
    {
        // Windows are added to those already open; a test that wants an exact number clears the
        // list first. The recorders are emptied last, so whatever showing and activating caused
        // doesn't count as a test's messages.
        for (int i = 0; i < count; ++i) {
            windows.push_back(std::make_unique<Window>());
            windows.back()->recorder.show();
        }
        Window& front = *windows.back();
        front.recorder.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&front.recorder));
        front.edit->setFocus();
        for (auto& w : windows)
            w->recorder.clear();
    }
    Window& front() { return *windows.back(); }

    void wheel(QWidget* target, QPoint angleDelta)
    {
        // The event goes straight to the target, at its middle, without moving the real cursor. An
        // angle delta of 120 is one notch of a common wheel.
        const QPointF at(target->width() / 2.0, target->height() / 2.0);
        QWheelEvent e(at, target->mapToGlobal(at), QPoint(), angleDelta, Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &e);
    }

    std::vector<std::unique_ptr<Window>> windows;

private:
    bool wasInstalled_ = false;
};

struct KeyCase {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int message;
};

TEST_F(InputHookTest, EachTableKeyPostsOnceToTheActiveWindowWithOneOrFourWindowsOpen)
{
    const KeyCase keys[] = {
        {Qt::Key_Left, Qt::NoModifier, msg::kSemitoneUp},
        {Qt::Key_Up, Qt::NoModifier, msg::kBendDown},
        {Qt::Key_Right, Qt::NoModifier, msg::kSemitoneDown},
        {Qt::Key_Down, Qt::NoModifier, msg::kBendUp},
        {Qt::Key_Plus, Qt::KeypadModifier, msg::kKeypadPlus},
        {Qt::Key_Minus, Qt::KeypadModifier, msg::kKeypadMinus},
    };
    // Each round starts from no windows, so the window of the first round can't take part in the
    // second.
    for (const int count : {1, 4}) {
        SCOPED_TRACE(count);
        windows.clear();
        open(count);
        for (int i = 0; i < count; ++i)
            installInputHook();  // every instrument window asks; one filter results
        for (const KeyCase& k : keys) {
            // Through the window, the way the platform delivers a keystroke.
            QTest::keyPress(front().recorder.windowHandle(), k.key, k.modifiers);
            QTest::keyRelease(front().recorder.windowHandle(), k.key, k.modifiers);
            // Comparing the whole list shows that press and release together give one message,
            // even after the repeated installs above.
            EXPECT_EQ(front().recorder.messages(), (Messages{{k.message, 0}})) << k.key;
            front().recorder.clear();
        }
        EXPECT_TRUE(front().edit->text().isEmpty());  // the keys never reached the edit
        for (int i = 0; i + 1 < count; ++i)
            EXPECT_EQ(windows[i]->recorder.messages(), Messages{});
    }
}

TEST_F(InputHookTest, OtherKeysReachTheFocusWidget)
{
    open(1);
    QTest::keyClicks(front().edit, QStringLiteral("7+-a"));  // main keyboard plus and minus type
    EXPECT_EQ(front().edit->text(), QStringLiteral("7+-a"));
    EXPECT_EQ(front().recorder.messages(), Messages{});
}

TEST_F(InputHookTest, DigitsTypeIntoASettingsDialog)
{
    open(1);
    // The recorder is handed to the dialog as its parent and gets the volume messages. With the
    // old text selected, the first digit replaces it, and each keystroke sends the value so far:
    // 3, then 37.
    VolumeDialog dialog(1.0, 0, &front().recorder);
    dialog.show();
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    dialog.edit()->selectAll();
    QTest::keyClick(dialog.windowHandle(), Qt::Key_3);
    QTest::keyClick(dialog.windowHandle(), Qt::Key_7);
    EXPECT_EQ(dialog.edit()->text(), QStringLiteral("37"));
    EXPECT_EQ(front().recorder.messages(), (Messages{{msg::kSetVolume, 3}, {msg::kSetVolume, 37}}));
}

TEST_F(InputHookTest, WheelPostsAVolumeStepAndIsConsumed)
{
    open(2);
    QSlider* slider = windows.front()->slider;  // under the cursor, in the window behind
    wheel(slider, {0, 120});
    wheel(slider, {0, -120});
    // No turn at all posts nothing, so three events leave two messages.
    wheel(slider, {0, 0});
    EXPECT_EQ(front().recorder.messages(), (Messages{{msg::kWheelUp, 0}, {msg::kWheelDown, 0}}));
    EXPECT_EQ(windows.front()->recorder.messages(), Messages{});
    EXPECT_EQ(slider->value(), 50);  // the widget under the cursor never saw them

    wheel(slider, {120, 0});  // a sideways scroll is left to the widget
    EXPECT_EQ(front().recorder.messages().size(), 2u);
    EXPECT_NE(slider->value(), 50);
}

TEST_F(InputHookTest, AWindowThatIsReadKeepsItsKeysAndWheel)
{
    open(1);
    Window reading;
    exemptFromInputHook(&reading.recorder);
    reading.recorder.show();
    reading.recorder.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&reading.recorder));
    reading.slider->setFocus();
    // Right is one of the hook's own keys, so the slider's step from 50 to 51 shows that the
    // exempt window's key was let through.
    QTest::keyClick(reading.slider, Qt::Key_Right);
    EXPECT_EQ(reading.slider->value(), 51);
    wheel(reading.slider, {0, 120});
    EXPECT_NE(reading.slider->value(), 51);
    // Delivers anything still queued, so that a message posted by mistake would show up in the
    // empty lists expected below.
    QApplication::sendPostedEvents();
    EXPECT_EQ(reading.recorder.messages(), Messages{});
    EXPECT_EQ(front().recorder.messages(), Messages{});

    // The instrument windows still play.
    front().recorder.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&front().recorder));
    QTest::keyClick(front().edit, Qt::Key_Left);
    QApplication::sendPostedEvents();
    EXPECT_EQ(front().recorder.messages(), (Messages{{msg::kSemitoneUp, 0}}));
}

TEST_F(InputHookTest, RemovedFilterLeavesKeysAlone)
{
    open(1);
    removeInputHook();
    EXPECT_FALSE(isInputHookInstalled());
    QTest::keyClick(front().slider, Qt::Key_Right);
    EXPECT_EQ(front().slider->value(), 51);
    EXPECT_EQ(front().recorder.messages(), Messages{});
    // With the filter back, the same key posts its message and the slider stays at 51. This also
    // leaves the filter installed, the state TearDown starts from.
    installInputHook();
    QTest::keyClick(front().slider, Qt::Key_Right);
    EXPECT_EQ(front().slider->value(), 51);
    EXPECT_EQ(front().recorder.messages(), (Messages{{msg::kSemitoneDown, 0}}));
}

}  // namespace
}  // namespace tavimbo

namespace tavimbo {
namespace {

// The filter in front of real instrument windows: the keys and the wheel act
// once, on the active instrument only, however many windows are open.
class InputHookInstrumentTest : public ::testing::Test {
protected:
    // Declared before the engine, which is built on a reference to it and has to be destroyed
    // first.
    InstrumentModel model_;
    PlayEngine engine_{model_};
    InstrumentModel& model() { return model_; }
    PlayEngine& playEngine() { return engine_; }

    void SetUp() override
    {
        // No filter is installed by this fixture itself; the tests rely on one being in place once
        // the dialogs exist.
        model().setVoiceControl(&voices);
        for (InstrumentSlot slot = 0; slot < kMaxInstruments; ++slot) {
            model().createSlot(slot, kDefaultRange);
            windows.push_back(std::make_unique<InstrumentDialog>(slot, &owner, model(), playEngine()));
            windows.back()->show();
        }
    }
    void TearDown() override
    {
        // The dialogs go first, while the model and its voices are still complete. The pointer is
        // then cleared because voices, declared later than the model, is destroyed before it.
        windows.clear();
        model().setVoiceControl(nullptr);
    }
    void activate(InstrumentSlot slot)
    {
        windows[static_cast<std::size_t>(slot)]->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(windows[static_cast<std::size_t>(slot)].get()));
    }

    test::FakeVoices voices;
    QWidget owner;
    std::vector<std::unique_ptr<InstrumentDialog>> windows;
};

TEST_F(InputHookInstrumentTest, LeftArrowStepsTheActiveInstrumentOneSemitone)
{
    activate(2);
    // Puts the hand exactly on note 69, so that one semitone up must read as index 70. The other
    // slots have to keep the default frequency.
    model().setPitchHand(2, model().handXForNote(2, 69, 0.0), 100.0);
    model().applyDistance(2, model().distanceFromBody(2));
    QTest::keyClick(windows[2]->windowHandle(), Qt::Key_Left);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(nearest(model().frequency(2)).index, 70);
    for (const InstrumentSlot other : {0, 1, 3})
        EXPECT_EQ(model().frequency(other), kDefaultFrequency) << other;
}

TEST_F(InputHookInstrumentTest, OneWheelNotchForwardStepsTheVolumeHandUp)
{
    activate(0);
    windows[0]->bodyCombo()->setCurrentIndex(1);  // the cat-eared body follows the volume hand
    model().setVolumeHandY(0, 50.0);
    const QPointF at(100, 100);
    QWidget* view = windows[0]->view();
    QWheelEvent e(at, view->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(view, &e);
    QCoreApplication::sendPostedEvents();
    // One notch takes 2 off the hand's y, and a smaller y is louder: 50 becomes 48, the expression
    // is 52 / 90 = 0.578, and the display shows 73, cut down from 73.4.
    EXPECT_EQ(model().volumeHandY(0), 48.0);
    EXPECT_DOUBLE_EQ(model().expression(0), (100.0 - 48.0) / 90.0);
    EXPECT_EQ(windows[0]->volumeDisplay()->text(), QString::number(static_cast<int>((100.0 - 48.0) / 90.0 * 127)));
    EXPECT_EQ(model().volumeHandY(1), canvas::kVolumeHandLoudest);
}


// A never played instrument has its pitch hand at rest in the body. With the
// cat-eared body, the wheel and the keypad + and - move its volume hand, but
// the voice stays silent in all four windows, on the sine voice and on the
// plug-in path (the volume controller stays 0, no note starts); once the
// hand is dragged out of the body it sounds at volume x expression.
struct MutedStepCase {
    const char* name;
    OutputMode mode;
    bool wheel;
    bool up;
};

void PrintTo(const MutedStepCase& c, std::ostream* os) { *os << c.name; }

class MutedStepTest : public InputHookInstrumentTest, public ::testing::WithParamInterface<MutedStepCase> {
protected:
    // Registers itself with the engine for as long as it lives. As a local of the test it is gone
    // before the fixture's engine is.
    struct Midi : MidiOutput {
        explicit Midi(PlayEngine& e) : engine(e) { engine.setMidiOutput(this); }
        ~Midi() override { engine.setMidiOutput(nullptr); }
        PlayEngine& engine;
        std::vector<std::tuple<int, int, int>> sent;
        void sendMidi(int status, int data1, int data2) override { sent.emplace_back(status, data1, data2); }
    };

    // Makes one step with the input the case names. The slot's window must be active already,
    // since the message goes to the active window whichever view the wheel event hits. Posted
    // events are delivered before returning, so the caller can read the model at once.
    void step(InstrumentSlot slot)
    {
        const MutedStepCase& c = GetParam();
        if (c.wheel) {
            QWidget* view = windows[static_cast<std::size_t>(slot)]->view();
            const QPointF at(200, 100);
            QWheelEvent e(at, view->mapToGlobal(at), QPoint(), QPoint(0, c.up ? 120 : -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(view, &e);
        } else {
            QTest::keyClick(windows[static_cast<std::size_t>(slot)]->windowHandle(), c.up ? Qt::Key_Plus : Qt::Key_Minus,
                            Qt::KeypadModifier);
        }
        QCoreApplication::sendPostedEvents();
    }
};

TEST_P(MutedStepTest, TheVolumeHandLeavesTheMutedVoiceSilent)
{
    const MutedStepCase& c = GetParam();
    // Connected before the output mode changes, so messages sent by that change are checked too.
    Midi midi(playEngine());
    model().setOutputMode(c.mode);
    for (InstrumentSlot slot = 0; slot < kMaxInstruments; ++slot) {
        activate(slot);
        QCoreApplication::processEvents();
        ASSERT_EQ(QApplication::activeWindow(), windows[static_cast<std::size_t>(slot)].get());
        windows[static_cast<std::size_t>(slot)]->bodyCombo()->setCurrentIndex(1);
        model().setVolumeHandY(slot, 50.0);
        for (int i = 0; i < 3; ++i)
            step(slot);
        // Three steps of 2 from 50 give 44 or 56. Without this check, steps that never arrived
        // would pass as silence.
        EXPECT_DOUBLE_EQ(model().volumeHandY(slot), c.up ? 44.0 : 56.0) << "the steps arrived, slot " << slot;
    }
    // Read only after all four windows were stepped, so a step in one slot that woke another would
    // be seen.
    for (InstrumentSlot slot = 0; slot < kMaxInstruments; ++slot)
        EXPECT_EQ(voices.amplitude[static_cast<std::size_t>(slot)], 0.0) << "slot " << slot;
    int expressions = 0;
    for (auto [status, data1, data2] : midi.sent) {
        // The upper four bits of a status byte are the message kind, the lower four the channel:
        // 0x90 starts a note, 0xB0 sets a controller. Controller 7 is volume and 11 is expression.
        EXPECT_NE(status & 0xF0, 0x90) << "no note starts";
        if ((status & 0xF0) == 0xB0 && data1 == 7) {
            EXPECT_EQ(data2, 0) << "the volume controller";
        }
        expressions += (status & 0xF0) == 0xB0 && data1 == 11;
    }
    // Expression messages must appear on the plug-in path, which proves that the steps reached it
    // while the volume stayed 0, and must be absent for the sine voice.
    EXPECT_EQ(expressions > 0, isPluginPath(c.mode));

    // Out of the body, the same hand is heard.
    activate(0);
    QCoreApplication::processEvents();
    // An x of 231 lies outside the body, and the update then carries the new position to the
    // voice.
    model().setPitchHand(0, 231, 100);
    playEngine().playUpdate(0);
    EXPECT_GT(voices.amplitude[0], 0.0);
    EXPECT_DOUBLE_EQ(voices.amplitude[0], model().volume(0) * model().expression(0));
    // The step may go either way, so the amplitude only has to differ, while still being volume
    // times expression.
    const double before = voices.amplitude[0];
    step(0);
    EXPECT_NE(voices.amplitude[0], before);
    EXPECT_DOUBLE_EQ(voices.amplitude[0], model().volume(0) * model().expression(0));
}

// The sine voice is run with both inputs in both directions; the two plug-in voices get one
// combination each.
INSTANTIATE_TEST_SUITE_P(
    InTheBody, MutedStepTest,
    ::testing::Values(MutedStepCase{"WheelForwardSine", OutputMode::Sine, true, true},
                      MutedStepCase{"WheelBackSine", OutputMode::Sine, true, false},
                      MutedStepCase{"KeypadPlusSine", OutputMode::Sine, false, true},
                      MutedStepCase{"KeypadMinusSine", OutputMode::Sine, false, false},
                      MutedStepCase{"WheelForwardCatVoice", OutputMode::CatVoice, true, true},
                      MutedStepCase{"KeypadMinusDoveVoice", OutputMode::DoveVoice, false, false}),
    test::CaseName());

}  // namespace
}  // namespace tavimbo
