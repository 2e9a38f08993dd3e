#include "app/InstrumentDialog.h"
#include "app/InstrumentView.h"
#include "app/MainDialog.h"
#include "audio/VirtualWaveOutBackend.h"
#include "model/PlayEngine.h"
#include "model/ReplayTimers.h"
#include "model/SteppedScheduler.h"
#include "tests/app/AppTestSupport.h"
#include "tests/app/TestProgram.h"
#include "tests/support/RecordingPrompts.h"

#include <QComboBox>
#include <QPushButton>
#include <gtest/gtest.h>

namespace tavimbo {
namespace {

// Every frequency the model hands to slot 0's voice, in order. The
// fixture switches slot 0's vibrato off, so the vibrato never reaches it.
class FrequencyLog : public VoiceControl {
public:
    explicit FrequencyLog(VoiceControl* next) : next_(next) {}
    void setVoiceFrequency(InstrumentSlot slot, double hz) override
    {
        if (slot == 0)
            log.push_back(hz);
        if (next_)
            next_->setVoiceFrequency(slot, hz);
    }
    void setVoiceAmplitude(InstrumentSlot slot, double a) override
    {
        if (next_)
            next_->setVoiceAmplitude(slot, a);
    }
    std::vector<double> log;
    VoiceControl* next() const { return next_; }

private:
    VoiceControl* next_;
};

class RecordReplayTest : public ::testing::Test {
protected:
    RecordReplayTest()
    {
        dialog = std::make_unique<test::MainDialogWithSession>(MainDialog::FirstInstrument::AtOnce,
                                                               Session::Options{.scheduler = &scheduler});
        playEngine().setClock([this] { return clock; });
        dialog->instrument(0)->vibratoButton()->setChecked(false);
        voices = std::make_unique<FrequencyLog>(model().voiceControl());
        model().setVoiceControl(voices.get());
    }
    ~RecordReplayTest() override
    {
        model().setVoiceControl(voices->next());
        dialog.reset();
    }
    InstrumentModel& model() { return dialog->session().model(); }
    PlayEngine& playEngine() { return dialog->session().engine(); }
    // Steps the replay's clock (at most 5 s on) while pending says so, the
    // posted messages delivered before each step as the event loop would.
    bool stepWhile(const std::function<bool()>& pending, int limitMs)
    {
        return scheduler.runWhile(
            [&] {
                QCoreApplication::sendPostedEvents();
                return pending();
            },
            scheduler.now() + limitMs);
    }
    // Until slot 0's replay has no tick armed.
    bool replayFinishes()
    {
        return !stepWhile([this] { return dialog->replayTimers()->isArmed(0); }, 5000);
    }

    // The replay's and the vibrato's clock.
    SteppedScheduler scheduler;
    VirtualWaveOutScope sound;
    test::MessageRecorder messages;
    std::int32_t clock = 5000;
    std::unique_ptr<MainDialog> dialog;
    std::unique_ptr<FrequencyLog> voices;
};

TEST_F(RecordReplayTest, ARecordedDragReplaysThroughTheSamePositions)
{
    InstrumentDialog* w = dialog->instrument(0);
    InstrumentView* v = w->view();
    model().setSnapEnabled(false);
    dialog->start();
    QCoreApplication::sendPostedEvents();
    test::press(v, {300, 100});
    for (QPoint p : {QPoint(300, 100), QPoint(280, 95), QPoint(70, 100), QPoint(250, 90), QPoint(231, 100)}) {
        clock += 4;
        test::dragTo(v, p);
    }
    test::release(v, {231, 100});
    const std::vector<double> played = voices->log;
    dialog->stop();
    QCoreApplication::sendPostedEvents();

    // The volume entry of the start and the four moves outside the body.
    EXPECT_EQ(w->recordBuffer().count(), 5);
    EXPECT_TRUE(w->playButton()->isChecked());
    EXPECT_FALSE(w->micButton()->isChecked());
    EXPECT_FALSE(w->micButton()->isEnabled());

    voices->log.clear();
    dialog->speedCombo()->setCurrentIndex(0);  // double speed
    dialog->start();
    ASSERT_TRUE(replayFinishes());
    EXPECT_EQ(playEngine().replaySpeed(), 2.0);
    EXPECT_DOUBLE_EQ(model().pitchHandX(0), 231);
    // The voice followed the same frequencies: the start's update at the
    // body centre is a silence, so the played moves are what was recorded.
    std::vector<double> moves(played.end() - 4, played.end());
    std::vector<double> replayed(voices->log.end() - 4, voices->log.end());
    EXPECT_EQ(replayed, moves);
    dialog->stop();
}

// A replay tick still pending from the last run must not wake up in a run
// that records: it would move the hand to entries of the new recording and
// go on replaying what is being recorded.
TEST_F(RecordReplayTest, ARecordingRunEndsTheLastRunsReplay)
{
    InstrumentDialog* w = dialog->instrument(0);
    RecordBuffer& buffer = w->recordBuffer();
    for (const PerformanceRecord& e : {PerformanceRecord{231, 100, 0, 0, -1}, PerformanceRecord{240, 100, 0, 0, -1},
                                       PerformanceRecord{250, 100, 400, 0, -1}})
        buffer.append(e);
    w->playButton()->click();
    model().setSnapEnabled(false);
    dialog->start();
    stepWhile([this] { return playEngine().replayPosition(0) < 2; }, 1000);
    ASSERT_EQ(playEngine().replayPosition(0), 2);  // the third entry is due in 400 ms
    dialog->stop();
    QCoreApplication::sendPostedEvents();

    w->recordButton()->click();
    dialog->start();
    QCoreApplication::sendPostedEvents();
    InstrumentView* v = w->view();
    test::press(v, {300, 100});
    for (QPoint p : {QPoint(300, 100), QPoint(290, 100), QPoint(280, 100)}) {
        clock += 5;
        test::dragTo(v, p);
    }
    const std::int32_t recorded = buffer.count();
    ASSERT_GT(recorded, 2);
    stepWhile([] { return true; }, 600);  // past the 400 ms of the last run's pending tick
    EXPECT_DOUBLE_EQ(model().pitchHandX(0), 280);
    EXPECT_EQ(playEngine().replayPosition(0), 2);
    EXPECT_FALSE(dialog->replayTimers()->isArmed(0));
    EXPECT_EQ(buffer.count(), recorded);
    dialog->stop();
}

TEST_F(RecordReplayTest, PlayModeWithAnEmptyBufferStartsNoReplay)
{
    InstrumentDialog* w = dialog->instrument(0);
    w->loadButton()->click();  // play mode first; no file is read here
    dialog->start();
    EXPECT_FALSE(dialog->replayTimers()->isArmed(0));
    dialog->stop();
}

}  // namespace
}  // namespace tavimbo
