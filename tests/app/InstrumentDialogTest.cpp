/*
 * Drives one instrument window the way a player and the main window would: synthetic mouse events
 * on its view, clicks and value changes on its controls, and application messages sent to the
 * dialog. A shared fixture joins the dialog to a real model, play engine and view manager, and
 * puts recorders where voices, message boxes and knob requests come out. After the input, the
 * tests read back the model, the displays, the drawn pictures or what the recorders caught. A few
 * tests need no input and check the layout, the dialog unit arithmetic or the placement on the
 * screen.
 */
#include "app/AppMessages.h"
#include "app/DialogUnits.h"
#include "app/InstrumentDialog.h"
#include "app/InstrumentView.h"
#include "app/KnobDialogs.h"
#include "tests/app/AppTestSupport.h"
#include "model/PitchTable.h"
#include "tests/support/RecordingPrompts.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace tavimbo {
namespace {

class InstrumentDialogTest : public ::testing::Test {
protected:
    // Model and engine come first among the members, so they are destroyed last: the dialog and
    // the view manager are built on them.
    InstrumentModel model_;
    PlayEngine engine_{model_};
    InstrumentModel& model() { return model_; }
    PlayEngine& playEngine() { return engine_; }

    // The order matters: slot 0 must exist before a dialog is made for it, and the view manager
    // needs the dialog's view and callbacks before it can be handed back to the dialog.
    InstrumentDialogTest()
    {
        model().createSlot(0, kDefaultRange);
        model().setVoiceControl(&voices);
        dialog = std::make_unique<InstrumentDialog>(0, &owner, model(), playEngine());
        views = std::make_unique<ViewManager>(dialog->view(), InstrumentDialog::viewPlacement(),
                                              dialog->viewCallbacks(), kStandardBodyPictures, model());
        dialog->setViewManager(views.get());
        dialog->openKnob = [this](KnobKind k) { knobs.push_back(k); };
    }
    ~InstrumentDialogTest() override
    {
        // The dialog lets go of the view manager before that is destroyed, so it never holds a
        // pointer to a dead one.
        dialog->setViewManager(nullptr);
        views.reset();
        dialog.reset();
        // The work area source is static and outlives the dialog; clearing it keeps one test's
        // screen from reaching the next.
        InstrumentDialog::setWorkAreaSource({});
    }

    // Posts the message as the program does, then delivers the dialog's queued events at once, so
    // a test can check the result on the next line without running an event loop.
    void send(int message, std::intptr_t wParam = 0, std::intptr_t lParam = 0)
    {
        postAppMessage(dialog.get(), message, wParam, lParam);
        QCoreApplication::sendPostedEvents(dialog.get());
    }
    // Presses and moves at the same point and leaves the button down; a test that wants the snap
    // has to release or leave the view itself.
    void drag(QPoint p)
    {
        test::press(dialog->view(), p);
        test::dragTo(dialog->view(), p);
    }
    InstrumentView* view() { return dialog->view(); }

    // The main window's side of the save and load requests.
    struct Owner : QWidget {
        // Request name and slot in the order they arrived, so that a test can check the sequence
        // as well as the content.
        std::vector<std::pair<std::string, InstrumentSlot>> received;
        void listenTo(InstrumentDialog& w)
        {
            connect(&w, &InstrumentDialog::saveRequested, this, [this](InstrumentSlot s) {
                received.emplace_back("save", s);
            });
            connect(&w, &InstrumentDialog::loadRequested, this, [this](InstrumentSlot s) {
                received.emplace_back("load", s);
            });
        }
    };

    test::MessageRecorder messages;
    test::FakeVoices voices;
    Owner owner;
    std::unique_ptr<InstrumentDialog> dialog;
    std::unique_ptr<ViewManager> views;
    std::vector<KnobKind> knobs;
};

TEST_F(InstrumentDialogTest, ControlsOfTheTemplate)
{
    // The units come from the dialog's own font, so the expected control rectangles follow
    // whatever font the machine supplies, while the window and the view are checked in fixed
    // pixels.
    const DialogUnits du = DialogUnits::forFont(dialog->font());
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Quenilo"));
    EXPECT_EQ(dialog->size(), QSize(409, 370));
    EXPECT_EQ(dialog->view()->geometry(), QRect(10, 130, 383, 200));
    struct Case { QPushButton* button; const char* text; QRect rect; };
    for (const Case& c : {Case{dialog->recordButton(), "演奏記録", du.rect(7, 31, 33, 21)},
                          Case{dialog->playButton(), "再生", du.rect(81, 31, 27, 21)},
                          Case{dialog->saveButton(), "保存", du.rect(112, 31, 19, 21)},
                          Case{dialog->loadButton(), "読込", du.rect(135, 31, 19, 21)},
                          Case{dialog->micButton(), "マイク入力", du.rect(44, 31, 33, 21)},
                          Case{dialog->guideButton(), "ガイド", du.rect(128, 7, 41, 20)},
                          Case{dialog->vibratoButton(), "自動ビブラート", du.rect(172, 7, 53, 20)}}) {
        EXPECT_EQ(c.button->text(), QString::fromUtf8(c.text));
        EXPECT_EQ(c.button->geometry(), c.rect) << c.text;
    }
    EXPECT_EQ(dialog->angleBar()->geometry(), du.rect(7, 61, 222, 14));
    EXPECT_EQ(dialog->pitchDisplay()->geometry(), du.rect(158, 42, 19, 12));
    EXPECT_EQ(dialog->volumeDisplay()->geometry(), du.rect(204, 42, 20, 12));
    EXPECT_EQ(dialog->sizeCombo()->itemText(1), QStringLiteral("大"));
    EXPECT_EQ(dialog->bodyCombo()->currentText(), QStringLiteral("クェニロ"));
    EXPECT_EQ(dialog->bodyCombo()->itemText(1), QStringLiteral("ピポルン"));
    EXPECT_TRUE(dialog->recordButton()->isChecked());
    EXPECT_TRUE(dialog->vibratoButton()->isChecked());
    EXPECT_EQ(dialog->angleBar()->maximum(), 360);
    // 37 notes from index 57 run up to index 93: three octaves with both end notes counted.
    EXPECT_EQ(dialog->lowestNote(), 57);
    EXPECT_EQ(dialog->noteCount(), 37);
}

TEST_F(InstrumentDialogTest, TheWindowCannotBeClosed)
{
    dialog->show();
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    EXPECT_TRUE(dialog->isVisible());
    // Escape and close() are separate ways out of a dialog, so both are tried; close() returns
    // false when the close event is refused.
    EXPECT_FALSE(dialog->close());
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(dialog->windowFlags() & Qt::WindowCloseButtonHint);
}

TEST_F(InstrumentDialogTest, DialogUnitsOfTheDialogFont)
{
    const QFont f = dialogFont();
    // Base units depend on the font actually found, so 7 and 13 are expected only where this
    // family at 12 pixels was resolved; elsewhere this check is passed over.
    if (QFontInfo(f).family() == QStringLiteral("IPAPGothic") && QFontInfo(f).pixelSize() == 12) {
        const DialogUnits du = DialogUnits::forFont(f);
        EXPECT_EQ(du.bx, 7);
        EXPECT_EQ(du.by, 13);
    }
    // Fixed base units make the arithmetic independent of the font: horizontal values are
    // multiplied by 7/4 and vertical ones by 13/8, as in 7 * 7/4 = 12.25 and 31 * 13/8 = 50.375.
    const DialogUnits du{7, 13};
    EXPECT_EQ(du.rect(7, 31, 33, 21), QRect(12, 50, 58, 34));  // 12.25, 50.4, 57.75, 34.1 rounded
}

TEST_F(InstrumentDialogTest, DraggingPlaysAndShowsTheNote)
{
    drag({231, 100});
    EXPECT_DOUBLE_EQ(model().pitchHandX(0), 231);
    // 442.02 Hz lies 7.9 cents above 440 Hz, and the display cuts the fraction off, hence A and 7.
    EXPECT_NEAR(voices.frequency[0], 442.02, 0.01);
    EXPECT_EQ(dialog->pitchDisplay()->text(), QStringLiteral("A"));
    EXPECT_EQ(dialog->centDisplay()->text(), QStringLiteral("7"));
}

TEST_F(InstrumentDialogTest, LargeSizeDoublesTheWindowAndHalvesTheMouse)
{
    dialog->sizeCombo()->setCurrentIndex(1);
    // Only the view doubles, from 383x200 to 766x400. The window grows by just that difference:
    // 409 + 383 = 792 and 370 + 200 = 570.
    EXPECT_EQ(dialog->size(), QSize(792, 570));
    EXPECT_EQ(dialog->view()->size(), QSize(766, 400));
    // The model keeps the coordinates of the small size, so a mouse point in the large view is
    // halved before it becomes the hand position.
    drag({400, 200});
    EXPECT_DOUBLE_EQ(model().pitchHandX(0), 200.0);
    EXPECT_DOUBLE_EQ(model().pitchHandY(0), 100.0);
    dialog->sizeCombo()->setCurrentIndex(0);
    EXPECT_EQ(dialog->size(), QSize(409, 370));
}

TEST_F(InstrumentDialogTest, ReleaseSnapsToTheNearestNote)
{
    // Three A notes at different octaves; a smaller x is a higher pitch. The snap lands on a whole
    // x, so a few cents can remain, such as 7 at x 231. The second case also starts at y 95 to
    // show that the snap brings y to 100.
    struct Case { QPoint dragTo; double x; const char* name; const char* cents; };
    for (const Case& c : {Case{{229, 100}, 231, "A", "7"}, Case{{158, 95}, 157, "A", "11"},
                          Case{{335, 100}, 332, "A", "0"}}) {
        drag(c.dragTo);
        test::release(view(), c.dragTo);
        EXPECT_DOUBLE_EQ(model().pitchHandX(0), c.x);
        EXPECT_DOUBLE_EQ(model().pitchHandY(0), 100);
        EXPECT_EQ(dialog->pitchDisplay()->text(), QString::fromUtf8(c.name));
        EXPECT_EQ(dialog->centDisplay()->text(), QString::fromUtf8(c.cents));
    }
}

TEST_F(InstrumentDialogTest, TheBodySilencesAndReleaseThereSnapsBack)
{
    drag({229, 100});
    // Entering the body mutes the voice but keeps the last pitch: x 229 gave 450 Hz, 38.9 cents
    // above 440 Hz, so the displays stay at A and 38.
    test::dragTo(view(), {70, 120});  // into the mute rectangle
    EXPECT_DOUBLE_EQ(voices.amplitude[0], 0.0);
    EXPECT_EQ(dialog->pitchDisplay()->text(), QStringLiteral("A"));
    EXPECT_EQ(dialog->centDisplay()->text(), QStringLiteral("38"));  // 450 Hz, as before
    test::release(view(), {70, 120});
    // The snap works from the pitch held before the body was entered, not from x 70 where the
    // button was let go, and the voice sounds again.
    EXPECT_DOUBLE_EQ(model().pitchHandX(0), 231);
    EXPECT_DOUBLE_EQ(voices.amplitude[0], 1.0);
}

TEST_F(InstrumentDialogTest, LeavingTheViewWithTheButtonHeldSnapsOnce)
{
    drag({229, 100});
    // Leaving with the button down counts as the release, so the hand snaps from 229 to 231 here.
    test::leave(view());
    EXPECT_DOUBLE_EQ(model().pitchHandX(0), 231);
    model().setSnapEnabled(false);
    test::release(view(), {229, 100});  // no second release reaches the snap
    model().setSnapEnabled(true);
    EXPECT_FALSE(views->isPressed(0));
    // The press ended when the mouse left, so a move without a new press does not take the hand to
    // 250.
    test::dragTo(view(), {250, 100});
    EXPECT_DOUBLE_EQ(model().pitchHandX(0), 231);
}

TEST_F(InstrumentDialogTest, PlayWithoutARecordingIsRefused)
{
    dialog->playButton()->click();
    EXPECT_EQ(messages.texts(), std::vector<std::string>{"演奏データが記録されていません。"});
    // The refusal must also put the buttons back: after the click, record is still the checked one
    // and the mode has not changed.
    EXPECT_TRUE(dialog->recordButton()->isChecked());
    EXPECT_TRUE(dialog->isRecordMode());
}

TEST_F(InstrumentDialogTest, RecordingThenStopSwitchesToPlay)
{
    dialog->micButton()->setChecked(true);
    // Record mode is the initial state, so this start begins a take; the mode controls are locked
    // until the stop.
    send(msg::kStart);
    EXPECT_TRUE(dialog->isStarted());
    EXPECT_TRUE(views->isPlaying(0));
    for (QPushButton* b : {dialog->recordButton(), dialog->playButton(), dialog->saveButton(), dialog->loadButton(),
                           dialog->micButton()})
        EXPECT_FALSE(b->isEnabled());
    // The start itself writes the first entry, before any hand movement.
    EXPECT_EQ(dialog->recordBuffer().count(), 1);
    send(msg::kStop);
    EXPECT_FALSE(views->isPlaying(0));
    EXPECT_TRUE(dialog->playButton()->isChecked());
    EXPECT_FALSE(dialog->isRecordMode());
    // Stopping a take goes over to play mode, where the microphone has no use: it is unticked and
    // stays disabled while the other buttons come back.
    EXPECT_FALSE(dialog->micButton()->isChecked());
    EXPECT_FALSE(dialog->micButton()->isEnabled());
    EXPECT_TRUE(dialog->loadButton()->isEnabled());
    dialog->playButton()->click();  // a recording exists now
    EXPECT_TRUE(messages.texts().empty());
}

TEST_F(InstrumentDialogTest, SaveAndLoadAskTheOwner)
{
    // The dialog only emits requests carrying its slot number and leaves the file work to its
    // owner, so the connection has to exist before the clicks.
    owner.listenTo(*dialog);
    dialog->saveButton()->click();
    dialog->loadButton()->click();
    EXPECT_EQ(owner.received, (std::vector<std::pair<std::string, InstrumentSlot>>{{"save", 0}, {"load", 0}}));
    // Load switches to play at once; the file is read when the owner serves it.
    EXPECT_TRUE(dialog->playButton()->isChecked());
    EXPECT_FALSE(dialog->isRecordMode());
    EXPECT_FALSE(dialog->micButton()->isEnabled());
    dialog->recordButton()->click();
    EXPECT_TRUE(dialog->isRecordMode());
    EXPECT_TRUE(dialog->micButton()->isEnabled());
}

TEST_F(InstrumentDialogTest, PlacementTilesTheWorkArea)
{
    const QRect area(0, 0, 1920, 1040);
    // The slots take the quarters of the work area, left to right and then down. Only the corner
    // comes from the quarter; the size is that of the window at the given scale.
    EXPECT_EQ(InstrumentDialog::placementFor(0, area, 1.0), QRect(0, 0, 409, 370));
    EXPECT_EQ(InstrumentDialog::placementFor(1, area, 1.0).topLeft(), QPoint(960, 0));
    EXPECT_EQ(InstrumentDialog::placementFor(2, area, 1.0).topLeft(), QPoint(0, 520));
    EXPECT_EQ(InstrumentDialog::placementFor(3, area, 1.0), QRect(960, 520, 409, 370));
    EXPECT_EQ(InstrumentDialog::placementFor(3, area, 2.0), QRect(960, 520, 792, 570));
    // A work area that does not start at the origin shifts the tiles: 100 + 1820/2 = 1010 and 30 +
    // 1010/2 = 535.
    EXPECT_EQ(InstrumentDialog::placementFor(3, QRect(100, 30, 1820, 1010), 1.0).topLeft(), QPoint(1010, 535));
    // A fixed work area replaces the real screen, so place() gives the same corner on any machine.
    InstrumentDialog::setWorkAreaSource([] { return QRect(0, 0, 1920, 1040); });
    InstrumentDialog slot3(3, nullptr, model(), playEngine());
    slot3.place();
    EXPECT_EQ(slot3.pos(), QPoint(960, 520));
}

TEST_F(InstrumentDialogTest, ThePictureTurnsWhenTheThumbIsReleased)
{
    QScrollBar* bar = dialog->angleBar();
    // While the thumb is held, its position moves but the picture stays at index 0; letting go
    // applies 180 and turns it to index 4.
    bar->setSliderDown(true);
    bar->setSliderPosition(180);
    EXPECT_EQ(views->angleIndex(0), 0);
    bar->setSliderDown(false);
    EXPECT_EQ(views->angleIndex(0), 4);
    bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    // A page step is 20 and a single step 2, so 180 becomes 160 and then 156. These steps act
    // without a held thumb.
    EXPECT_EQ(bar->value(), 160);
    bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
    bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
    EXPECT_EQ(bar->value(), 156);
    EXPECT_EQ(views->angleIndex(0), 3);
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    // 360 is a full turn and comes round to picture 0, the same as angle 0.
    EXPECT_EQ(views->angleIndex(0), 0);
}

TEST_F(InstrumentDialogTest, TheVolumeKnobOpensOnlyAtTheBack)
{
    // The same point is clicked twice, first with the front showing and then at 180, so only the
    // angle can explain the difference.
    test::press(view(), {50, 130});
    test::release(view(), {50, 130});
    EXPECT_TRUE(knobs.empty());
    dialog->angleBar()->setValue(180);
    test::press(view(), {50, 130});
    test::release(view(), {50, 130});
    ASSERT_EQ(knobs.size(), 1u);
    EXPECT_EQ(knobs[0], KnobKind::Volume);
}

TEST_F(InstrumentDialogTest, SettingsMessagesReachTheModel)
{
    // Messages carry whole numbers: volume in hundredths, so 50 is 0.5, and fine tuning in
    // thousandths, so 1000 is 1.0.
    send(msg::kSetVolume, 50);
    EXPECT_DOUBLE_EQ(model().volume(0), 0.5);
    EXPECT_DOUBLE_EQ(voices.amplitude[0], 0.0) << "the hand rests in the body";
    // With the hand out of the body, the same volume message now reaches the voice as amplitude
    // 0.5.
    model().setPitchHand(0, 231, 100);
    send(msg::kSetVolume, 50);
    EXPECT_DOUBLE_EQ(voices.amplitude[0], 0.5);
    send(msg::kSetRange, 134);
    EXPECT_EQ(model().range(0), 134);
    send(msg::kSetFineTuning, 1000);
    EXPECT_DOUBLE_EQ(model().fineTuning(0), 1.0);
}

TEST_F(InstrumentDialogTest, KeysStepAndBend)
{
    drag({229, 100});
    test::release(view(), {229, 100});  // on index 69
    send(msg::kSemitoneUp);
    EXPECT_DOUBLE_EQ(model().pitchHandX(0), model().handXForNote(0, 70, 0));
    EXPECT_EQ(dialog->pitchDisplay()->text(), QStringLiteral("A#"));
    send(msg::kSemitoneDown);
    send(msg::kSemitoneDown);
    EXPECT_EQ(dialog->pitchDisplay()->text(), QStringLiteral("G#"));
    // The model's frequency is the reference: a bend changes what the voice plays and leaves the
    // model's note alone. Up after down ends above the reference, so the two do not merely cancel
    // out.
    const double f = model().frequency(0);
    send(msg::kBendDown);
    EXPECT_LT(voices.frequency[0], f);
    send(msg::kBendUp);
    EXPECT_GT(voices.frequency[0], f);
    EXPECT_DOUBLE_EQ(model().frequency(0), f);
}

// The voice moves the drawn hand of the microphone window while its displays
// stay as they are: the view must be painted again to show where it went.
TEST_F(InstrumentDialogTest, TheSungNoteIsShownAtOnce)
{
    struct PaintCount : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* e) override
        {
            // Adds one for a paint event and none for others; returning false lets the view handle
            // the event as usual.
            paints += e->type() == QEvent::Paint;
            return false;
        }
    } count;
    dialog->show();
    dialog->micButton()->setChecked(true);
    QTest::qWait(50);  // the first paints are over
    view()->installEventFilter(&count);
    // Two different notes, so the hand has to move for the second report as well; the count is
    // reset each time so that earlier paints cannot satisfy the check.
    for (int pitchIndex : {70, 74}) {
        count.paints = 0;
        send(msg::kVoiceReport, pitchIndex);
        QElapsedTimer t;  // the window system paints within a frame or so
        t.start();
        // Stops at the first paint and gives up after 200 ms, so a missing repaint fails the test
        // instead of hanging it.
        while (count.paints == 0 && t.elapsed() < 200)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        EXPECT_DOUBLE_EQ(model().pitchHandX(0), model().handXForNote(0, pitchIndex, 0));
        EXPECT_GT(count.paints, 0) << pitchIndex;
    }
    view()->removeEventFilter(&count);
}

TEST_F(InstrumentDialogTest, CatEaredBodyFollowsTheVolumeHand)
{
    const QRgb antenna = views->picture(0, 0, false).pixel(66, 12);
    // pixel() returns an opaque colour, so the alpha bits are added to the body colour before
    // comparing.
    EXPECT_EQ(antenna, slotBodyColour(0) | 0xFF000000);
    dialog->bodyCombo()->setCurrentIndex(1);  // volume hand at its registration rest, y 10
    EXPECT_DOUBLE_EQ(model().expression(0), 1.0);
    EXPECT_EQ(dialog->volumeDisplay()->text(), QStringLiteral("127"));
    EXPECT_EQ(views->picture(0, 0, false).pixel(66, 12), 0xFFFFFFFF);  // ears instead of the antenna
    send(msg::kStart);
    // Starting moves the volume hand to y 100, which is silence. Expression is (100 - y) / 90,
    // from 1.0 at y 10 down to 0.
    EXPECT_DOUBLE_EQ(model().volumeHandY(0), 100);
    EXPECT_EQ(dialog->volumeDisplay()->text(), QStringLiteral("0"));
    // The wheel and the keypad each move the hand by 2, so two steps up lead from 100 to 96, and
    // one step down gives 98: 2/90 * 127 = 2.8, shown as 2.
    send(msg::kWheelUp);
    send(msg::kKeypadPlus);
    EXPECT_DOUBLE_EQ(model().volumeHandY(0), 96);
    EXPECT_EQ(dialog->volumeDisplay()->text(), QStringLiteral("5"));  // trunc(4/90 * 127)
    send(msg::kKeypadMinus);
    EXPECT_EQ(dialog->volumeDisplay()->text(), QStringLiteral("2"));
    dialog->bodyCombo()->setCurrentIndex(0);
    // The first body style has no use for the volume hand: expression is full although the hand is
    // still low.
    EXPECT_DOUBLE_EQ(model().expression(0), 1.0);
    EXPECT_EQ(dialog->volumeDisplay()->text(), QStringLiteral("127"));
}

TEST_F(InstrumentDialogTest, BodyStyleChangesSendTheExpressionInThePluginPath)
{
    struct Recorder : MidiOutput {
        std::vector<std::tuple<int, int, int>> sent;
        void sendMidi(int status, int data1, int data2) override { sent.emplace_back(status, data1, data2); }
    } midi;
    playEngine().setMidiOutput(&midi);
    // Half expression makes the two messages differ: the second style sends trunc(0.5 * 127) = 63,
    // and going back sends 127.
    model().setVolumeHandY(0, 55.0);  // expression 0.5
    dialog->bodyCombo()->setCurrentIndex(1);
    dialog->bodyCombo()->setCurrentIndex(0);
    EXPECT_TRUE(midi.sent.empty()) << "the sine path hears no messages";
    model().setOutputMode(OutputMode::DoveVoice);
    dialog->bodyCombo()->setCurrentIndex(1);
    dialog->bodyCombo()->setCurrentIndex(0);
    // The recorder is local to this test while the engine lives on in the fixture, so the pointer
    // is taken back before it dangles.
    playEngine().setMidiOutput(nullptr);
    using T = std::tuple<int, int, int>;
    // 0xB0 is a control change on the first MIDI channel and 11 is the expression controller; one
    // message is expected for each style change.
    EXPECT_EQ(midi.sent, (std::vector<T>{{0xB0, 11, 63}, {0xB0, 11, 127}}));
}

TEST_F(InstrumentDialogTest, GuideMarksTheNotesRightOfThePicture)
{
    dialog->guideButton()->click();
    // One mark for each of the 37 playable notes; a second click on the button takes them all
    // away.
    EXPECT_EQ(views->guideCount(0), 37);
    const QImage& c = views->surface(0);
    // x 332 is where the lowest A snaps to. Its mark has a different colour from that of the next
    // semitone, checked below.
    EXPECT_EQ(c.pixel(332, 100), qRgb(0, 127, 127));  // index 57, A
    EXPECT_EQ(c.pixel(model().handXForNote(0, 58, 0), 100), qRgb(0, 255, 0));
    dialog->guideButton()->click();
    EXPECT_EQ(views->guideCount(0), 0);
}

}  // namespace
}  // namespace tavimbo
