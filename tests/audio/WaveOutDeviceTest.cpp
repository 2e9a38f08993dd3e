/*
 * Checks playback through a ring of buffers on a virtual device, whose clock the tests move by
 * hand with advance. The usual path is open, queueAll and restart; each buffer played to its end
 * is then announced to the notice log, and requeue puts it behind the others. Samples reach the
 * ring through writeAt, and a copy of the ring or of the played output shows where they went.
 * Failures are set on the backend and judged by the texts shown, the return value and the number
 * of buffers still queued. The last tests need no shared fixture and cover accepted formats and
 * the buffer pool itself.
 */
#include "audio/AudioMemory.h"
#include "audio/VirtualWaveOutBackend.h"
#include "audio/WaveOutDevice.h"
#include "AudioTestSupport.h"
#include "RecordingPrompts.h"

#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <string>
#include <vector>

namespace tavimbo {
namespace {

using Op = VirtualWaveOutBackend::Operation;

// A ring of 4 buffers of 4 frames (8 bytes each), on a virtual device.
class WaveOutDeviceTest : public ::testing::Test {
protected:
    static constexpr int kBufferBytes = 8;
    static constexpr int kBuffers = 4;

    // Joins the buffers in index order, so sample i of buffer b is found at 4 * b + i in the
    // result.
    std::vector<std::int16_t> ring() const
    {
        std::vector<std::int16_t> all;
        for (int b = 0; b < device.pool().bufferCount(); ++b) {
            const auto* data = reinterpret_cast<const std::int16_t*>(device.pool().data(b));
            all.insert(all.end(), data, data + kBufferBytes / 2);
        }
        return all;
    }

    // Samples meant to be heard must be written after this call, because queueAll clears the ring.
    void startPlaying()
    {
        ASSERT_TRUE(device.open(&notices));
        ASSERT_TRUE(device.queueAll());
        device.restart();
    }

    test::MessageRecorder messages;
    // Has to stand before device, which is built while the scope is in place, and backend has to
    // follow device, because it asks the scope for the backend made last.
    VirtualWaveOutScope scope;
    test::NoticeLog notices;
    WaveOutDevice device{kWaveMapper, &kStreamFormat, kBufferBytes, kBuffers};
    std::shared_ptr<VirtualWaveOutBackend> backend = scope.last();
};

// One call of writeAt. The offset counts samples within the buffer, not bytes.
struct WriteCase {
    const char* name;
    unsigned buffer;
    unsigned offset;
    int count;
    std::vector<std::int16_t> expected;  // the whole ring after writing 1, 2, 3, ...
};

class WriteAtTest : public WaveOutDeviceTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(WriteAtTest, FillsTheRingInOrderWithClamps)
{
    const WriteCase& c = GetParam();
    // Forty samples are more than the largest count of any case, so writeAt cannot read past the
    // end of the source.
    std::vector<std::int16_t> source(40);
    std::iota(source.begin(), source.end(), std::int16_t{1});
    device.writeAt(c.buffer, c.offset, source.data(), c.count);
    EXPECT_EQ(ring(), c.expected);
}

// The start is buffer * 4 + offset. In the case with a count of 20 that is 1 * 4 + 2 = 6: samples
// 1 to 10 fill places 6 to 15, 11 to 16 wrap to places 0 to 5, and 17 to 20 are dropped rather
// than written over the first ones. Buffer 9 with offset 7 is pulled back to buffer 3, offset 3,
// so sample 1 lands in the last place and 2 in the first.
INSTANTIATE_TEST_SUITE_P(
    Cases, WriteAtTest,
    ::testing::Values(
        WriteCase{"InsideOneBuffer", 1, 1, 2, {0, 0, 0, 0, 0, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        // tail of the last buffer, two whole buffers after the wrap to buffer 0, head of buffer 2
        WriteCase{"SpansFourBuffersWithWrap", 3, 3, 10, {2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 0, 0, 0, 0, 0, 1}},
        WriteCase{"ExactlyToTheEndOfABuffer", 2, 1, 3, {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 0, 0, 0, 0}},
        WriteCase{"MoreThanTheRingWritesOneRing", 1, 2, 20, {11, 12, 13, 14, 15, 16, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        WriteCase{"IndexAndOffsetPulledBackToTheLast", 9, 7, 2, {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        WriteCase{"NothingForACountOfZero", 0, 0, 0, std::vector<std::int16_t>(16, 0)}),
    test::CaseName());

TEST_F(WaveOutDeviceTest, OpenTwiceCloseAndPositionOfAClosedDevice)
{
    EXPECT_EQ(device.getPosition(), 0u);
    EXPECT_TRUE(device.close());
    // Closing an unopened device counts as success, but the backend is not called for it.
    EXPECT_EQ(backend->callCount(Op::Close), 0);

    startPlaying();
    // The refused second open must not disturb the first, so the device stays open and goes on
    // playing.
    EXPECT_FALSE(device.open(&notices));
    EXPECT_EQ(messages.texts(), std::vector<std::string>{"再生デバイスはオープン済みです。"});
    EXPECT_TRUE(device.isOpen());

    // Six frames end in the middle of buffer 1, which shows that the position counts frames and
    // not finished buffers.
    backend->advance(6);
    EXPECT_EQ(device.getPosition(), 6u);
    device.reset();
    EXPECT_TRUE(device.close());
    EXPECT_EQ(device.getPosition(), 0u);

    // A closed device opens again and counts from 0.
    startPlaying();
    EXPECT_EQ(device.getPosition(), 0u);
}

TEST_F(WaveOutDeviceTest, QueueAllSilencesTheRingAndWaitsForRestart)
{
    std::vector<std::int16_t> noise(16, 7);
    // The ring can be written before the device is opened. The noise is there to prove that
    // queueAll clears it.
    device.writeAt(0, 0, noise.data(), 16);
    ASSERT_TRUE(device.open(&notices));
    ASSERT_TRUE(device.queueAll());
    EXPECT_EQ(ring(), std::vector<std::int16_t>(16, 0));
    EXPECT_EQ(backend->queuedCount(), 4);
    for (int i = 0; i < kBuffers; ++i) {
        const WaveHeader& h = *device.pool().header(i);
        EXPECT_EQ(h.data, device.pool().data(i));
        EXPECT_EQ(h.bufferLength, 8u);
        EXPECT_TRUE(h.isPrepared() && h.isInQueue() && !h.isDone());
    }

    // queueAll leaves the device paused with a full queue, so time passing here moves nothing
    // until restart.
    backend->advance(3);
    EXPECT_EQ(device.getPosition(), 0u) << "paused until restart";
    device.restart();
    backend->advance(3);
    EXPECT_EQ(device.getPosition(), 3u);
}

TEST_F(WaveOutDeviceTest, BuffersLoopThroughRequeueAndPlayInOrder)
{
    startPlaying();
    std::vector<std::int16_t> source(16);
    std::iota(source.begin(), source.end(), std::int16_t{1});
    device.writeAt(0, 0, source.data(), 16);

    std::vector<std::int16_t> played(20);
    // Six frames finish buffer 0 and play two of buffer 1, so one notice arrives.
    backend->advance(6, played.data());
    std::vector<WaveHeader*> done = notices.take();
    ASSERT_EQ(done, std::vector<WaveHeader*>{device.pool().header(0)});
    EXPECT_TRUE(done[0]->isDone() && done[0]->isPrepared());
    EXPECT_EQ(notices.messages(), std::vector<int>{kWaveOutDoneNotice});
    // Requeue leaves the samples alone, which is why buffer 0 plays 1 to 4 a second time at the
    // end.
    EXPECT_TRUE(device.requeue(done[0]));
    EXPECT_EQ(backend->queuedCount(), 4);

    // The rest of the ring, then the requeued buffer 0 again.
    backend->advance(14, played.data() + 6);
    const std::vector<std::int16_t> expected{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 1, 2, 3, 4};
    EXPECT_EQ(played, expected);
    EXPECT_TRUE(messages.texts().empty());
}

TEST_F(WaveOutDeviceTest, NothingQueuedPlaysSilenceAndThePositionStandsStill)
{
    ASSERT_TRUE(device.open(&notices));
    // Filled with 99 so that the zeros found afterwards must have been written by the backend.
    std::vector<std::int16_t> played(4, 99);
    backend->advance(4, played.data());
    EXPECT_EQ(played, std::vector<std::int16_t>(4, 0));
    EXPECT_EQ(device.getPosition(), 0u);
    // The four missing frames count as a single underrun.
    EXPECT_EQ(backend->underruns(), 1u);
}

TEST_F(WaveOutDeviceTest, RequeueIgnoresHeadersNotBothDoneAndPrepared)
{
    startPlaying();
    WaveHeader& queued = *device.pool().header(1);
    // The flags are kept for comparison, since a refused requeue must leave the header exactly as
    // it was.
    const std::uint32_t before = queued.flags.load();
    EXPECT_FALSE(device.requeue(&queued));
    EXPECT_EQ(queued.flags.load(), before);

    WaveHeader doneOnly;
    doneOnly.flags = kWaveHeaderDone;
    EXPECT_FALSE(device.requeue(&doneOnly));
    EXPECT_EQ(doneOnly.flags.load(), kWaveHeaderDone);
    EXPECT_FALSE(device.requeue(nullptr));
    // The four writes are those of queueAll; none of the three refused calls reached the backend.
    EXPECT_EQ(backend->callCount(Op::Write), 4);
    EXPECT_TRUE(messages.texts().empty());
}

// One operation that fails while a finished buffer is queued again, with the texts in the order
// they are shown.
struct RequeueFailure {
    const char* name;
    Op op;
    bool result;
    std::vector<std::string> texts;
    int queuedAfter;
};

class RequeueFailureTest : public WaveOutDeviceTest, public ::testing::WithParamInterface<RequeueFailure> {};

TEST_P(RequeueFailureTest, ShowsTheTextAndCarriesOnOrDropsTheBuffer)
{
    const RequeueFailure& c = GetParam();
    startPlaying();
    // Four frames are one whole buffer, so exactly one header is ready to be queued again and
    // three remain.
    backend->advance(4);
    std::vector<WaveHeader*> done = notices.take();
    ASSERT_EQ(done.size(), 1u);
    // Set only now, after queueAll has prepared and written its four buffers, so that the failure
    // strikes in the requeue.
    backend->failOn(c.op);
    EXPECT_EQ(device.requeue(done[0]), c.result);
    EXPECT_EQ(messages.texts(), c.texts);
    EXPECT_EQ(backend->queuedCount(), c.queuedAfter);
}

// A failed unprepare is shown but does not stop the requeue, so the result is true and all four
// are queued. A failed prepare still goes on to the write, which fails in turn; that gives two
// texts and leaves three buffers queued.
INSTANTIATE_TEST_SUITE_P(
    Cases, RequeueFailureTest,
    ::testing::Values(RequeueFailure{"Unprepare", Op::Unprepare, true, {"再生用バッファの開放に失敗しました。"}, 4},
                      // an unprepared buffer cannot be written either
                      RequeueFailure{"Prepare", Op::Prepare, false,
                                     {"バッファを再生用に準備できませんでした。",
                                      "バッファを再生キューに登録できませんでした。"},
                                     3},
                      RequeueFailure{"Write", Op::Write, false, {"バッファを再生キューに登録できませんでした。"}, 3}),
    test::CaseName());

// Buffer 0 is half played when the reset comes, yet it is returned like the untouched ones. The
// flags must equal done alone, so the prepared bit is gone, and that is what makes requeue refuse
// these headers.
TEST_F(WaveOutDeviceTest, ResetReturnsEveryBufferDoneAndUnprepared)
{
    startPlaying();
    backend->advance(2);
    device.reset();
    std::vector<WaveHeader*> done = notices.take();
    EXPECT_EQ(done.size(), 4u);
    EXPECT_EQ(backend->queuedCount(), 0);
    for (int i = 0; i < kBuffers; ++i)
        EXPECT_EQ(device.pool().header(i)->flags.load(), kWaveHeaderDone) << i;
    // Notices of a reset are stale: requeue leaves them alone.
    EXPECT_FALSE(device.requeue(done[0]));
}

// A failing call of the device itself. Each case expects false and a single text, so neither is a
// field that varies.
struct DeviceFailure {
    const char* name;
    std::function<void(VirtualWaveOutBackend&)> arrange;
    std::function<bool(WaveOutDevice&, NoticeTarget&)> act;
    std::string text;
    int queuedAfter;
    // Whether the device still counts as open after the failure.
    bool openAfter;
};

class DeviceFailureTest : public WaveOutDeviceTest, public ::testing::WithParamInterface<DeviceFailure> {};

TEST_P(DeviceFailureTest, ShowsTheTextAndReturnsFalse)
{
    const DeviceFailure& c = GetParam();
    c.arrange(*backend);
    EXPECT_FALSE(c.act(device, notices));
    EXPECT_EQ(messages.texts(), std::vector<std::string>{c.text});
    EXPECT_EQ(backend->queuedCount(), c.queuedAfter);
    EXPECT_EQ(device.isOpen(), c.openAfter);
}

// Stops at the first failure, so a text from queueAll implies that the open succeeded.
bool openAndQueue(WaveOutDevice& d, NoticeTarget& owner)
{
    return d.open(&owner) && d.queueAll();
}

// When queueAll fails at the third prepare two buffers are already queued, at the second write
// one, and the device stays open in both cases. After a failed close it counts as closed all the
// same.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceFailureTest,
    ::testing::Values(
        DeviceFailure{"Query", [](VirtualWaveOutBackend& b) { b.failOn(Op::Query); },
                      [](WaveOutDevice& d, NoticeTarget&) { return d.queryFormat(); },
                      "サポートされていないフォーマットです。", 0, false},
        DeviceFailure{"Open", [](VirtualWaveOutBackend& b) { b.failOn(Op::Open); },
                      [](WaveOutDevice& d, NoticeTarget& o) { return d.open(&o); },
                      "再生デバイスのオープンに失敗しました。", 0, false},
        // the loop stops at the failing buffer; the ones before stay queued
        DeviceFailure{"QueueAllPrepare", [](VirtualWaveOutBackend& b) { b.failOn(Op::Prepare, 3); }, openAndQueue,
                      "バッファが再生用に準備できませんでした。", 2, true},
        DeviceFailure{"QueueAllWrite", [](VirtualWaveOutBackend& b) { b.failOn(Op::Write, 2); }, openAndQueue,
                      "バッファを再生キューに登録できませんでした。", 1, true},
        DeviceFailure{"Close", [](VirtualWaveOutBackend& b) { b.failOn(Op::Close); },
                      [](WaveOutDevice& d, NoticeTarget& o) { return d.open(&o) && d.close(); },
                      "再生デバイスのクローズに失敗しました。", 0, false}),
    test::CaseName());

// The block must be channels * bits / 8: stereo with 16 bits gives 4, and 48000 * 4 = 192000 bytes
// a second. Mono with 16 bits and a block of 4 is refused because it should be 2. Six channels are
// refused although their block of 12 does match.
TEST(WaveFormatTest, OnlyEightAndSixteenBitPcmWithAMatchingBlockPlays)
{
    test::MessageRecorder messages;
    VirtualWaveOutScope scope;
    // Builds a new device for each format and only asks about it, without opening it.
    const auto plays = [](WaveFormat f) { return WaveOutDevice(kWaveMapper, &f, 32768, 4).queryFormat(); };
    EXPECT_TRUE(plays(kStreamFormat));
    EXPECT_TRUE(plays({kWaveFormatPcm, 2, 48000, 192000, 4, 16, 0}));
    EXPECT_TRUE(plays({kWaveFormatPcm, 1, 22050, 22050, 1, 8, 0}));
    EXPECT_FALSE(plays({kWaveFormatPcm, 1, 44100, 132300, 3, 24, 0}));
    EXPECT_FALSE(plays({kWaveFormatPcm, 1, 44100, 176400, 4, 16, 0}));  // block does not match
    EXPECT_FALSE(plays({3, 1, 44100, 176400, 4, 32, 0}));               // floating point
    EXPECT_FALSE(plays({kWaveFormatPcm, 6, 44100, 529200, 12, 16, 0}));
    // One text for each of the four refusals, so the three accepted formats showed none.
    EXPECT_EQ(messages.texts(), std::vector<std::string>(4, "サポートされていないフォーマットです。"));
}

TEST(WaveBufferPoolTest, FailedAllocationIsReportedOnceAndQueueAllDoesNothing)
{
    test::MessageRecorder messages;
    VirtualWaveOutScope scope;
    test::NoticeLog notices;
    // Must come before the device is built, because its pool allocates the buffers during
    // construction.
    failAudioAllocations(0);
    WaveOutDevice device(kWaveMapper, &kStreamFormat, 32768, 4);
    EXPECT_FALSE(device.pool().isReady());
    EXPECT_EQ(messages.texts(), std::vector<std::string>{"バッファの確保に失敗しました。"});

    // Opening does not depend on the buffers, so it succeeds. queueAll is what fails, and it does
    // so without a second text.
    ASSERT_TRUE(device.open(&notices));
    EXPECT_FALSE(device.queueAll());
    device.reset();
    device.writeAt(0, 0, nullptr, 10);  // no ring: nothing is written anywhere
    EXPECT_EQ(messages.texts().size(), 1u);
    // No header reached the backend, so queueAll gave up before preparing anything.
    EXPECT_EQ(scope.last()->callCount(Op::Prepare), 0);
}

// A pool asked for no buffers must not be taken for one whose allocation failed: it is ready,
// holds nothing and shows no text.
TEST(WaveBufferPoolTest, ZeroBuffersIsReadyAndEmpty)
{
    test::MessageRecorder messages;
    WaveBufferPool pool(32768, 0);
    EXPECT_TRUE(pool.isReady());
    EXPECT_EQ(pool.bufferCount(), 0);
    EXPECT_TRUE(messages.texts().empty());
}

}  // namespace
}  // namespace tavimbo
