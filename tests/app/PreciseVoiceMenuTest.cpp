// The instrument windows' "高精度の音程検出" item: one choice for the program,
// ticked in every window, reported when the user picks it, heard at once by
// the microphone slot, and kept for the next run.
#include "app/InstrumentDialog.h"
#include "app/LatencySetting.h"
#include "app/MainDialog.h"
#include "audio/PreciseVoiceTracker.h"
#include "audio/VirtualWaveOutBackend.h"
#include "model/PlayEngine.h"
#include "tests/app/TestProgram.h"
#include "tests/support/RecordingPrompts.h"
#include "tests/support/VoiceMaterial.h"

#include <QAction>
#include <QCoreApplication>
#include <QSettings>
#include <QTest>
#include <gtest/gtest.h>

#include <vector>

namespace tavimbo {
namespace {

// Picks the menu item as a user would and follows the choice to the other windows, to the tracker
// that listens on the microphone and to the stored setting. The dialog runs on virtual sound
// devices, so a test can feed samples into the input and look at where the hand of the instrument
// model ends up. The fixture's callback collects the choices the dialog reports, and the restart
// test replaces it with the function that stores them. Analysis finishes at its own pace, so the
// singing test waits on the tracker's count of hops after each block.
class PreciseVoiceMenuTest : public ::testing::Test {
protected:
    PreciseVoiceMenuTest()
    {
        InstrumentDialog::setWorkAreaSource([] { return QRect(0, 0, 1920, 1040); });
        dialog = std::make_unique<test::MainDialogWithSession>();
        dialog->voiceTrackerChosen = [this](VoiceTrackerKind k) { chosen.push_back(k); };
    }
    ~PreciseVoiceMenuTest() override
    {
        // Reset here and not left to the members: the list of choices is declared after the dialog
        // and would be destroyed before it, while the dialog's callback still refers to it.
        dialog.reset();
        InstrumentDialog::setWorkAreaSource({});
    }
    void settle() { QCoreApplication::sendPostedEvents(); }
    QAction* item(int slot) { return dialog->instrument(slot)->preciseVoiceAction(); }

    VirtualWaveOutScope sound;
    test::MessageRecorder messages;
    std::unique_ptr<MainDialog> dialog;
    std::vector<VoiceTrackerKind> chosen;
};

TEST_F(PreciseVoiceMenuTest, OneTickForEveryWindowReportedOnlyWhenTheUserPicksIt)
{
    dialog->addInstrument();
    for (int slot : {0, 1}) {
        ASSERT_NE(item(slot), nullptr);
        EXPECT_EQ(item(slot)->text(), QStringLiteral("高精度の音程検出"));
        EXPECT_TRUE(item(slot)->isCheckable());
        EXPECT_FALSE(item(slot)->isChecked());
        EXPECT_TRUE(dialog->instrument(slot)->actions().contains(item(slot))) << "in the window's context menu";
    }
    EXPECT_EQ(dialog->voiceTrackerKind(), VoiceTrackerKind::Standard);

    // Triggering acts as a click on the item, so it toggles the tick and is reported, unlike
    // setVoiceTracker below.
    item(1)->trigger();
    EXPECT_TRUE(item(0)->isChecked()) << "ticked in the other window too";
    EXPECT_EQ(dialog->voiceTrackerKind(), VoiceTrackerKind::Precise);
    dialog->addInstrument();
    EXPECT_TRUE(item(2)->isChecked()) << "and in a window added later";
    item(0)->trigger();
    EXPECT_FALSE(item(1)->isChecked());
    EXPECT_FALSE(item(2)->isChecked());
    // Two picks, two reports: ticking the other windows, and adding one that starts ticked,
    // reports nothing more.
    EXPECT_EQ(chosen, (std::vector<VoiceTrackerKind>{VoiceTrackerKind::Precise, VoiceTrackerKind::Standard}));

    dialog->setVoiceTracker(VoiceTrackerKind::Precise);
    EXPECT_TRUE(item(1)->isChecked());
    EXPECT_EQ(chosen.size(), 2u) << "a choice from outside (the settings, --voice) is not reported";
}

TEST_F(PreciseVoiceMenuTest, TheMicrophoneSlotListensWithTheChosenTrackerAndSwitchesWhileListening)
{
    dialog->instrument(0)->micButton()->setChecked(true);
    item(0)->trigger();
    dialog->start();
    settle();
    // The cast shows which tracker is in use. While it is the precise one, pitchTracker() gives
    // null.
    ASSERT_NE(dynamic_cast<PreciseVoiceTracker*>(dialog->voiceTracker()), nullptr);
    EXPECT_EQ(dialog->pitchTracker(), nullptr);
    EXPECT_TRUE(dialog->voiceTracker()->isRunning());
    EXPECT_TRUE(sound.lastInput()->isOpen());

    // Changed without a stop, so the new tracker has to be running already and the latest input
    // device open.
    item(0)->trigger();  // back to the standard tracker, while listening
    ASSERT_NE(dialog->pitchTracker(), nullptr);
    EXPECT_TRUE(dialog->pitchTracker()->isRunning());
    EXPECT_TRUE(sound.lastInput()->isOpen()) << "its own input device";
    dialog->stop();
    // The tracker still exists after the stop; it has only stopped running and closed its input.
    EXPECT_FALSE(dialog->voiceTracker()->isRunning());
    EXPECT_FALSE(sound.lastInput()->isOpen());
}

TEST_F(PreciseVoiceMenuTest, SingingMovesTheHandAsTheStandardTrackersReportsDo)
{
    dialog->setVoiceTracker(VoiceTrackerKind::Precise);
    dialog->instrument(0)->micButton()->setChecked(true);
    dialog->start();
    settle();
    auto* tracker = dynamic_cast<PreciseVoiceTracker*>(dialog->voiceTracker());
    ASSERT_NE(tracker, nullptr);
    std::shared_ptr<VirtualWaveOutBackend> microphone = sound.lastInput();
    InstrumentModel& model = dialog->session().model();

    // A sung "o" at 220 Hz, its second harmonic 6 dB above the first, 12 hops.
    const test::VoiceClip vowel = test::sungVowel("o", 220.0, 0.15, 0.3, 0.0, 5.5, 440.0);
    const int hop = PreciseVoiceTracker::kHopSamples;
    // Feeds whole hops; samples left over at the end that don't fill one are dropped.
    for (int at = 0; at + hop <= static_cast<int>(vowel.samples.size()); at += hop) {
        // Read before recording, so that the wait below ends when this very hop has been analysed.
        const std::uint64_t before = tracker->hopsAnalysed();
        microphone->record(vowel.samples.data() + at, static_cast<std::size_t>(hop));
        settle();
        // At most 400 waits of 1 ms, with events handled meanwhile. The settle after it delivers
        // what the analysis posted, so the hand has moved before the next hop is fed.
        for (int i = 0; i < 400 && tracker->hopsAnalysed() == before; ++i)
            QTest::qWait(1);
        settle();
    }
    // The hand where the report of note 57 puts it, within the cents the
    // reading is off by.
    const VoiceReport report = voiceReportFor(57.0, 0.0);
    // 220 Hz is note 57, twelve semitones below note 69 at 440 Hz. The tolerance is 3 units of
    // hand position.
    EXPECT_NEAR(model.pitchHandX(0), model.handXForNote(0, report.pitchIndex, 0), 3.0);
    EXPECT_DOUBLE_EQ(model.pitchHandY(0), 100.0);

    // Silence: the hand goes back to rest as the standard tracker's no-pitch report does.
    for (int b = 0; b < 6; ++b) {
        const std::uint64_t before = tracker->hopsAnalysed();
        // A null pointer records silence of the given length.
        microphone->record(nullptr, static_cast<std::size_t>(hop));
        settle();
        for (int i = 0; i < 400 && tracker->hopsAnalysed() == before; ++i)
            QTest::qWait(1);
        settle();
    }
    // A fresh model with its hands reset supplies the rest position, so no number is written here.
    InstrumentModel rest;
    rest.resetHands(0, true);
    EXPECT_EQ(model.pitchHandX(0), rest.pitchHandX(0));
    dialog->stop();
}

// The program's start gives the dialog the stored choice, and stores the
// user's: a tick survives the next run.
TEST_F(PreciseVoiceMenuTest, TheChoiceIsKeptAcrossARestart)
{
    // Kept to put the setting back at the end, since this test writes to the real store.
    const VoiceTrackerKind before = storedVoiceTracker();
    dialog->setVoiceTracker(storedVoiceTracker());
    dialog->voiceTrackerChosen = storeVoiceTracker;
    // A stored precise choice would start ticked, and the trigger below would then untick it.
    // Clearing it first makes both starting points end with a tick.
    if (item(0)->isChecked())
        item(0)->trigger();
    item(0)->trigger();
    dialog.reset();

    // Nothing passes from the old dialog to this one except the stored setting.
    dialog = std::make_unique<test::MainDialogWithSession>();
    dialog->setVoiceTracker(storedVoiceTracker());
    EXPECT_TRUE(item(0)->isChecked());
    EXPECT_EQ(dialog->voiceTrackerKind(), VoiceTrackerKind::Precise);
    // The checks above are expectations, not assertions, so a failure there still reaches this
    // line and restores the setting.
    storeVoiceTracker(before);
}

}  // namespace
}  // namespace tavimbo
