// The main window's "低遅延モード" item: beside the About item, reported when
// the user picks it, and heard from the next start on.
#include "app/InstrumentDialog.h"
#include "app/MainDialog.h"
#include "audio/SineSynth.h"
#include "audio/VirtualWaveOutBackend.h"
#include "host/PluginHost.h"
#include "tests/support/RecordingPrompts.h"
#include "tests/app/TestProgram.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <gtest/gtest.h>

#include <vector>

namespace tavimbo {
namespace {

// Runs a whole main window on the virtual sound output. That output is declared before the dialog
// and so outlives it, even without the explicit reset.
class LowLatencyMenuTest : public ::testing::Test {
protected:
    LowLatencyMenuTest()
    {
        // Set before the main window is built, so that any window placed during construction
        // already sees this work area.
        InstrumentDialog::setWorkAreaSource([] { return QRect(0, 0, 1920, 1040); });
        dialog = std::make_unique<test::MainDialogWithSession>();
        dialog->latencyModeChosen = [this](LatencyMode m) { chosen.push_back(m); };
    }
    ~LowLatencyMenuTest() override
    {
        // The dialog goes first, while the list its callback writes to still exists; the static
        // work area source is cleared after it.
        dialog.reset();
        InstrumentDialog::setWorkAreaSource({});
    }
    // Delivers all queued events, so that what start() and stop() leave in the queue has taken
    // effect before the settings are read.
    void settle() { QCoreApplication::sendPostedEvents(); }

    VirtualWaveOutScope sound;
    test::MessageRecorder messages;
    std::unique_ptr<MainDialog> dialog;
    std::vector<LatencyMode> chosen;
};

TEST_F(LowLatencyMenuTest, TheItemSitsBesideTheAboutItemAndStartsUnticked)
{
    QAction* item = dialog->lowLatencyAction();
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->text(), QStringLiteral("低遅延モード(&L)"));
    EXPECT_TRUE(item->isCheckable());
    EXPECT_FALSE(item->isChecked());
    EXPECT_EQ(dialog->latencyMode(), LatencyMode::Standard);
    const QList<QAction*> menu = dialog->actions();
    const qsizetype at = menu.indexOf(item);
    const qsizetype about = menu.indexOf(dialog->findChild<QAction*>(QStringLiteral("about")));
    // indexOf gives -1 for an action that is not in the list, so both positions are checked before
    // their distance means anything.
    ASSERT_GE(at, 0);
    ASSERT_GE(about, 0);
    EXPECT_LE(std::abs(about - at), 2) << "only a separator lies between them";
}

TEST_F(LowLatencyMenuTest, APickIsReportedAndASettingFromOutsideIsNot)
{
    // Setting the mode from code updates the tick without a report; otherwise restoring a stored
    // choice would look like a pick by the user.
    dialog->setLatencyMode(LatencyMode::Low);
    EXPECT_TRUE(dialog->lowLatencyAction()->isChecked());
    EXPECT_TRUE(chosen.empty());
    // Each trigger flips the tick, so from Low the reports come as Standard, then Low.
    dialog->lowLatencyAction()->trigger();
    EXPECT_EQ(dialog->latencyMode(), LatencyMode::Standard);
    dialog->lowLatencyAction()->trigger();
    EXPECT_EQ(dialog->latencyMode(), LatencyMode::Low);
    EXPECT_EQ(chosen, (std::vector<LatencyMode>{LatencyMode::Standard, LatencyMode::Low}));
}

TEST_F(LowLatencyMenuTest, TheChoiceIsHeardFromTheNextStart)
{
    SineSynth& synth = *dialog->sineSynth();
    dialog->start();
    settle();
    ASSERT_TRUE(synth.isRunning());
    // Picked while the stream runs: the value stays 3969 through the stop and becomes 529 only
    // with the next start.
    dialog->lowLatencyAction()->trigger();
    EXPECT_EQ(synth.settings().renderAhead, 3969) << "the running stream keeps its timing";
    dialog->stop();
    settle();
    EXPECT_EQ(synth.settings().renderAhead, 3969) << "until the next start";
    dialog->start();
    settle();
    EXPECT_EQ(synth.settings().renderAhead, 529);
    EXPECT_EQ(dialog->pluginHost()->settings().renderAhead, 529) << "both sound paths";
    dialog->stop();
    settle();
    // Back to Standard, where the two sound paths differ: 2646 for the plug-in host and 3969 for
    // the synth, while Low gives both 529.
    dialog->lowLatencyAction()->trigger();
    dialog->sourceCombo()->setCurrentIndex(1);  // 猫声波
    dialog->start();
    settle();
    EXPECT_EQ(dialog->pluginHost()->settings().renderAhead, 2646);
    EXPECT_EQ(synth.settings().renderAhead, 3969);
    dialog->stop();
    settle();
}

}  // namespace
}  // namespace tavimbo
