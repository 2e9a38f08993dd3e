/*
 * Tests the knob settings dialogs at three levels: the number helpers alone, a dialog built
 * directly, and a dialog opened through openKnobDialog or a real knob press. A recorder standing
 * in for the owner window collects the messages a dialog posts, so most tests compare the edit
 * text with the exact message list. Tests that go through a modal loop queue their checks on a
 * zero timer first, because the opening call returns only once the dialog has closed. The
 * parameterised tests run once per row of kDialogs.
 */
#include "app/AppMessages.h"
#include "app/DialogUnits.h"
#include "app/FineTuningDialog.h"
#include "app/InputHook.h"
#include "app/InstrumentDialog.h"
#include "model/PlayEngine.h"
#include "app/InstrumentView.h"
#include "app/KnobDialogs.h"
#include "app/TuningDialog.h"
#include "app/VolumeDialog.h"
#include "model/InstrumentModel.h"
#include "tests/app/AppMessageRecorder.h"
#include "tests/app/AppTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <ostream>
#include <memory>

namespace tavimbo {
namespace {

using Messages = std::vector<std::pair<int, std::intptr_t>>;

struct DialogCase {
    const char* name;
    KnobKind kind;
    const SettingsDialogShape* shape;
    // The model's value times the shape's scale: volume 1.0 shows as 100 and fine tuning 2.0 as
    // 2000.
    const char* openingText;  // with a new instrument's values
    QSize size;               // client size and "OK" rectangle in pixels for the
    QRect ok;                 // dialog font's 7 x 13 dialog units
    const char* screenshot;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failures
// instead of a dump of its bytes.
void PrintTo(const DialogCase& c, std::ostream* os) { *os << c.name; }

const DialogCase kDialogs[] = {
    {"Volume", KnobKind::Volume, &VolumeDialog::kShape, "100", {145, 128}, {12, 94, 88, 23}, "volume.png"},
    {"Tuning", KnobKind::Tuning, &TuningDialog::kShape, "133", {145, 146}, {23, 112, 88, 23}, "tuning.png"},
    {"FineTuning", KnobKind::FineTuning, &FineTuningDialog::kShape, "2000", {145, 159}, {30, 125, 88, 23},
     "fine-tuning.png"},
};

// Runs openKnobDialog and, inside its modal loop, hands the open dialog to act
// (which must close it).
void withOpenedDialog(KnobKind kind, const InstrumentModel& m, QWidget* window,
                      const std::function<void(SettingsDialog&)>& act)
{
    bool acted = false;
    // Must be queued before openKnobDialog blocks; the timer then fires inside the dialog's own
    // event loop, when it is the active modal widget.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<SettingsDialog*>(QApplication::activeModalWidget());
        // A failed ASSERT returns from this lambda only, so acted stays false and the check after
        // the call reports it too.
        ASSERT_NE(dialog, nullptr);
        acted = true;
        act(*dialog);
        if (dialog->isVisible())
            dialog->reject();  // keeps a failed expectation from hanging the run
    });
    openKnobDialog(kind, m, 0, window);
    EXPECT_TRUE(acted);
}

class SettingsDialogTest : public ::testing::TestWithParam<DialogCase> {
protected:
    void SetUp() override { model().createSlot(0, kDefaultRange); }
    InstrumentModel& model() { return model_; }

    InstrumentModel model_;
    test::AppMessageRecorder window;
};

TEST_P(SettingsDialogTest, OpensAtTheModelValueAndClosesWithoutPostingAnything)
{
    // Closes once by Escape and once by OK. The recorder is not cleared in between, so the empty
    // list at the end covers both openings and both ways of closing.
    for (const bool byEscape : {true, false}) {
        withOpenedDialog(GetParam().kind, model(), &window, [&](SettingsDialog& dialog) {
            EXPECT_EQ(dialog.windowTitle().toStdString(), GetParam().shape->caption);
            EXPECT_EQ(dialog.edit()->text().toStdString(), GetParam().openingText);
            EXPECT_TRUE(dialog.isInitialised());
            if (byEscape)
                QTest::keyClick(dialog.edit(), Qt::Key_Escape);
            else
                QTest::mouseClick(dialog.okButton(), Qt::LeftButton);
            EXPECT_FALSE(dialog.isVisible());
        });
    }
    EXPECT_EQ(window.messages(), Messages{});
}

TEST_P(SettingsDialogTest, UpDownStopsAtTheRangeLimits)
{
    const SettingsDialogShape& shape = *GetParam().shape;
    // The constructor takes a model value, not a position, hence the division: for volume, 100 /
    // 100 opens at 1.0 and shows 100.
    SettingsDialog dialog(shape, shape.maximum / shape.scale, 0, &window);
    EXPECT_EQ(dialog.edit()->text().toInt(), shape.maximum);
    dialog.upDown()->upButton()->click();
    EXPECT_EQ(dialog.edit()->text().toInt(), shape.maximum);
    EXPECT_EQ(window.messages(), Messages{});

    // One step off the limit posts exactly one message, for volume 99; the blocked step before it
    // posted none.
    dialog.upDown()->downButton()->click();
    EXPECT_EQ(window.messages(), (Messages{{shape.message, shape.maximum - 1}}));

    // Drops the message of the step down, so that the last comparison sees only what follows.
    window.clear();
    dialog.upDown()->setPosition(shape.minimum);
    dialog.upDown()->downButton()->click();
    EXPECT_EQ(dialog.edit()->text().toInt(), shape.minimum);
    EXPECT_EQ(window.messages(), (Messages{{shape.message, shape.minimum}}));  // from setPosition only
}

// The template's rectangles in pixels; the picture goes to the screenshot
// folder for the help pages.
TEST_P(SettingsDialogTest, LaysOutTheTemplate)
{
    SettingsDialog dialog(*GetParam().shape, 1.0, 0, &window);
    const DialogUnits du = DialogUnits::forFont(dialog.font());
    // The expected pixel rectangles hold only for a font of this measure, so on another font the
    // test is skipped, and no screenshot is written either.
    if (du.bx != 7 || du.by != 13)
        GTEST_SKIP() << "the dialog font measures " << du.bx << " x " << du.by;
    EXPECT_EQ(dialog.size(), GetParam().size);
    EXPECT_EQ(dialog.edit()->geometry(), QRect(12, 11, 91, 28));
    EXPECT_EQ(dialog.upDown()->geometry(), QRect(107, 11, 26, 28));
    EXPECT_EQ(dialog.okButton()->geometry(), GetParam().ok);
    EXPECT_TRUE(dialog.okButton()->isDefault());

    dialog.show();
    // QPixmap::save does not create folders; mkpath also succeeds when the folder already exists.
    QDir().mkpath(QStringLiteral(TAVIMBO_SCREENSHOT_DIR));
    EXPECT_TRUE(dialog.grab().save(QDir(QStringLiteral(TAVIMBO_SCREENSHOT_DIR)).filePath(QString::fromUtf8(GetParam().screenshot))));
}

// The name becomes the test's suffix, where GoogleTest accepts no hyphens or spaces, hence
// "FineTuning".
INSTANTIATE_TEST_SUITE_P(Knobs, SettingsDialogTest, ::testing::ValuesIn(kDialogs),
                         [](const ::testing::TestParamInfo<DialogCase>& p) { return std::string(p.param.name); });

TEST(TuningDialogTest, UpArrowFrom133PostsTheNextTuningAtOnce)
{
    test::AppMessageRecorder window;
    TuningDialog dialog(133.0, 0, &window);
    dialog.upDown()->upButton()->click();
    EXPECT_EQ(dialog.edit()->text(), QStringLiteral("134"));
    EXPECT_EQ(window.messages(), (Messages{{msg::kSetRange, 134}}));
}

// The number is parsed first and then clamped: "99999999999" saturates in leadingInteger and is
// then held to 532, while "-7" parses as -7 and is raised to 0.
TEST(SettingsDialogTypingTest, TypedTextPostsItsLeadingNumberHeldToTheRange)
{
    struct Case {
        const SettingsDialogShape* shape;
        const char* typed;
        std::intptr_t posted;
    };
    const Case cases[] = {
        {&VolumeDialog::kShape, "abc", 0},       // no leading number: 0, silence
        {&VolumeDialog::kShape, " 42dB", 42},
        {&VolumeDialog::kShape, "250", 100},     // over the MIDI volume limit
        {&VolumeDialog::kShape, "-7", 0},
        {&TuningDialog::kShape, "0", 66},        // a zero range would divide by zero
        {&TuningDialog::kShape, "99999999999", 532},
        {&FineTuningDialog::kShape, "4500", 4500},
    };
    // A fresh recorder and dialog for each case keep the expected list at one message, which also
    // shows that construction posts nothing.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        test::AppMessageRecorder window;
        SettingsDialog dialog(*c.shape, 1.0, 0, &window);
        // setText emits textChanged but not textEdited, so the dialog has to react to the former
        // for this to post.
        dialog.edit()->setText(QString::fromUtf8(c.typed));
        EXPECT_EQ(window.messages(), (Messages{{c.shape->message, c.posted}}));
    }
}

TEST(SettingsDialogTypingTest, UpDownContinuesFromTheTypedNumber)
{
    test::AppMessageRecorder window;
    VolumeDialog dialog(1.0, 0, &window);
    dialog.edit()->setText(QStringLiteral("50"));
    dialog.upDown()->upButton()->click();
    EXPECT_EQ(dialog.edit()->text(), QStringLiteral("51"));

    // Posts 0 yet leaves the up-down's position at 51, so the next step down gives 50 and not -1
    // or 0. Each click posts once, although it also rewrites the edit's text.
    dialog.edit()->setText(QStringLiteral("loud"));  // no number: steps from where it was
    dialog.upDown()->downButton()->click();
    EXPECT_EQ(dialog.edit()->text(), QStringLiteral("50"));
    EXPECT_EQ(window.messages(), (Messages{{msg::kSetVolume, 50}, {msg::kSetVolume, 51}, {msg::kSetVolume, 0},
                                           {msg::kSetVolume, 50}}));
}

TEST(SettingsDialogTypingTest, ArrowKeysInTheEditStepTheNumberWhenNoKeyFilterTakesThem)
{
    // The installed hook would take the arrow keys before the edit sees them. Its state is
    // remembered and put back at the end, so other tests in the same process find it unchanged.
    const bool hooked = isInputHookInstalled();
    removeInputHook();
    test::AppMessageRecorder window;
    FineTuningDialog dialog(2.0, 0, &window);
    // From 2000 the keys go to 2001, 2002 and back to 2001.
    QTest::keyClick(dialog.edit(), Qt::Key_Up);
    QTest::keyClick(dialog.edit(), Qt::Key_Up);
    QTest::keyClick(dialog.edit(), Qt::Key_Down);
    EXPECT_EQ(dialog.edit()->text(), QStringLiteral("2001"));
    if (hooked)
        installInputHook();
}

TEST(SettingsDialogValuesTest, LeadingInteger)
{
    EXPECT_EQ(leadingInteger(u""), 0);
    EXPECT_EQ(leadingInteger(u"  -12x3"), -12);
    EXPECT_EQ(leadingInteger(u"+8"), 8);
    EXPECT_EQ(leadingInteger(u"x12"), 0);
    EXPECT_EQ(leadingInteger(u"1,000"), 1);  // no thousands separators
    // Thirty digits overflow 64 bits as well, so the value must saturate while it is being read,
    // not after.
    EXPECT_EQ(leadingInteger(u"123456789012345678901234567890"), INT_MAX);
    EXPECT_EQ(leadingInteger(u"-123456789012345678901234567890"), INT_MIN);
}

// Guards the conversion back from a floating-point value: in doubles 0.29 * 100 is slightly below
// 29, and truncating it would reopen the dialog at 28.
TEST(SettingsDialogValuesTest, EverySetValueReopensAtTheSameNumber)
{
    InstrumentModel m;
    m.createSlot(0, kDefaultRange);
    for (int percent = 0; percent <= 100; ++percent) {
        // ASSERT rather than EXPECT, so the first wrong value ends the test instead of flooding
        // the log from thousands of steps.
        m.setVolume(0, percent);
        ASSERT_EQ(initialPosition(m.volume(0), VolumeDialog::kShape.scale), percent);
    }
    for (int thousandths = 100; thousandths <= 10000; ++thousandths) {
        m.setFineTuning(0, thousandths);
        ASSERT_EQ(initialPosition(m.fineTuning(0), FineTuningDialog::kShape.scale), thousandths);
    }
}

}  // namespace
}  // namespace tavimbo

namespace tavimbo {
namespace {

// The whole road from the knob on the back view to the sound: press the tuning
// knob of a real instrument window, click the up arrow in the dialog that
// opens, and the slot's range and pitch have changed before the dialog closes.
TEST(SettingsDialogInstrumentTest, TuningKnobUpArrowShiftsThePitchAtOnce)
{
    InstrumentModel model;
    PlayEngine engine(model);
    model.createSlot(0, kDefaultRange);
    test::FakeVoices voices;
    model.setVoiceControl(&voices);
    QWidget owner;
    {
        InstrumentDialog window(0, &owner, model, engine);
        ViewManager views(window.view(), InstrumentDialog::viewPlacement(), window.viewCallbacks(),
                          kStandardBodyPictures, model);
        window.setViewManager(&views);
        views.setAngle(0, 180);  // the back, with the knobs
        model.setPitchHand(0, 231.0, 100.0);
        model.applyDistance(0, model.distanceFromBody(0));
        const double before = model.frequency(0);

        bool opened = false;
        // Queued before the press, since the dialog's modal loop runs within the simulated mouse
        // calls below.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<TuningDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            opened = true;
            EXPECT_EQ(dialog->edit()->text(), QStringLiteral("133"));
            dialog->upDown()->upButton()->click();
            // The click only posts its message; delivering it here lets the model be checked while
            // the dialog is still open.
            QCoreApplication::sendPostedEvents();
            EXPECT_EQ(model.range(0), 134);
            EXPECT_GT(model.frequency(0), before);  // a wider range puts the same hand higher
            // The new pitch has also reached the voice control, not just the model.
            EXPECT_EQ(voices.frequency[0], model.frequency(0));
            // Ends the modal loop, without which the mouse calls below would not return.
            dialog->accept();
        });
        test::press(window.view(), QPoint(90, 130));  // inside the tuning knob
        test::release(window.view(), QPoint(90, 130));
        EXPECT_TRUE(opened);
        // Detaches views while both objects exist; views is declared later and so is destroyed
        // before window.
        window.setViewManager(nullptr);
    }
    // voices is destroyed before model, which must not keep a pointer to it.
    model.setVoiceControl(nullptr);
}

}  // namespace
}  // namespace tavimbo
