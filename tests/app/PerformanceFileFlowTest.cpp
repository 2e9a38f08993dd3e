// A phrase recorded in the program, saved, and loaded into a program started
// anew plays the same; a MIDI file chosen in the same command becomes the
// instrument's recording.
#include "app/AppMessages.h"
#include "app/InstrumentDialog.h"
#include "app/InstrumentView.h"
#include "app/MainDialog.h"
#include "app/SelectChannelDialog.h"
#include "app/ViewManager.h"
#include "audio/SineSynth.h"
#include "audio/VirtualWaveOutBackend.h"
#include "midi/PerformanceFile.h"
#include "model/PitchTable.h"
#include "model/PlayEngine.h"
#include "model/ReplayTimers.h"
#include "model/SteppedScheduler.h"
#include "tests/app/AppTestSupport.h"
#include "tests/support/CaseName.h"
#include "tests/support/RecordingPrompts.h"
#include "tests/app/TestProgram.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavimbo {
namespace {

class PerformanceFileFlowTest : public ::testing::Test {
protected:
    PerformanceFileFlowTest() { startProgram(); }
    ~PerformanceFileFlowTest() override { dialog.reset(); }
    // A program that has just started: a main dialog with a session of its
    // own on the test's clocks.
    void startProgram()
    {
        dialog.reset();
        dialog = std::make_unique<test::MainDialogWithSession>(MainDialog::FirstInstrument::AtOnce,
                                                               Session::Options{.scheduler = &scheduler});
        playEngine().setClock([this] { return clock; });
    }
    InstrumentModel& model() { return dialog->session().model(); }
    PlayEngine& playEngine() { return dialog->session().engine(); }
    void settle() { QCoreApplication::sendPostedEvents(); }
    // Steps the replay's clock (at most 5 s on) until done says so, the
    // posted messages delivered before each step as the event loop would.
    bool stepUntil(const std::function<bool()>& done)
    {
        return !scheduler.runWhile(
            [&] {
                settle();
                return !done();
            },
            scheduler.now() + 5000);
    }
    // Everything the program played on slot 0 until its replay ended.
    void replayToEnd()
    {
        ASSERT_TRUE(stepUntil([this] { return !dialog->replayTimers()->isArmed(0); }));
    }
    std::vector<std::string> messagesBesidesPluginLoads() const
    {
        std::vector<std::string> rest;
        for (const std::string& t : messages.texts())
            if (t != "プラグインのロードに失敗しました。")
                rest.push_back(t);
        return rest;
    }

    // The replay's and the vibrato's clock.
    SteppedScheduler scheduler;
    VirtualWaveOutScope sound;
    test::MessageRecorder messages;
    test::ScriptedPathAsker paths;
    std::int32_t clock = 1000;
    std::unique_ptr<MainDialog> dialog;
    QTemporaryDir dir;
};

TEST_F(PerformanceFileFlowTest, ASavedPhraseReplaysTheSameInANewProgram)
{
    InstrumentDialog* w = dialog->instrument(0);
    model().setSnapEnabled(false);
    dialog->start();
    settle();
    InstrumentView* v = w->view();
    test::press(v, {300, 100});
    for (QPoint p : {QPoint(290, 100), QPoint(250, 80), QPoint(200, 120), QPoint(231, 100)}) {
        clock += 20;
        test::dragTo(v, p);
    }
    test::release(v, {231, 100});
    dialog->stop();
    settle();
    const std::int32_t recorded = w->recordBuffer().count();
    ASSERT_GT(recorded, 3);
    std::vector<PerformanceRecord> entries(w->recordBuffer().data(), w->recordBuffer().data() + recorded);

    const std::string path = dir.filePath(QStringLiteral("phrase.qnl")).toStdString();
    paths.answer(path);
    w->saveButton()->click();
    settle();
    ASSERT_EQ(paths.requests().size(), 1u);
    EXPECT_EQ(paths.requests()[0].kind, PathRequest::Kind::Save);

    // The program starts again: a fresh main dialog, an empty recording.
    startProgram();
    w = dialog->instrument(0);
    ASSERT_EQ(w->recordBuffer().count(), 0);
    paths.answer(path);
    w->loadButton()->click();
    settle();
    ASSERT_EQ(w->recordBuffer().count(), recorded);
    EXPECT_EQ(std::memcmp(w->recordBuffer().data(), entries.data(), entries.size() * sizeof(PerformanceRecord)), 0);
    EXPECT_TRUE(w->playButton()->isChecked());

    dialog->start();
    replayToEnd();
    EXPECT_DOUBLE_EQ(model().pitchHandX(0), 231.0);
    EXPECT_DOUBLE_EQ(model().pitchHandY(0), 100.0);
    EXPECT_NEAR(model().frequency(0), 442.02, 0.005);
    dialog->stop();
    EXPECT_EQ(messagesBesidesPluginLoads(), std::vector<std::string>{});
}

TEST_F(PerformanceFileFlowTest, SavingNothingSaysSoAndAsksNoPath)
{
    dialog->instrument(0)->saveButton()->click();
    settle();
    EXPECT_TRUE(paths.requests().empty());
    EXPECT_EQ(messagesBesidesPluginLoads(), std::vector<std::string>{"保存するデータがありません。"});
}

TEST_F(PerformanceFileFlowTest, AMidiFileBecomesTheRecordingOfTheChosenChannel)
{
    InstrumentDialog* w = dialog->instrument(0);
    paths.answer(std::string(TAVIMBO_MIDI_DATA_DIR) + "/format1_melody.mid");
    // The channel dialog comes up modally; Escape leaves channel 1.
    QTimer closer;
    int closed = 0;
    QObject::connect(&closer, &QTimer::timeout, [&closed] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<SelectChannelDialog*>(top); box && box->isVisible()) {
                box->close();
                ++closed;
            }
    });
    closer.start(10);
    w->loadButton()->click();
    settle();
    closer.stop();
    EXPECT_EQ(closed, 1);
    // The file has no master volume; the import says it set one.
    EXPECT_EQ(messagesBesidesPluginLoads(),
              std::vector<std::string>{"マスターボリュームが設定されていませんでしたので127を設定しました。"});
    ASSERT_GT(w->recordBuffer().count(), 4);
    for (std::int32_t i = 1; i + 1 < w->recordBuffer().count(); ++i)
        EXPECT_EQ(w->recordBuffer()[i].y, 100.0) << i;  // notes lie on the note line

    // Replayed, the instrument plays the melody's first note, note number 64,
    // at the hand position of pitch index 64 (the import takes note numbers
    // as pitch indices).
    struct Heard : VoiceControl {
        explicit Heard(VoiceControl* n) : next(n) {}
        void setVoiceFrequency(InstrumentSlot slot, double hz) override
        {
            if (slot == 0)
                frequencies.push_back(hz);
            next->setVoiceFrequency(slot, hz);
        }
        void setVoiceAmplitude(InstrumentSlot slot, double a) override { next->setVoiceAmplitude(slot, a); }
        VoiceControl* next;
        std::vector<double> frequencies;
    } heard(model().voiceControl());
    w->vibratoButton()->setChecked(false);  // only the replay reaches slot 0's voice
    model().setVoiceControl(&heard);
    model().setSnapEnabled(false);
    InstrumentModel expected;
    expected.createSlot(0, kDefaultRange);
    expected.setPitchHand(0, model().handXForNote(0, 64, 0), 100);
    expected.applyDistance(0, expected.distanceFromBody(0));
    dialog->start();
    auto playedFirstNote = [&] {
        return std::find(heard.frequencies.begin(), heard.frequencies.end(), expected.frequency(0)) != heard.frequencies.end();
    };
    EXPECT_TRUE(stepUntil(playedFirstNote));
    EXPECT_EQ(nearest(expected.frequency(0)).index, 64);
    dialog->stop();
    model().setVoiceControl(heard.next);
}

}  // namespace
}  // namespace tavimbo

namespace tavimbo {
namespace {

// A performance file of the entries, as the program writes them.
void writeTake(const std::string& path, const std::vector<PerformanceRecord>& entries)
{
    std::vector<std::uint8_t> bytes(4 + performancefile::kEntryBytes * entries.size());
    bytes[0] = static_cast<std::uint8_t>(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        encodeEntry(entries[i], bytes.data() + 4 + performancefile::kEntryBytes * i);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

struct BadFileCase {
    const char* name;
    // Makes the file at path; false when it cannot be made here.
    bool (*make)(const std::string& path);
};

class RefusedFileFlowTest : public PerformanceFileFlowTest, public ::testing::WithParamInterface<BadFileCase> {};

TEST_P(RefusedFileFlowTest, SaysErrorAndKeepsTheTakeLoadedBefore)
{
    InstrumentDialog* w = dialog->instrument(0);
    const std::string good = dir.filePath(QStringLiteral("good.qnl")).toStdString();
    const std::vector<PerformanceRecord> take = {{231, 100, 5, 0, -1}, {157, 100, 40, 0, 55.0}, {300, 90, 40, 0, -1}};
    writeTake(good, take);
    paths.answer(good);
    w->loadButton()->click();
    settle();
    ASSERT_EQ(w->recordBuffer().count(), 3);

    const std::string bad = dir.filePath(QStringLiteral("bad.qnl")).toStdString();
    if (!GetParam().make(bad))
        GTEST_SKIP() << "cannot make the file here";
    // A load that waits for a FIFO's writer would hold up the window: after
    // five seconds a writer comes and goes, and the test fails.
    std::atomic<bool> loaded{false};
    bool rescued = false;
    std::thread watchdog([&] {
        for (int i = 0; i < 500 && !loaded; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!loaded) {
            rescued = true;
            const int fd = ::open(bad.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        }
    });
    paths.answer(bad);
    w->loadButton()->click();
    settle();
    loaded = true;
    watchdog.join();
    EXPECT_FALSE(rescued) << "the load waited";
    EXPECT_EQ(messagesBesidesPluginLoads(), std::vector<std::string>{"error"});
    ASSERT_EQ(w->recordBuffer().count(), 3);
    EXPECT_EQ(std::memcmp(w->recordBuffer().data(), take.data(), take.size() * sizeof(PerformanceRecord)), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Files, RefusedFileFlowTest,
    ::testing::Values(BadFileCase{"HandNotANumber",
                                  [](const std::string& path) {
                                      writeTake(path, {{231, 100, 5, 0, -1},
                                                       {std::numeric_limits<double>::quiet_NaN(), 100, 5, 0, -1}});
                                      return true;
                                  }},
                      BadFileCase{"VolumeHandInfinite",
                                  [](const std::string& path) {
                                      writeTake(path, {{231, 100, 5, 0, std::numeric_limits<double>::infinity()}});
                                      return true;
                                  }},
                      BadFileCase{"TwoBytes",
                                  [](const std::string& path) {
                                      std::ofstream(path, std::ios::binary).write("\x02\x00", 2);
                                      return true;
                                  }},
                      BadFileCase{"Fifo", [](const std::string& path) { return ::mkfifo(path.c_str(), 0600) == 0; }}),
    test::CaseName());

// A take whose hand goes far off the canvas and comes back: the canvas
// draws no hand while it is away, and the sine voice plays again once it is
// back.
TEST_F(PerformanceFileFlowTest, AHandFarOffTheCanvasLeavesTheInstrumentPlaying)
{
    InstrumentDialog* w = dialog->instrument(0);
    w->vibratoButton()->setChecked(false);
    const std::string path = dir.filePath(QStringLiteral("far.qnl")).toStdString();
    writeTake(path, {{231, 100, 5, 0, -1}, {1e300, 100, 5, 0, -1}, {231, 100, 1500, 0, -1}});
    paths.answer(path);
    w->loadButton()->click();
    settle();
    ASSERT_EQ(w->recordBuffer().count(), 3);

    auto waitFor = [](const std::function<bool()>& done) {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return done();
    };
    SineSynth* synth = dialog->sineSynth();
    dialog->start();
    ASSERT_GE(sound.count(), 1u);
    const auto device = sound.device(0);  // the synthesizer's
    // Plays frames 441 at a time, as a sound card would, letting the render
    // thread fill in behind each step.
    auto play = [&](std::size_t frames, std::int16_t* played) {
        for (std::size_t done = 0; done < frames; done += 441) {
            device->advance(441, played ? played + done : nullptr);
            const std::uint64_t passes = synth->passCount();
            if (!waitFor([&] { return synth->passCount() >= passes + 2; }))
                return false;
        }
        return true;
    };
    ASSERT_TRUE(stepUntil([this] { return model().pitchHandX(0) == 1e300; }));
    const QImage away = dialog->viewManager()->surface(0).copy();
    ASSERT_TRUE(play(2205, nullptr));  // the voice renders the far hand's frequency
    ASSERT_TRUE(std::isinf(model().frequency(0)));
    ASSERT_TRUE(stepUntil([this] { return model().pitchHandX(0) == 231.0; }));
    replayToEnd();

    ASSERT_TRUE(play(4410, nullptr));  // what was rendered ahead while the hand was away
    std::vector<std::int16_t> heard(4410);
    ASSERT_TRUE(play(heard.size(), heard.data()));
    const auto loudest = *std::max_element(heard.begin(), heard.end());
    EXPECT_GT(loudest, 8000) << "the voice sounds again";

    // Nothing of a hand that far away shows: the canvas is the one of a hand
    // just as invisible off its right edge.
    model().setPitchHand(0, 5000, 100);
    dialog->viewManager()->redrawCanvas(0);
    EXPECT_EQ(away, dialog->viewManager()->surface(0));
    dialog->stop();
}

}  // namespace
}  // namespace tavimbo
