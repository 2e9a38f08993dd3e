// The input device on the virtual backend: buffers filled in order, handed
// back with their recorded bytes, delivered into the capture ring and queued
// again; the messages of its failures.

#include "audio/CaptureRing.h"
#include "audio/VirtualWaveOutBackend.h"
#include "audio/WaveInDevice.h"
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

// Members are built in the order they are declared, and that order matters: scope has to be in
// place before device is constructed, and backend can be fetched from scope only after that.
// Destruction runs the other way, so notices and messages outlive the device that reports to them.
class WaveInDeviceTest : public ::testing::Test {
protected:
    static constexpr int kBufferBytes = 8;  // four samples
    static constexpr int kBuffers = 3;

    // Opens, queues and starts, in that order. A failing ASSERT leaves only this helper, not the
    // test that called it, so the test goes on to its own checks.
    void startRecording()
    {
        ASSERT_TRUE(device.open(&notices));
        ASSERT_TRUE(device.queueAll());
        device.start();
    }

    // Samples 1, 2, 3, ... from first on.
    static std::vector<std::int16_t> counting(int count, int first = 1)
    {
        std::vector<std::int16_t> s(static_cast<std::size_t>(count));
        std::iota(s.begin(), s.end(), static_cast<std::int16_t>(first));
        return s;
    }

    test::MessageRecorder messages;
    VirtualWaveOutScope scope;
    test::NoticeLog notices;
    WaveInDevice device{kWaveMapper, &kStreamFormat, kBufferBytes, kBuffers};
    std::shared_ptr<VirtualWaveOutBackend> backend = scope.lastInput();
    // In sample(block, index) the block counts back from the newest: 1 is the block pushed last, 2
    // the one before it.
    CaptureRing ring{kBufferBytes, 4};
};

// Ten samples are two and a half buffers, so buffers 0 and 1 come back and buffer 2 stays queued
// with two samples in it.
TEST_F(WaveInDeviceTest, RecordsIntoTheBuffersInOrderAndHandsEachBackFull)
{
    ASSERT_NE(backend, nullptr);
    EXPECT_EQ(scope.count(), 0u) << "an input device is no output device";
    startRecording();
    EXPECT_EQ(backend->queuedCount(), kBuffers);

    const std::vector<std::int16_t> samples = counting(10);
    backend->record(samples.data(), 10);
    // take also empties the log, so the later call returns just the buffers that were filled after
    // this one.
    const std::vector<WaveHeader*> full = notices.take();
    ASSERT_EQ(full, (std::vector<WaveHeader*>{device.pool().header(0), device.pool().header(1)}));
    EXPECT_EQ(notices.messages(), (std::vector<int>{kWaveInDataNotice, kWaveInDataNotice}));
    for (WaveHeader* h : full) {
        // Done and prepared together is the state that requeue asks for; a buffer still in the
        // queue is not done.
        EXPECT_TRUE(h->isDone() && h->isPrepared() && !h->isInQueue());
        EXPECT_EQ(h->bytesRecorded, 8u);
    }

    // Each one's samples go into the ring before it is queued again.
    for (WaveHeader* h : full) {
        // The order matters, because a buffer that is queued again can be recorded over before its
        // samples have been copied.
        device.deliver(h, ring);
        EXPECT_TRUE(device.requeue(h));
    }
    EXPECT_EQ(backend->queuedCount(), kBuffers);
    // Buffer 0 was delivered first and is now two blocks back, starting with 1. Buffer 1 is the
    // newest block and ends with 8.
    EXPECT_EQ(ring.sample(2, 0), 1);
    EXPECT_EQ(ring.sample(1, 3), 8);
    EXPECT_TRUE(messages.texts().empty());

    // Buffer 2 holds 9 and 10 so far; the requeued buffer 0 comes after it.
    const std::vector<std::int16_t> more = counting(6, 11);
    // 11 and 12 complete buffer 2, and 13 to 16 fill buffer 0, so both are handed back, in that
    // order.
    backend->record(more.data(), 6);
    const std::vector<WaveHeader*> next = notices.take();
    ASSERT_EQ(next, (std::vector<WaveHeader*>{device.pool().header(2), device.pool().header(0)}));
    const auto* two = reinterpret_cast<const std::int16_t*>(next[0]->data);
    EXPECT_EQ(std::vector<std::int16_t>(two, two + 4), (std::vector<std::int16_t>{9, 10, 11, 12}));
}

// Queued buffers alone are not enough. The twelve samples would fill all three, yet none comes
// back and the position stays 0. After start, four samples complete one buffer.
TEST_F(WaveInDeviceTest, NothingIsRecordedBeforeTheStart)
{
    ASSERT_TRUE(device.open(&notices));
    ASSERT_TRUE(device.queueAll());
    const std::vector<std::int16_t> samples = counting(12);
    backend->record(samples.data(), 12);
    EXPECT_TRUE(notices.take().empty());
    EXPECT_EQ(backend->position(), 0u);
    device.start();
    backend->record(samples.data(), 4);
    EXPECT_EQ(notices.take().size(), 1u);
}

// A reset hands back the whole queue, in order: buffer 0 with three samples, which are 6 bytes,
// and the others with 0 bytes recorded.
TEST_F(WaveInDeviceTest, AResetHandsBackAPartlyFilledBufferWithOnlyItsRecordedBytes)
{
    startRecording();
    const std::vector<std::int16_t> samples = counting(3);
    backend->record(samples.data(), 3);
    device.reset();
    const std::vector<WaveHeader*> back = notices.take();
    ASSERT_EQ(back.size(), static_cast<std::size_t>(kBuffers));
    EXPECT_EQ(back[0]->bytesRecorded, 6u);
    EXPECT_EQ(back[1]->bytesRecorded, 0u);

    std::vector<std::int16_t> noise(4, 99);
    // A block of 99s goes in first, so that a sample left over from older data could be told from
    // the silence that deliver must fill in.
    ring.push(noise.data(), kBufferBytes);
    device.deliver(back[0], ring);
    EXPECT_EQ(ring.sample(1, 2), 3);
    EXPECT_EQ(ring.sample(1, 3), 0) << "the rest of the block is silence";
    device.deliver(back[1], ring);  // nothing recorded: nothing pushed
    // Had the empty buffer been pushed as a block, the partly filled one would now be at 2 and the
    // noise at 3.
    EXPECT_EQ(ring.sample(1, 0), 1);
    EXPECT_EQ(ring.sample(2, 0), 99);
    // Notices of a reset are stale: requeue leaves them alone.
    EXPECT_FALSE(device.requeue(back[0]));
}

// Requeue has to check both the flags and the owner. The queued buffer fails on its flags, while
// the stranger has the right flags but is not in the device's pool.
TEST_F(WaveInDeviceTest, RequeueIgnoresHeadersNotBothDoneAndPreparedOrNotItsOwn)
{
    startRecording();
    WaveHeader& queued = *device.pool().header(1);
    EXPECT_FALSE(device.requeue(&queued));
    WaveHeader stranger;
    stranger.flags = kWaveHeaderDone | kWaveHeaderPrepared;
    EXPECT_FALSE(device.requeue(&stranger));
    // Deliver turns the stranger away as well, so the newest block of the ring still reads 0.
    device.deliver(&stranger, ring);
    EXPECT_EQ(ring.sample(1, 0), 0);
    EXPECT_EQ(backend->queuedCount(), kBuffers);
    EXPECT_TRUE(messages.texts().empty());
}

// Closing a device that was never opened succeeds and shows nothing, since the only text recorded
// is that of the second open. That refused open leaves the device open, and the last close then
// closes the backend.
TEST_F(WaveInDeviceTest, OpensOnceAndClosesWhenClosed)
{
    EXPECT_TRUE(device.close());
    ASSERT_TRUE(device.open(&notices));
    EXPECT_FALSE(device.open(&notices));
    EXPECT_EQ(messages.texts(), std::vector<std::string>{"録音デバイスはオープン済みです。"});
    EXPECT_TRUE(device.close());
    EXPECT_FALSE(backend->isOpen());
}

// One failing call. arrange tells the backend which operation is to fail, act makes the calls that
// lead there, and the rest is what must hold afterwards.
struct InputFailure {
    const char* name;
    std::function<void(VirtualWaveOutBackend&)> arrange;
    // The notice log is passed twice, as the target to open with and as the log to take buffers
    // from, because act may have to do both.
    std::function<bool(WaveInDevice&, NoticeTarget&, VirtualWaveOutBackend&, test::NoticeLog&)> act;
    std::vector<std::string> texts;
    // Buffers left in the backend's queue, which shows how far the work got before it failed.
    int queuedAfter;
    bool result = false;  // what the failing call returns
};

class InputFailureTest : public WaveInDeviceTest, public ::testing::WithParamInterface<InputFailure> {};

TEST_P(InputFailureTest, ShowsTheTextOfRecording)
{
    const InputFailure& c = GetParam();
    // The failure is set before the device is opened, so the call numbers given to failOn include
    // the calls made by queueAll.
    c.arrange(*backend);
    EXPECT_EQ(c.act(device, notices, *backend, notices), c.result);
    EXPECT_EQ(messages.texts(), c.texts);
    EXPECT_EQ(backend->queuedCount(), c.queuedAfter);
}

// Stops at the first failure, so queueAll is not tried on a device that did not open.
bool openAndQueue(WaveInDevice& d, NoticeTarget& owner, VirtualWaveOutBackend&, test::NoticeLog&)
{
    return d.open(&owner) && d.queueAll();
}

// One buffer filled and handed back, then queued again.
bool fillAndRequeue(WaveInDevice& d, NoticeTarget& owner, VirtualWaveOutBackend& b, test::NoticeLog& log)
{
    if (!d.open(&owner) || !d.queueAll())
        return false;
    d.start();
    // Four samples are exactly one buffer, so one header is expected back while the other two stay
    // queued.
    const std::vector<std::int16_t> samples(4, 5);
    b.record(samples.data(), 4);
    const std::vector<WaveHeader*> full = log.take();
    // The size is tested first, so full[0] is not touched when nothing came back.
    return full.size() == 1 && d.requeue(full[0]);
}

// The number given to failOn picks the call that fails. queueAll prepares and adds three buffers,
// so a 2 or 3 fails inside it and leaves one or two queued, while a 4 lets it finish and fails in
// the requeue, which leaves the two buffers not yet filled. Adding a buffer for recording counts
// as Op::Write.
INSTANTIATE_TEST_SUITE_P(
    Cases, InputFailureTest,
    ::testing::Values(
        InputFailure{"Query", [](VirtualWaveOutBackend& b) { b.failOn(Op::Query); },
                     [](WaveInDevice& d, NoticeTarget&, VirtualWaveOutBackend&, test::NoticeLog&) {
                         // Asks about the format without opening the device, so no buffer is
                         // queued.
                         return d.queryFormat();
                     },
                     {"サポートされていないフォーマットです。"}, 0},
        InputFailure{"Open", [](VirtualWaveOutBackend& b) { b.failOn(Op::Open); },
                     [](WaveInDevice& d, NoticeTarget& o, VirtualWaveOutBackend&, test::NoticeLog&) {
                         return d.open(&o);
                     },
                     {"録音デバイスのオープンに失敗しました。"}, 0},
        InputFailure{"QueueAllPrepare", [](VirtualWaveOutBackend& b) { b.failOn(Op::Prepare, 2); }, openAndQueue,
                     {"バッファを録音用に準備できませんでした。"}, 1},
        InputFailure{"QueueAllAdd", [](VirtualWaveOutBackend& b) { b.failOn(Op::Write, 3); }, openAndQueue,
                     {"バッファを録音キューに登録できませんでした。"}, 2},
        // a failed unprepare is shown and the buffer still goes back
        InputFailure{"RequeueUnprepare", [](VirtualWaveOutBackend& b) { b.failOn(Op::Unprepare); }, fillAndRequeue,
                     {"バッファを録音用に開放できませんでした。"}, 3, true},
        // an unprepared buffer cannot be added either
        InputFailure{"RequeuePrepare", [](VirtualWaveOutBackend& b) { b.failOn(Op::Prepare, 4); }, fillAndRequeue,
                     {"バッファを録音用に準備できませんでした。", "バッファを録音キューに登録できませんでした。"}, 2},
        InputFailure{"RequeueAdd", [](VirtualWaveOutBackend& b) { b.failOn(Op::Write, 4); }, fillAndRequeue,
                     {"バッファを録音キューに登録できませんでした。"}, 2},
        InputFailure{"Close", [](VirtualWaveOutBackend& b) { b.failOn(Op::Close); },
                     [](WaveInDevice& d, NoticeTarget& o, VirtualWaveOutBackend&, test::NoticeLog&) {
                         // Nothing is queued between open and close, so the failing close is the
                         // only source of a text.
                         return d.open(&o) && d.close();
                     },
                     {"録音デバイスのクローズに失敗しました。"}, 0}),
    test::CaseName());

}  // namespace
}  // namespace tavimbo
