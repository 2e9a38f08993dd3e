// The main dialog playing through the plug-in host: programs, rendering in
// place of the synthesizer, the notices of the host's device, and play
// reaching the plug-ins. The plug-in file is the host tests' rendering
// plug-in, which logs what it is given.

#include "app/InstrumentDialog.h"
#include "app/InstrumentView.h"
#include "app/MainDialog.h"
#include "audio/SineSynth.h"
#include "audio/VirtualWaveOutBackend.h"
#include "host/PluginHost.h"
#include "tests/app/AppTestSupport.h"
#include "tests/host/plugins/CallLog.h"
#include "tests/support/RecordingPrompts.h"
#include "tests/app/TestProgram.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace tavimbo {
namespace {

using namespace std::chrono_literals;

// Drives the main dialog by its controls and by mouse presses, with virtual sound devices in place
// of real ones, and reads from a shared log what reached the plug-in. The plug-in is loaded into
// this process and finds the log through an address in an environment variable. That variable, the
// link to the plug-in and the current folder must therefore be in place before the dialog is made,
// because its first instrument loads the plug-in at once. Rendering runs on a thread of its own,
// so a test that needs messages delivered first advances the virtual device and waits.
class PluginPathDialogTest : public ::testing::Test {
protected:
    PluginPathDialogTest()
    {
        // A fixed work area keeps the window layout from depending on the screen of the machine.
        InstrumentDialog::setWorkAreaSource([] { return QRect(0, 0, 1920, 1040); });
        char address[32];
        // The address is written in hexadecimal without a prefix. It stays valid because the log
        // is a member of the fixture and is not moved.
        std::snprintf(address, sizeof address, "%llx",
                      static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(&log)));
        setenv("TAVIMBO_TEST_PLUGIN_LOG", address, 1);
        pluginFile = folder.path() + QStringLiteral("/Sorbilan.so");
        QFile::link(QStringLiteral(TEST_PLUGIN_RENDERING), pluginFile);
        const QString saved = QDir::currentPath();
        // The dialog looks for the plug-in from the folder that is current while it is made.
        // Instruments added later still load it from there, although the old folder is restored
        // right after.
        QDir::setCurrent(folder.path());
        dialog = std::make_unique<test::MainDialogWithSession>();
        QDir::setCurrent(saved);
    }
    ~PluginPathDialogTest() override
    {
        // The dialog goes first, while the log, its variable and the virtual devices still exist
        // for a plug-in that is being closed.
        dialog.reset();
        unsetenv("TAVIMBO_TEST_PLUGIN_LOG");
        InstrumentDialog::setWorkAreaSource({});
    }

    // Delivers what is already posted to this thread; it doesn't wait for the render thread.
    void settle() { QCoreApplication::sendPostedEvents(); }
    PluginHost& host() { return *dialog->pluginHost(); }
    // The plug-in host's device: the last one made.
    std::shared_ptr<VirtualWaveOutBackend> hostDevice() { return sound.last(); }

    // The programs set so far, in order.
    std::vector<std::intptr_t> programs() const
    {
        std::vector<std::intptr_t> p;
        for (int i = 0; i < log.count; ++i)
            if (log.opcodes[i] == vst::effSetProgram)
                p.push_back(log.values[i]);
        return p;
    }

    // Plays on, 441 frames a period, until the render thread has delivered
    // every message queued so far (a message due in a later block waits for
    // the pass that renders it).
    bool playOnePass()
    {
        for (int period = 0; period < 20; ++period) {
            // Two further passes are awaited because one may already be under way when the count
            // is read. Each period waits at most 400 * 5 ms = 2 s, then looks at the pool whether
            // or not the passes came.
            const std::uint64_t before = host().stream().passCount();
            hostDevice()->advance(441);
            for (int i = 0; i < 400 && host().stream().passCount() < before + 2; ++i)
                std::this_thread::sleep_for(5ms);
            if (host().eventPoolUsed() == 0)
                return true;
        }
        // Messages were still queued after 20 periods; callers assert on this result.
        return false;
    }

    VirtualWaveOutScope sound;
    test::MessageRecorder messages;
    // The plug-in writes here directly, so the object must outlive the dialog, which is declared
    // after it and destroyed before it.
    TestPluginCallLog log;
    QTemporaryDir folder;
    QString pluginFile;
    std::unique_ptr<MainDialog> dialog;
};

TEST_F(PluginPathDialogTest, EachStartSetsTheChosenProgramInEverySlotAndRendersInPlaceOfTheSynthesizer)
{
    dialog->addInstrument();
    ASSERT_EQ(host().loadedCount(), 2);
    EXPECT_TRUE(messages.texts().empty());
    EXPECT_EQ(programs(), (std::vector<std::intptr_t>{5, 5})) << "each new instrument starts on the cat";

    dialog->sourceCombo()->setCurrentIndex(2);  // 鳩声波
    dialog->startButton()->click();
    // A start sets the program again in both slots, adding two entries. Entry 2 of the box gives
    // program 0 and entry 1 gives program 5.
    EXPECT_EQ(programs(), (std::vector<std::intptr_t>{5, 5, 0, 0}));
    EXPECT_TRUE(host().isRunning());
    EXPECT_FALSE(dialog->sineSynth()->isRunning());
    EXPECT_FALSE(dialog->sineSynth()->isVibratoRunning());
    dialog->startButton()->click();
    EXPECT_FALSE(host().isRunning());

    dialog->sourceCombo()->setCurrentIndex(1);  // 猫声波
    dialog->startButton()->click();
    EXPECT_EQ(programs(), (std::vector<std::intptr_t>{5, 5, 0, 0, 5, 5}));
    EXPECT_TRUE(host().isRunning());
    dialog->startButton()->click();

    dialog->sourceCombo()->setCurrentIndex(0);  // 正弦波: no program, no host
    dialog->startButton()->click();
    // Still six: starting with the sine wave sends no program change to either plug-in.
    EXPECT_EQ(programs().size(), 6u);
    EXPECT_FALSE(host().isRunning());
    EXPECT_TRUE(dialog->sineSynth()->isRunning());
    dialog->startButton()->click();
}

TEST_F(PluginPathDialogTest, FinishedBuffersOfTheHostsDeviceGoBackToTheHost)
{
    dialog->sourceCombo()->setCurrentIndex(1);
    dialog->start();
    const auto device = hostDevice();
    const int queued = device->queuedCount();
    ASSERT_EQ(queued, PluginHost::kBufferCount);
    // The device advances in frames and a frame here is two bytes, hence the division.
    device->advance(PluginHost::kBytesPerBuffer / 2);  // one whole buffer played
    EXPECT_EQ(device->queuedCount(), queued - 1);
    // The finished buffer comes back through a posted event, so the queue is one short until
    // events are delivered.
    settle();
    EXPECT_EQ(device->queuedCount(), queued);
    dialog->stop();
}

TEST_F(PluginPathDialogTest, PlayingReachesThePluginAndTheStopEndsTheNote)
{
    dialog->sourceCombo()->setCurrentIndex(1);
    dialog->start();
    settle();
    InstrumentView* v = dialog->instrument(0)->view();
    test::press(v, {231, 100});
    // The drag ends where the press began, so the hand stays at x 231, which sounds note 57.
    test::dragTo(v, {231, 100});
    ASSERT_TRUE(playOnePass());
    dialog->stop();
    settle();  // the instrument's stop sends its note off, queued for the next start
    // The second start exists to render the note off; without it the message would stay queued and
    // the plug-in would not see it.
    dialog->start();
    settle();
    ASSERT_TRUE(playOnePass());
    dialog->stop();
    settle();

    const TestPluginInstanceLog& plugin = log.instances[0];
    std::vector<std::tuple<int, int, int>> notes;
    // The mask drops the channel and the bit that tells on from off: 0x80 and 0x90 both give 0x80
    // and pass, while 0xB0 gives 0xA0 and is skipped.
    for (int i = 0; i < plugin.eventCount; ++i)
        if ((plugin.midi[i][0] & 0xE0) == 0x80)
            notes.emplace_back(plugin.midi[i][0], plugin.midi[i][1], plugin.midi[i][2]);
    using T = std::tuple<int, int, int>;
    // An assertion, since the next lines index the first two notes. More may follow from the
    // second start.
    ASSERT_GE(notes.size(), 2u);
    EXPECT_EQ(notes[0], (T{0x90, 57, 127}));
    EXPECT_EQ(notes[1], (T{0x80, 57, 127}));
    EXPECT_EQ(plugin.midi[0][0], 0xB0) << "the expression of the start comes first";
    EXPECT_EQ(plugin.midi[0][1], 11);
}

TEST_F(PluginPathDialogTest, AnInstrumentWhosePluginFailedStaysSilentAndTheOthersPlay)
{
    // The first instrument finds no plug-in file; the second one does.
    dialog.reset();
    // Cleared by assignment, so the address already in the environment variable stays right.
    log = TestPluginCallLog{};
    // Removes the link in the temporary folder, not the plug-in it points to.
    QFile::remove(pluginFile);
    const QString saved = QDir::currentPath();
    QDir::setCurrent(folder.path());
    dialog = std::make_unique<test::MainDialogWithSession>();
    QDir::setCurrent(saved);
    EXPECT_EQ(messages.texts(), std::vector<std::string>{"プラグインのロードに失敗しました。"});
    QFile::link(QStringLiteral(TEST_PLUGIN_RENDERING), pluginFile);
    dialog->addInstrument();
    ASSERT_EQ(dialog->instrumentCount(), 2);
    // The failed instrument keeps its place in the host with no instance, so the second one is
    // still found at index 1.
    EXPECT_EQ(host().instance(0), nullptr);
    ASSERT_NE(host().instance(1), nullptr);

    dialog->sourceCombo()->setCurrentIndex(1);
    dialog->start();
    settle();
    for (InstrumentSlot slot : {0, 1}) {
        InstrumentView* v = dialog->instrument(slot)->view();
        test::press(v, {231, 100});
        test::dragTo(v, {200, 100});
    }
    ASSERT_TRUE(playOnePass());
    dialog->stop();
    settle();
    EXPECT_EQ(log.instanceCount, 1);
    // Entries follow the plug-ins that were really made, so index 0 here is the plug-in of the
    // second instrument.
    const TestPluginInstanceLog& plugin = log.instances[0];
    bool noteOn = false;
    for (int i = 0; i < plugin.eventCount; ++i) {
        // The low four bits are the channel, which equals the slot number: 0x91 is a note on from
        // slot 1.
        EXPECT_EQ(plugin.midi[i][0] & 0x0F, 1) << "only the second instrument's messages reach a plug-in";
        noteOn = noteOn || plugin.midi[i][0] == 0x91;
    }
    EXPECT_TRUE(noteOn);
    EXPECT_GE(plugin.processCalls, 1);
}

}  // namespace
}  // namespace tavimbo
