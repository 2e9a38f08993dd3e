// The output device on the sound card backend, against the private sound
// server that scripts/with-pulse starts: what the stream does with the
// buffers it is given, seen from the device's interface.

#include "audio/WaveOutDevice.h"
#include "AudioTestSupport.h"
#include "RecordingPrompts.h"
#include "SoundServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace tavimbo {
namespace {

using namespace std::chrono_literals;

// The device is driven directly here, without a render thread, so buffers are played once and come
// back unless a test queues them again. Playback runs in real time, hence the bounded waits.
class SoundCardDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running, so the tests need no check of
        // their own.
        if (!test::soundServerSink())
            GTEST_SKIP() << "run through scripts/with-pulse (or with-pipewire, with-jack), which starts the sound server";
    }

    // Collects notices until count have arrived or 2 s have passed.
    std::vector<WaveHeader*> awaitNotices(std::size_t count)
    {
        // take empties the log, so notices are gathered here over several polls in their order of
        // arrival. More than count can come back if several arrive together, which is why callers
        // check the size.
        std::vector<WaveHeader*> got;
        for (int i = 0; i < 400 && got.size() < count; ++i) {
            std::this_thread::sleep_for(5ms);
            for (WaveHeader* h : notices.take())
                got.push_back(h);
        }
        return got;
    }

    // Used to make sure that playback has really begun; a server that never gets going ends the
    // wait after 400 polls with false.
    static bool awaitPosition(const WaveOutDevice& device, unsigned atLeast)
    {
        for (int i = 0; i < 400 && device.getPosition() < atLeast; ++i)
            std::this_thread::sleep_for(5ms);
        return device.getPosition() >= atLeast;
    }

    test::MessageRecorder messages;
    test::NoticeLog notices;
};

// Walks through the stages open, queued, running and run dry. The position may move in the running
// stage alone, and by exactly the frames that were queued.
TEST_F(SoundCardDeviceTest, PlaysEachQueuedBufferOnceInOrderAndTheRingStopsWithoutRequeue)
{
    // Four buffers of 441 frames: 10 ms each.
    WaveOutDevice device(kWaveMapper, &kStreamFormat, 882, 4);
    ASSERT_TRUE(device.queryFormat());
    ASSERT_TRUE(device.open(&notices));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(device.getPosition(), 0u) << "nothing queued: silence, and the position stands still";

    ASSERT_TRUE(device.queueAll());
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(device.getPosition(), 0u) << "queued but paused";
    EXPECT_TRUE(notices.take().empty());

    // Queueing leaves the device paused, so playback begins here with all four buffers in place.
    device.restart();
    const std::vector<WaveHeader*> done = awaitNotices(4);
    ASSERT_EQ(done.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(done[static_cast<std::size_t>(i)], device.pool().header(i));
        // A buffer that was played stays prepared, which is what lets it be queued again further
        // down. One returned by reset does not.
        EXPECT_TRUE(done[static_cast<std::size_t>(i)]->isDone() && done[static_cast<std::size_t>(i)]->isPrepared());
        EXPECT_FALSE(done[static_cast<std::size_t>(i)]->isInQueue());
    }
    std::this_thread::sleep_for(100ms);
    // The stream is still running with an empty queue, but the silence it puts out is not counted:
    // 4 * 441 = 1764.
    EXPECT_EQ(device.getPosition(), 4u * 441u) << "the position counts played frames only";
    EXPECT_TRUE(notices.take().empty());

    // One buffer queued again plays once more.
    ASSERT_TRUE(device.requeue(done[1]));
    EXPECT_EQ(awaitNotices(1), std::vector<WaveHeader*>{done[1]});
    std::this_thread::sleep_for(50ms);
    // The requeued buffer adds its 441 frames once, giving 2205. The sleep before leaves time for
    // a wrongly repeated buffer to show.
    EXPECT_EQ(device.getPosition(), 5u * 441u);

    device.reset();
    EXPECT_TRUE(device.close());
    EXPECT_TRUE(messages.texts().empty());
}

// A reset must hand back buffers that were not played to the end, and after closing, the same
// object must be ready for a second round.
TEST_F(SoundCardDeviceTest, ResetReturnsTheQueuedBuffersAndAReopenedDeviceCountsFromZero)
{
    // 371.5 ms buffers: all four are still queued when the reset comes.
    WaveOutDevice device(kWaveMapper, &kStreamFormat, 32768, 4);
    ASSERT_TRUE(device.open(&notices));
    ASSERT_TRUE(device.queueAll());
    device.restart();
    // Waits for the first frame, so the reset hits a buffer in the middle of being played and not
    // a stream that has yet to begin.
    ASSERT_TRUE(awaitPosition(device, 1));

    device.reset();
    const std::vector<WaveHeader*> returned = awaitNotices(4);
    ASSERT_EQ(returned.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(returned[static_cast<std::size_t>(i)], device.pool().header(i));
        // Comparing the whole flag word also proves that the prepared and queued bits are cleared.
        EXPECT_EQ(device.pool().header(i)->flags.load(), kWaveHeaderDone) << "returned and unprepared";
    }
    const unsigned atReset = device.getPosition();
    std::this_thread::sleep_for(100ms);
    // The position keeps its value after the reset; closing the device is what brings it back to
    // 0.
    EXPECT_EQ(device.getPosition(), atReset) << "nothing left to play";
    EXPECT_FALSE(device.requeue(returned[0])) << "a returned buffer is not prepared any more";

    EXPECT_TRUE(device.close());
    EXPECT_EQ(device.getPosition(), 0u);
    // All buffers came back at the reset, so closing must not report them a second time.
    EXPECT_TRUE(notices.take().empty());

    ASSERT_TRUE(device.open(&notices));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(device.getPosition(), 0u);
    // The reset left the buffers unprepared, so this also shows that queueAll prepares them anew.
    ASSERT_TRUE(device.queueAll());
    device.restart();
    EXPECT_TRUE(awaitPosition(device, 1));
    device.reset();
    EXPECT_TRUE(device.close());
    EXPECT_TRUE(messages.texts().empty());
}

}  // namespace
}  // namespace tavimbo
