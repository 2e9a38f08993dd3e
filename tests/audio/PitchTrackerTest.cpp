// The pitch tracker on the virtual input device: recorded blocks reach the
// analysis every 16384 samples, the handler hears the sung note on the
// worker thread in frame order, and nothing is heard after a stop.

#include "audio/PitchTracker.h"
#include "audio/VirtualWaveOutBackend.h"
#include "AudioTestSupport.h"
#include "RecordingPrompts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace tavimbo {
namespace {

using namespace std::chrono_literals;

struct Report {
    double note;
    double level;
    std::thread::id thread;
};

class PitchTrackerTest : public ::testing::Test {
protected:
    PitchTrackerTest()
    {
        tracker = std::make_unique<PitchTracker>(&owner, [this](double note, double level) {
            std::unique_lock<std::mutex> lock(lock_);
            reports_.push_back({note, level, std::this_thread::get_id()});
            changed_.notify_all();
            changed_.wait(lock, [this] { return !holdHandler_; });
        });
    }

    // A voice at hz with three overtones, going on from where the last one
    // stopped, recorded in device blocks of 2048 samples and handed on.
    void sing(double hz, int blocks, double amplitude = 0.5)
    {
        std::vector<std::int16_t> block(2048);
        for (int b = 0; b < blocks; ++b) {
            for (std::size_t i = 0; i < block.size(); ++i) {
                const double t = static_cast<double>(sung_++) / 44100.0;
                double x = 0.0;
                for (int h = 1; h <= 4; ++h)
                    x += std::sin(2.0 * M_PI * hz * h * t) / h;
                block[i] = static_cast<std::int16_t>(std::lround(x / 2.1 * amplitude * 32767.0));
            }
            scope.lastInput()->record(block.data(), block.size());
            deliverNotices();
        }
    }

    void deliverNotices()
    {
        for (WaveHeader* h : owner.take())
            tracker->onBufferFull(h);
    }

    bool waitForReports(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(lock_);
        return changed_.wait_for(lock, 2s, [&] { return reports_.size() >= count; });
    }

    // Waits until the worker has finished count frames and is free again.
    bool waitForFrames(std::uint64_t count)
    {
        for (int i = 0; i < 400 && tracker->framesAnalysed() < count; ++i)
            std::this_thread::sleep_for(5ms);
        return tracker->framesAnalysed() >= count;
    }

    std::vector<Report> reports()
    {
        std::lock_guard<std::mutex> lock(lock_);
        return reports_;
    }

    void holdHandler(bool hold)
    {
        std::lock_guard<std::mutex> lock(lock_);
        holdHandler_ = hold;
        changed_.notify_all();
    }

    test::MessageRecorder messages;
    VirtualWaveOutScope scope;
    // The owner window: notices wait in the log until the test's thread,
    // standing in for the UI thread, hands them to the tracker.
    test::NoticeLog owner;
    std::unique_ptr<PitchTracker> tracker;
    std::uint64_t sung_ = 0;

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Report> reports_;
    bool holdHandler_ = false;
};

TEST_F(PitchTrackerTest, SearchesFromE2ToG6)
{
    EXPECT_EQ(tracker->lowBin(), 31);
    EXPECT_EQ(tracker->highBin(), 584);
    EXPECT_EQ(tracker->analyzer().lo(), 31);
    EXPECT_EQ(tracker->analyzer().hi(), 584);
    EXPECT_DOUBLE_EQ(tracker->analyzer().weight(62), 0.5);
    EXPECT_FALSE(tracker->isRunning());
}

TEST_F(PitchTrackerTest, EveryEightBlocksTheHandlerHearsTheSungNoteOffTheCallersThread)
{
    tracker->start();
    ASSERT_TRUE(tracker->isRunning());
    EXPECT_EQ(scope.lastInput()->queuedCount(), PitchTracker::kDeviceBuffers);
    sing(110.0, 7);
    EXPECT_EQ(tracker->framesAnalysed(), 0u) << "seven blocks are not yet a frame";
    sing(110.0, 1);  // the first frame after 8 blocks
    ASSERT_TRUE(waitForFrames(1));
    sing(110.0, 8);  // the second after 16
    ASSERT_TRUE(waitForReports(2));
    const std::vector<Report> heard = reports();
    for (const Report& r : heard) {
        EXPECT_NEAR(r.note, 45.0, 0.3);
        EXPECT_GT(r.level, -50.0);
        EXPECT_NE(r.thread, std::this_thread::get_id());
    }
    EXPECT_EQ(heard[0].thread, heard[1].thread) << "one worker for every frame";
    EXPECT_EQ(owner.messages().front(), kWaveInDataNotice);
    EXPECT_TRUE(messages.texts().empty());
    tracker->stop();
}

TEST_F(PitchTrackerTest, SilenceGivesNoLevel)
{
    tracker->start();
    sing(110.0, 8, 0.0);
    ASSERT_TRUE(waitForReports(1));
    EXPECT_LE(reports()[0].level, -50.0);
    tracker->stop();
}

TEST_F(PitchTrackerTest, AFrameArrivingWhileTheLastIsAnalysedIsSkipped)
{
    holdHandler(true);
    tracker->start();
    sing(220.0, 8);
    ASSERT_TRUE(waitForReports(1));  // the worker waits in the handler
    sing(220.0, 8);
    EXPECT_EQ(tracker->framesSkipped(), 1u);
    holdHandler(false);
    ASSERT_TRUE(waitForFrames(1));
    sing(220.0, 8);
    ASSERT_TRUE(waitForReports(2));
    EXPECT_NEAR(reports()[1].note, 57.0, 0.3);
    EXPECT_EQ(tracker->framesSkipped(), 1u);
    tracker->stop();
}

TEST_F(PitchTrackerTest, NoticesAfterTheStopAreNotDeliveredAndARestartCountsOn)
{
    tracker->start();
    sing(110.0, 5);
    tracker->stop();  // the reset hands every buffer back
    deliverNotices();
    EXPECT_FALSE(scope.lastInput()->isOpen());
    tracker->start();
    EXPECT_EQ(scope.lastInput()->queuedCount(), PitchTracker::kDeviceBuffers);
    sing(110.0, 3);  // 5 + 3 blocks: a frame, half of it the cleared ring's silence
    ASSERT_TRUE(waitForFrames(1));
    EXPECT_EQ(reports().size(), 1u);
    tracker->stop();
}

TEST_F(PitchTrackerTest, WithoutAMicrophoneTheStartShowsTheDevicesMessage)
{
    scope.lastInput()->failOn(VirtualWaveOutBackend::Operation::Open);
    tracker->start();
    EXPECT_FALSE(tracker->isRunning());
    EXPECT_EQ(messages.texts(), std::vector<std::string>{"録音デバイスのオープンに失敗しました。"});
    tracker->start();
    EXPECT_TRUE(tracker->isRunning()) << "a later start tries again";
    tracker->stop();
}

}  // namespace
}  // namespace tavimbo
