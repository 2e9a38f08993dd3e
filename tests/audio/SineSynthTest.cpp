/*
 * Tests SineSynth from the outside: calls on the model and the synthesizer go in, and the voices,
 * the ring memory and the calls counted by a virtual output device are checked. Three clocks run
 * apart from each other. The render thread works in real time, so tests wait on its pass counter;
 * the device's play position moves when a test calls advance; the vibrato steps when a test
 * advances the SteppedScheduler. Buffer notices pile up in a log until a test hands them to
 * onBufferDone, which queues the buffer again during a run.
 */
#include "audio/AudioMemory.h"
#include "audio/SineSynth.h"
#include "audio/VirtualWaveOutBackend.h"
#include "model/InstrumentModel.h"
#include "model/SteppedScheduler.h"
#include "AudioTestSupport.h"
#include "RecordingPrompts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tavimbo {
namespace {

using namespace std::chrono_literals;
using Op = VirtualWaveOutBackend::Operation;

// Tests build their SineSynth as a local variable, so it is gone before the model, clock and
// notice log that it was given. The synthesizer has to be built while scope exists, since
// scope.last() then hands out the virtual device behind it.
class SineSynthTest : public ::testing::Test {
protected:
    InstrumentModel& model() { return model_; }

    // Waits (at most 2 s) until the render thread has run more passes.
    static bool waitForPasses(const SineSynth& synth, std::uint64_t more)
    {
        // The target is relative to the present count, so the wait works at any point of a run.
        // Callers ask for 2 passes because the first may have been under way before their last
        // change; the second then began after it.
        const std::uint64_t target = synth.passCount() + more;
        for (int i = 0; i < 400 && synth.passCount() < target; ++i)
            std::this_thread::sleep_for(5ms);
        // The counter is read again because the loop also ends when its 400 sleeps of 5 ms are
        // used up.
        return synth.passCount() >= target;
    }

    // A buffer holds 16384 samples of 16 bits, so indexes into the result must stay below that.
    // The caller reads it after stop, when the render thread no longer writes to the ring.
    static const std::int16_t* ring(const SineSynth& synth, int buffer)
    {
        return reinterpret_cast<const std::int16_t*>(const_cast<SineSynth&>(synth).device().pool().data(buffer));
    }

    InstrumentModel model_;
    // The vibrato's clock.
    SteppedScheduler clock;
    test::MessageRecorder messages;
    VirtualWaveOutScope scope;
    test::NoticeLog notices;
};

// With a lead of 80 ms and a period of 10 ms the stream renders 90 ms ahead: 90 * 44.1 = 3969
// samples. One pass is limited to 882 samples, or 20 ms, and the ring holds 4 * 16384 = 65536.
TEST_F(SineSynthTest, RegistersItselfAndStreamsAtHalfGain)
{
    {
        // The inner block ends the synthesizer's life before the model is asked again: its
        // destructor must sign it off, or the model would keep a dangling pointer.
        SineSynth synth(model(), clock, &notices);
        EXPECT_EQ(model().voiceControl(), &synth);
        EXPECT_EQ(synth.gain(), 0.5);
        EXPECT_EQ(synth.settings().renderAhead, 3969);
        EXPECT_EQ(synth.settings().maxPass, 882);
        EXPECT_EQ(synth.device().ringCapacity(), 65536);
        EXPECT_TRUE(synth.isUsable());
    }
    EXPECT_EQ(model().voiceControl(), nullptr);
    EXPECT_TRUE(messages.texts().empty());
}

// Model calls reach the voice through the registered voice control, without a render thread
// running. At rest the voice has 110 Hz, and distance 0 gives 1760 Hz, four octaves higher.
TEST_F(SineSynthTest, AddInstrumentGivesTheDefaultsAndTheVoiceFollowsTheModel)
{
    SineSynth synth(model(), clock, &notices);
    synth.addInstrument(200);
    synth.addInstrument(133);
    ASSERT_EQ(synth.slotCount(), 2);
    ASSERT_EQ(synth.voiceCount(), 2);
    EXPECT_EQ(model().range(0), 200);
    EXPECT_EQ(model().fineTuning(1), 2.0);
    EXPECT_TRUE(model().autoVibrato(1));
    const OscillatorVoice& v = *synth.voice(1);
    EXPECT_EQ(v.frequency(), 110.0);
    EXPECT_EQ(v.amplitude(), 0.0) << "the hand rests in the body";
    EXPECT_TRUE(v.isFading());
    // The fade length follows from the pitch at the trigger: (log2(20000 / 110) + 1) * 882 =
    // 7502.6, cut to 7502.
    EXPECT_EQ(v.fadeLength(), 7502);

    model().applyDistance(1, 0.0);
    EXPECT_DOUBLE_EQ(v.frequency(), 1760.0);
    model().setRange(1, 266);  // hand at the centre: still distance 0
    EXPECT_DOUBLE_EQ(v.frequency(), 1760.0);
    model().setVolume(1, 50.0);
    EXPECT_DOUBLE_EQ(v.amplitude(), 0.0) << "still in the body";
    model().setPitchHand(1, 231.0, 100.0);
    model().setVolume(1, 50.0);
    EXPECT_DOUBLE_EQ(v.amplitude(), 0.5);
    // Volume and expression multiply: 0.5 * 0.5 = 0.25.
    model().setExpression(1, 0.5);
    EXPECT_DOUBLE_EQ(v.amplitude(), 0.25);
    EXPECT_EQ(synth.voice(0)->frequency(), 110.0) << "the other slot is untouched";
}

// The stream gain of 0.5 leaves room for two voices at amplitude 1: (1 + 1) * 0.5 is exactly full
// scale. A third makes 1.5, which the conversion must limit instead of letting the 16-bit value
// wrap round.
TEST_F(SineSynthTest, TwoFullVoicesReachFullScaleAndThreeAreLimited)
{
    SineSynth synth(model(), clock, &notices);
    // 11025 Hz: every sample falls on 0, +1, 0 or -1 of the sine.
    const auto peaks = [&synth](int voices) {
        for (int i = 0; i < 3; ++i) {
            synth.setVoiceFrequency(i, 11025.0);
            synth.setVoiceAmplitude(i, i < voices ? 1.0 : 0.0);
            // The trigger sets the phase of each voice to 0, so their crests fall on the same
            // samples and add up. It also starts a new fade-in, which the passes below have to
            // outlast.
            synth.trigger(i);
        }
        std::vector<std::int16_t> pcm(882);
        // Each pass overwrites pcm, so the peaks come from the third one, samples 1764 to 2645,
        // which lies wholly behind the fade.
        for (int pass = 0; pass < 3; ++pass)  // past the fade of 1639 samples
            synth.renderSamples(pcm.data(), 882);
        const auto [low, high] = std::minmax_element(pcm.begin(), pcm.end());
        return std::make_pair(*low, *high);
    };
    for (int i = 0; i < 3; ++i)
        synth.addInstrument(133);

    const auto [low2, high2] = peaks(2);
    // One step below full scale is accepted, because a sum that rounds to just under 1.0 is
    // truncated to 32766.
    EXPECT_GE(high2, 32766);
    EXPECT_GE(low2, -32767);
    EXPECT_LE(low2, -32766);
    const auto [low3, high3] = peaks(3);
    EXPECT_EQ(high3, 32767);
    EXPECT_EQ(low3, -32767);
}

// Follows the write position over two runs. It always ends up 3969 samples ahead of the device,
// and a second start must begin again at 0 with nothing left in the ring from the first.
TEST_F(SineSynthTest, StartRendersFromRingPositionZeroAndStartWhileRunningDoesNothing)
{
    SineSynth synth(model(), clock, &notices);
    synth.addInstrument(133);
    synth.setVoiceAmplitude(0, 1.0);  // sounding, as a hand out of the body makes it
    synth.start();
    synth.start();
    ASSERT_TRUE(synth.isRunning());
    auto device = scope.last();
    EXPECT_EQ(device->callCount(Op::Open), 1);
    // The second start neither opened the device again nor queued the four buffers twice.
    EXPECT_EQ(device->queuedCount(), 4);
    ASSERT_TRUE(waitForPasses(synth, 2));

    device->advance(3000);  // the test clock never reads the ring
    ASSERT_TRUE(waitForPasses(synth, 2));
    synth.stop();
    EXPECT_FALSE(synth.isRunning());
    EXPECT_FALSE(synth.isVibratoRunning());
    EXPECT_FALSE(device->isOpen());
    EXPECT_EQ(synth.writePosition().absolute(), 3000u + 3969u);

    // Again: the device counts from 0, the ring is silent, the first pass
    // writes samples 0..881 and the rest up to the first target stays silent.
    synth.start();
    ASSERT_TRUE(synth.isRunning());
    ASSERT_TRUE(waitForPasses(synth, 2));
    synth.stop();
    EXPECT_EQ(synth.writePosition().absolute(), 3969u);
    const std::int16_t* first = ring(synth, 0);
    // The end of the first pass is examined because the early samples of a fade-in can be so small
    // that they truncate to 0.
    EXPECT_TRUE(std::any_of(first + 800, first + 882, [](std::int16_t s) { return s != 0; }));
    // A pass writes at most 882 samples, then the write position jumps to the target. The 3087
    // samples skipped between them are not filled in later.
    EXPECT_TRUE(std::all_of(first + 882, first + 3969, [](std::int16_t s) { return s == 0; }));
    EXPECT_TRUE(std::all_of(first + 3969, first + 16384, [](std::int16_t s) { return s == 0; }));
    EXPECT_TRUE(messages.texts().empty());
}

// Follows a buffer from its notice back into the queue, counting Write calls: 4 at the start, 5
// after the requeue, 9 after the next start. A notice from an ended run must not add to that.
TEST_F(SineSynthTest, NoticesRequeueWhileRunningAndStaleOnesAreIgnored)
{
    SineSynth synth(model(), clock, &notices);
    synth.addInstrument(133);
    synth.start();
    auto device = scope.last();
    // 40 steps of 441 make 17640 samples, more than the 16384 of buffer 0 and less than two
    // buffers, so exactly one notice is due.
    for (int i = 0; i < 40; ++i)
        device->advance(441);  // past the end of buffer 0
    std::vector<WaveHeader*> done = notices.take();
    ASSERT_EQ(done.size(), 1u);
    synth.onBufferDone(done[0]);
    EXPECT_EQ(device->queuedCount(), 4);
    EXPECT_EQ(device->callCount(Op::Write), 5);

    synth.stop();
    std::vector<WaveHeader*> returned = notices.take();
    // Stopping gives back all four buffers, the requeued one among them.
    EXPECT_EQ(returned.size(), 4u);
    for (WaveHeader* h : returned)
        synth.onBufferDone(h);  // after stop: ignored
    EXPECT_EQ(device->callCount(Op::Write), 5);

    synth.start();
    EXPECT_EQ(device->callCount(Op::Write), 9);
    // The same headers are in the queue again by now, so acting on the old notices would queue a
    // buffer twice. The done flag tells the two situations apart.
    for (WaveHeader* h : returned)
        synth.onBufferDone(h);  // from before this start: not done, ignored
    EXPECT_EQ(device->callCount(Op::Write), 9);
    EXPECT_EQ(device->queuedCount(), 4);
    synth.stop();
    EXPECT_TRUE(messages.texts().empty());
}

// A start that fails while queueing leaves the device open, so stop is needed even though
// isRunning is false. It also ends the vibrato, which started regardless of the stream.
TEST_F(SineSynthTest, FailedQueueLeavesTheDeviceOpenUntilTheNextStop)
{
    SineSynth synth(model(), clock, &notices);
    synth.addInstrument(133);
    auto device = scope.last();
    device->failOn(Op::Write, 3);
    synth.start();
    EXPECT_FALSE(synth.isRunning());
    EXPECT_TRUE(synth.isVibratoRunning()) << "the vibrato starts even when the stream does not";
    EXPECT_TRUE(device->isOpen());

    // This attempt gets no further than the open device, hence the second message, which says that
    // the playback device is already open.
    synth.start();
    EXPECT_FALSE(synth.isRunning());
    EXPECT_EQ(messages.texts(), (std::vector<std::string>{"バッファを再生キューに登録できませんでした。",
                                                          "再生デバイスはオープン済みです。"}));
    synth.stop();
    EXPECT_FALSE(device->isOpen());
    EXPECT_FALSE(synth.isVibratoRunning());

    // After stop has closed the device, the same object can start normally.
    synth.start();
    EXPECT_TRUE(synth.isRunning());
    synth.stop();
}

struct AllocationCase {
    const char* name;
    int skip;  // allocations that succeed first: ring, mix, sample buffer
    std::string text;
};

// WithParamInterface is used because SineSynthTest already derives from ::testing::Test;
// TestWithParam would bring in that base a second time.
class SineSynthAllocationTest : public SineSynthTest, public ::testing::WithParamInterface<AllocationCase> {};

TEST_P(SineSynthAllocationTest, ShowsTheTextAndNeverStarts)
{
    // Has to come before the constructor, which makes the three allocations and reports the
    // failure itself.
    failAudioAllocations(GetParam().skip);
    SineSynth synth(model(), clock, &notices);
    EXPECT_EQ(messages.texts(), std::vector<std::string>{GetParam().text});
    synth.addInstrument(133);
    // An unusable synthesizer turns the start down without a word, as the user has already seen
    // the message.
    synth.start();
    EXPECT_FALSE(synth.isRunning());
    EXPECT_EQ(messages.texts().size(), 1u) << "no further message";
    synth.stop();
}

INSTANTIATE_TEST_SUITE_P(Cases, SineSynthAllocationTest,
                         ::testing::Values(AllocationCase{"Ring", 0, "バッファの確保に失敗しました。"},
                                           AllocationCase{"Mix", 1, "メモリが足りません。"},
                                           AllocationCase{"Samples", 2, "メモリが足りません。"}),
                         test::CaseName());

// The slot is counted without its voice, so slot numbers stay in step with the instruments of the
// model.
TEST_F(SineSynthTest, AVoiceThatCannotBeObtainedIsNotAddedButItsSlotCounts)
{
    SineSynth synth(model(), clock, &notices);
    // Set after the constructor, so that the stream's own buffers exist and the voice is what
    // fails.
    failAudioAllocations(0);
    synth.addInstrument(133);
    EXPECT_EQ(messages.texts(), std::vector<std::string>{"メモリが足りません。"});
    EXPECT_EQ(synth.voiceCount(), 0);
    EXPECT_EQ(synth.slotCount(), 1);
    model().setVolume(0, 50.0);  // no voice to follow: nothing happens
}

// Slot 1 has its vibrato off and must hold 110 Hz exactly, while slot 0 moves by at most a factor
// of k, 1/48 of an octave.
TEST_F(SineSynthTest, VibratoMovesOnlyTheSlotsWithVibratoOn)
{
    SineSynth synth(model(), clock, &notices);
    synth.addInstrument(133);
    synth.addInstrument(133);
    model().setAutoVibrato(1, false);
    const double k = std::pow(2.0, 1.0 / 48.0);
    synth.start();
    std::set<double> seen;
    for (int i = 0; i < 60; ++i) {
        const double f0 = synth.voice(0)->frequency();
        // The bound is the upward swing, 110 * (k - 1) = 1.60 Hz. A downward swing by the same
        // factor is smaller, 1.58 Hz, so one limit serves both sides.
        EXPECT_LE(std::abs(f0 - 110.0), 110.0 * (k - 1.0) + 1e-9);
        seen.insert(f0);
        EXPECT_EQ(synth.voice(1)->frequency(), 110.0);
        clock.advance(5);
    }
    synth.stop();
    EXPECT_GE(seen.size(), 3u) << "slot 0 wobbles";

    // Every step moved the shared phase 0.3 rad, one at once and one every
    // 20 ms of the 300 ms; stopped, it stands still.
    const double phase = model().vibratoPhase();
    const double ticks = phase / 0.3;
    EXPECT_NEAR(ticks, std::round(ticks), 1e-6);
    // 60 steps of 5 ms give 300 / 20 = 15 timed steps plus the immediate one. The phase is then 16
    // * 0.3 = 4.8 rad, still inside one turn, so dividing it gives the true count.
    EXPECT_NEAR(ticks, 16.0, 1e-6);
    // Long enough for two more steps if the timer had survived the stop.
    clock.advance(50);
    EXPECT_EQ(model().vibratoPhase(), phase);
}

TEST_F(SineSynthTest, DestroyingARunningSynthStopsIt)
{
    // The shared pointer keeps the virtual device alive beyond the synthesizer, so its state can
    // be checked after the destructor has run.
    std::shared_ptr<VirtualWaveOutBackend> device;
    {
        SineSynth synth(model(), clock, &notices);
        synth.addInstrument(133);
        synth.start();
        device = scope.last();
        ASSERT_TRUE(device->isOpen());
    }
    EXPECT_FALSE(device->isOpen());
    EXPECT_EQ(device->queuedCount(), 0);
}

}  // namespace
}  // namespace tavimbo
