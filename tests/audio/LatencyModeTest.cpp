// The streams' low-latency timing: what the modes set, that a change waits
// for a stop, and the count of passes that leave frames unwritten.

#include "audio/LatencyMode.h"
#include "audio/OscillatorEngine.h"
#include "audio/OutputStream.h"
#include "audio/SineSynth.h"
#include "model/SteppedScheduler.h"
#include "audio/VirtualWaveOutBackend.h"
#include "model/InstrumentModel.h"
#include "AudioTestSupport.h"
#include "RecordingPrompts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace tavimbo {
namespace {

class LatencyModeTest : public ::testing::Test {
protected:
    InstrumentModel model;
    SteppedScheduler clock;  // the vibrato's
    test::MessageRecorder messages;
    VirtualWaveOutScope scope;
    test::NoticeLog notices;
};

TEST_F(LatencyModeTest, TheSynthesizerStartsStandardAndLowRendersTwelveMillisecondsAhead)
{
    SineSynth synth(model, clock, &notices);
    EXPECT_EQ(synth.latencyMode(), LatencyMode::Standard);
    EXPECT_EQ(synth.settings().renderAhead, 3969);
    EXPECT_EQ(synth.settings().maxPass, 882);
    EXPECT_EQ(synth.stream().buffering().suggestedLatency, 0.0);

    synth.setLatencyMode(LatencyMode::Low);
    EXPECT_EQ(synth.latencyMode(), LatencyMode::Low);
    EXPECT_EQ(synth.settings().leadMs, 10);
    EXPECT_EQ(synth.settings().periodMs, 2);
    EXPECT_EQ(synth.settings().renderAhead, 529);
    EXPECT_EQ(synth.settings().maxPass, 529) << "a pass may fill the whole lead";
    EXPECT_EQ(synth.stream().renderAhead(), 529);
    EXPECT_EQ(synth.stream().buffering().suggestedLatency, 0.010);
    EXPECT_EQ(synth.stream().buffering().framesPerCallback, 64u);
    EXPECT_TRUE(synth.stream().buffering().realTimeCallback);
    EXPECT_EQ(synth.device().ringCapacity(), 65536) << "the ring stays";

    synth.setLatencyMode(LatencyMode::Standard);
    EXPECT_EQ(synth.settings().renderAhead, 3969);
    EXPECT_EQ(synth.settings().maxPass, 882);
    EXPECT_EQ(synth.stream().buffering().framesPerCallback, 0u);
    EXPECT_TRUE(messages.texts().empty());
}

TEST_F(LatencyModeTest, AChangeWhileRunningWaitsForTheNextStart)
{
    SineSynth synth(model, clock, &notices);
    synth.addInstrument(133);
    synth.start();
    ASSERT_TRUE(synth.isRunning());
    EXPECT_FALSE(synth.stream().isPulled());
    synth.setLatencyMode(LatencyMode::Low);
    EXPECT_EQ(synth.latencyMode(), LatencyMode::Standard);
    EXPECT_EQ(synth.settings().renderAhead, 3969);
    synth.stop();
    synth.setLatencyMode(LatencyMode::Low);
    EXPECT_EQ(synth.settings().renderAhead, 529);
    // The next run plays with it: the device's callback renders.
    synth.start();
    ASSERT_TRUE(synth.isRunning());
    EXPECT_TRUE(synth.stream().isPulled());
    EXPECT_EQ(synth.stream().renderAhead(), 0);
    scope.last()->advance(100);
    EXPECT_EQ(synth.writePosition().absolute(), 100u) << "what was pulled, and no more";
    synth.stop();
    synth.setLatencyMode(LatencyMode::Standard);
    synth.start();
    EXPECT_FALSE(synth.stream().isPulled()) << "the standard mode renders from its thread again";
    synth.stop();
}

// The callback's blocks are the samples a render pass makes: the same
// renderer, the same gain and conversion, in blocks of any size.
TEST_F(LatencyModeTest, PulledBlocksAreTheSamplesOfOnePassOfTheSameLength)
{
    const auto engine = [](OscillatorEngine& e) {
        ASSERT_TRUE(e.addVoice());
        e.setVoiceFrequency(0, 523.25);
        e.setVoiceAmplitude(0, 0.8);
        e.trigger(0);
    };
    OscillatorEngine pulledVoices;
    OscillatorEngine passVoices;
    engine(pulledVoices);
    engine(passVoices);
    OutputStream reference(&notices, SineSynth::streamOptions(LatencyMode::Low), passVoices);
    OutputStream pulled(&notices, SineSynth::streamOptions(LatencyMode::Low), pulledVoices);
    pulled.setGain(0.5);
    reference.setGain(0.5);
    ASSERT_TRUE(pulled.start());
    ASSERT_TRUE(pulled.isPulled());
    const std::shared_ptr<VirtualWaveOutBackend> device = scope.last();
    for (int block : {64, 1, 529, 530, 1200, 64, 333}) {
        std::vector<std::int16_t> heard(static_cast<std::size_t>(block), 7);
        device->advance(heard.size(), heard.data());
        // A block longer than a pass is rendered in pieces of 529 frames.
        std::vector<std::int16_t> expected(heard.size());
        for (int at = 0; at < block; at += 529)
            reference.renderSamples(expected.data() + at, std::min(529, block - at));
        EXPECT_EQ(heard, expected) << "block of " << block;
    }
    EXPECT_EQ(device->position(), 64u + 1 + 529 + 530 + 1200 + 64 + 333);
    EXPECT_EQ(pulled.deviceUnderruns(), 0u);
    pulled.stop();
}

TEST_F(LatencyModeTest, ALongerPassGetsLongerArraysAndRendersAllItsFrames)
{
    OscillatorEngine voices;
    ASSERT_TRUE(voices.addVoice());
    voices.setVoiceFrequency(0, 441.0);
    voices.setVoiceAmplitude(0, 1.0);
    StreamOptions o = SineSynth::streamOptions(LatencyMode::Low);
    OutputStream stream(&notices, o, voices);
    ASSERT_EQ(stream.settings().maxPass, 529);
    o.leadMs = 30;  // 32 ms: a pass of 1411 frames, more than the arrays held
    ASSERT_TRUE(stream.retime(o));
    EXPECT_EQ(stream.settings().maxPass, 1411);
    std::vector<std::int16_t> pcm(1411, 0);
    stream.renderSamples(pcm.data(), 1411);
    EXPECT_NE(pcm[1410], 0) << "the whole pass was rendered";
}

// A stream on the virtual device whose clock the test moves.
class LatePassTest : public LatencyModeTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(voices.addVoice());
        voices.setVoiceFrequency(0, 441.0);
        voices.setVoiceAmplitude(0, 1.0);
        stream = std::make_unique<OutputStream>(&notices, SineSynth::streamOptions(LatencyMode::Low), voices);
        ASSERT_TRUE(stream->startClocked());
        device = scope.last();
    }
    void TearDown() override { stream->stop(); }

    void play(std::size_t frames)
    {
        device->advance(frames);
        for (WaveHeader* h : notices.take())
            stream->onBufferDone(h);
    }

    OscillatorEngine voices;
    std::unique_ptr<OutputStream> stream;
    std::shared_ptr<VirtualWaveOutBackend> device;
};

TEST_F(LatePassTest, PassesOnTimeAndTheCutFirstPassCountNothing)
{
    EXPECT_EQ(stream->renderPass(), 529);
    for (int i = 0; i < 100; ++i) {
        play(i % 3 == 0 ? 384 : 88);  // bursts of three blocks fit in the lead
        stream->renderPass();
    }
    EXPECT_EQ(stream->latePasses(), 0u);
    EXPECT_EQ(stream->lateFrames(), 0u);
    EXPECT_EQ(stream->deviceUnderruns(), 0u);
}

TEST_F(LatePassTest, APlayPositionPastTheWritePositionCountsTheFramesPlayedUnwritten)
{
    stream->renderPass();  // written up to 529
    play(600);             // 71 frames played that no pass wrote
    // The pass renders its 529 frames from the write position on and jumps
    // to the target: 71 more frames, before it, keep an older lap.
    EXPECT_EQ(stream->renderPass(), 529);
    EXPECT_EQ(stream->latePasses(), 1u);
    EXPECT_EQ(stream->lateFrames(), 142u);
    play(88);
    stream->renderPass();
    EXPECT_EQ(stream->latePasses(), 1u) << "back on time";
}

TEST_F(LatePassTest, ACutPassCountsTheFramesItLeavesToAnOlderLap)
{
    StreamOptions o = SineSynth::streamOptions(LatencyMode::Low);
    o.passLength = PassLength::TwoPeriods;  // at most 176 frames a pass
    stream->stop();
    ASSERT_TRUE(stream->retime(o));
    ASSERT_TRUE(stream->startClocked());
    device = scope.last();
    EXPECT_EQ(stream->renderPass(), 176) << "the first pass is cut by design";
    EXPECT_EQ(stream->latePasses(), 0u);
    play(300);  // still 229 frames short of the write position
    EXPECT_EQ(stream->renderPass(), 176);
    EXPECT_EQ(stream->latePasses(), 1u);
    EXPECT_EQ(stream->lateFrames(), 300u - 176u);
}

TEST_F(LatePassTest, TheDeviceUnderrunsOfARunAreCountedFromItsStart)
{
    stream->renderPass();
    play(3 * 16384);  // buffers handed back and queued again in time
    EXPECT_EQ(stream->deviceUnderruns(), 0u);
    device->advance(4 * 16384 + 100);  // nothing queued again: the queue runs dry
    const std::uint64_t dry = stream->deviceUnderruns();
    EXPECT_GT(dry, 0u);
    EXPECT_EQ(stream->soundCardUnderruns(), 0u) << "an empty queue is the program's, not the sound card's";
    device->reportSoundCardUnderrun();
    EXPECT_EQ(stream->deviceUnderruns(), dry + 1);
    EXPECT_EQ(stream->soundCardUnderruns(), 1u);
    stream->stop();
    notices.take();
    ASSERT_TRUE(stream->startClocked());
    EXPECT_EQ(stream->deviceUnderruns(), 0u) << "a new run counts afresh";
    EXPECT_EQ(stream->soundCardUnderruns(), 0u);
}

}  // namespace
}  // namespace tavimbo
