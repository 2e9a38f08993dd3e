// The plug-in host's streaming side on the virtual device: how messages are
// timed, queued and delivered, and how the plug-ins' blocks are mixed.

#include "audio/AudioMemory.h"
#include "audio/VirtualWaveOutBackend.h"
#include "host/PluginHost.h"
#include "PluginLogFixture.h"
#include "tests/audio/AudioTestSupport.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace tavimbo {
namespace {

using namespace std::chrono_literals;
constexpr int kSpb = PluginHost::kBytesPerBuffer / 2;

// Counts the level notices of a stream; drops the done notices.
class Owner : public NoticeTarget {
public:
    void postNotice(int, WaveHeader*) override {}
    void postLevel(const std::atomic<double>* levelDb) override
    {
        levels.fetch_add(1);
        lastLevel.store(levelDb->load());
        postingThread.store(static_cast<std::uintptr_t>(pthread_self()));
    }
    std::atomic<int> levels{0};
    std::atomic<double> lastLevel{0.0};
    std::atomic<std::uintptr_t> postingThread{0};
};

class PluginStreamTest : public test::PluginLogFixture {
protected:
    // Opens the stream's device as a start does, without the render thread,
    // so that the test runs the passes.
    void openDevice()
    {
        ASSERT_TRUE(host.stream().device().open(&owner));
        ASSERT_TRUE(host.stream().device().queueAll());
        host.stream().device().restart();
    }

    // The 16-bit sample the ring holds at an absolute frame.
    std::int16_t sampleAt(unsigned frame)
    {
        const auto* data = reinterpret_cast<const std::int16_t*>(
            host.stream().device().pool().data(static_cast<int>((frame / kSpb) % PluginHost::kBufferCount)));
        return data[frame % kSpb];
    }

    void load(int slot)
    {
        ASSERT_TRUE(host.loadPlugin(slot, TEST_PLUGIN_RENDERING));
    }

    // The stream after its first pass (written up to 2646), with the device
    // moved on by `played` frames since: the next block holds the frames of
    // messages sent now.
    void openAndPlay(unsigned played)
    {
        openDevice();
        host.renderPass();
        scope.last()->advance(played);
    }

    // Waits (at most 2 s) until the render thread has run more passes.
    bool waitForPasses(std::uint64_t more)
    {
        const std::uint64_t target = host.stream().passCount() + more;
        for (int i = 0; i < 400 && host.stream().passCount() < target; ++i)
            std::this_thread::sleep_for(5ms);
        return host.stream().passCount() >= target;
    }

    VirtualWaveOutScope scope;
    Owner owner;
    PluginHost host{&owner};
};

TEST_F(PluginStreamTest, StreamsWithTheHostsSettings)
{
    EXPECT_EQ(host.settings().renderAhead, 2646);
    EXPECT_EQ(host.settings().maxPass, 882);
    EXPECT_EQ(host.stream().device().ringCapacity(), 65536);
    EXPECT_EQ(host.masterGain(), 1.0);
    EXPECT_TRUE(messages_.texts().empty());
}

TEST_F(PluginStreamTest, SixteenMessagesFitBetweenTwoPassesAndTheSeventeenthIsDropped)
{
    load(0);
    openAndPlay(100);
    for (int i = 1; i <= 17; ++i)
        host.sendMidi(0xB0, 7, i);
    EXPECT_EQ(host.eventPoolUsed(), 16u);
    scope.last()->advance(341);
    host.renderPass();
    const TestPluginInstanceLog& plugin = log_.instances[0];
    ASSERT_EQ(plugin.eventCount, 16);
    EXPECT_EQ(plugin.midi[15][2], 16);
    EXPECT_EQ(host.eventPoolUsed(), 0u) << "the pass empties the pool";

    scope.last()->advance(100);
    host.sendMidi(0xB0, 7, 99);
    scope.last()->advance(341);
    host.renderPass();
    ASSERT_EQ(plugin.eventCount, 17);
    EXPECT_EQ(plugin.midi[16][2], 99);
}

TEST_F(PluginStreamTest, MessagesForAnEmptySlotStillTakeAPoolRecord)
{
    load(0);
    openAndPlay(100);
    for (int i = 0; i < 15; ++i)
        host.sendMidi(0xB3, 7, 10);  // slot 3 holds nothing
    host.sendMidi(0xB0, 7, 1);
    host.sendMidi(0xB0, 7, 2);  // the pool is full
    scope.last()->advance(341);
    host.renderPass();
    ASSERT_EQ(log_.instances[0].eventCount, 1);
    EXPECT_EQ(log_.instances[0].midi[0][2], 1);
}

TEST_F(PluginStreamTest, AMessageTakesEffectRenderAheadFramesAfterItWasSent)
{
    load(0);
    openDevice();
    auto device = scope.last();
    device->advance(1000);
    host.renderPass();  // 882 frames; the ring is written up to 1000 + 2646
    ASSERT_EQ(host.stream().writePosition().absolute(), 3646u);
    device->advance(120);  // p = 1120, w = 3646

    host.sendMidi(0x90, 60, 127);
    device->advance(180);
    host.renderPass();  // frames 3646 to 3945
    const TestPluginInstanceLog& plugin = log_.instances[0];
    ASSERT_EQ(plugin.eventCount, 1);
    EXPECT_EQ(plugin.deltaFrames[0], 1120 + 2646 - 3646);
    EXPECT_EQ(plugin.midi[0][0], 0x90);
    EXPECT_EQ(plugin.midi[0][1], 60);
    EXPECT_EQ(plugin.midi[0][2], 127);
    EXPECT_EQ(plugin.lastFrames, 300);

    // The next block starts at 3946; a volume change sent when the device
    // has played 1500 frames sounds at its frame 1500 + 2646.
    device->advance(200);
    host.sendMidi(0xB0, 7, 0);  // p = 1500
    device->advance(241);
    host.renderPass();  // frames 3946 to 4386
    const unsigned changeAt = 1500 + 2646;
    ASSERT_EQ(plugin.eventCount, 2);
    EXPECT_EQ(plugin.deltaFrames[1], 200);
    EXPECT_EQ(sampleAt(changeAt - 1), 16383);
    EXPECT_EQ(sampleAt(changeAt), 0);
    EXPECT_EQ(sampleAt(4386), 0);
}

// The device may not move between a message and the next pass: the
// message's frame is then the first of the block after it. The pass keeps
// such messages and delivers them with that block, all of them.
TEST_F(PluginStreamTest, MessagesDueAtTheBlocksEndWaitForTheNextBlockAndNoneIsLost)
{
    load(0);
    load(1);
    openAndPlay(441);
    auto device = scope.last();
    host.renderPass();  // frames 2646 to 3086
    device->advance(300);
    for (int note = 60; note < 64; ++note)
        host.sendMidi(0x90, note, 127);
    host.sendMidi(0x91, 70, 127);
    host.renderPass();  // frames 3087 to 3386: every message falls on 3387
    EXPECT_EQ(log_.instances[0].eventCount, 0);
    EXPECT_EQ(log_.instances[1].eventCount, 0);
    EXPECT_EQ(host.eventPoolUsed(), 5u) << "kept for the next block";

    device->advance(100);
    host.sendMidi(0x90, 64, 127);  // frame 841 + 2646 = 3487
    device->advance(341);
    host.renderPass();  // frames 3387 to 3827
    const TestPluginInstanceLog& first = log_.instances[0];
    ASSERT_EQ(first.eventCount, 5);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(first.midi[i][1], 60 + i);
        EXPECT_EQ(first.deltaFrames[i], 0);
    }
    EXPECT_EQ(first.midi[4][1], 64);
    EXPECT_EQ(first.deltaFrames[4], 100);
    ASSERT_EQ(log_.instances[1].eventCount, 1);
    EXPECT_EQ(log_.instances[1].midi[0][1], 70);
    EXPECT_EQ(host.eventPoolUsed(), 0u);
}

TEST_F(PluginStreamTest, WithoutPluginsThePassesWriteSilence)
{
    openDevice();
    // Noise in the ring first: the passes must overwrite it.
    std::vector<std::int16_t> noise(882, 1234);
    host.stream().device().writeAt(0, 0, noise.data(), 882);
    EXPECT_EQ(host.renderPass(), 882);
    for (unsigned i = 0; i < 882; ++i)
        ASSERT_EQ(sampleAt(i), 0) << i;
    host.sendMidi(0x90, 60, 127);  // no plug-in, no pool: dropped
    EXPECT_EQ(host.eventPoolUsed(), 0u);
}

struct MixCase {
    const char* name;
    int plugins;
    int outputs;
    float left, right;
    std::int16_t expected;
};

class PluginMixTest : public PluginStreamTest, public ::testing::WithParamInterface<MixCase> {};

TEST_P(PluginMixTest, MixesTheMeanOfEachPluginsOutputsAndLimits)
{
    const MixCase& c = GetParam();
    log_.nextOutputs = c.outputs;
    for (int slot = 0; slot < c.plugins; ++slot) {
        log_.instances[slot].out[0] = c.left;
        log_.instances[slot].out[1] = c.right;
        load(slot);
    }
    openDevice();
    EXPECT_EQ(host.renderPass(), 882);
    EXPECT_EQ(sampleAt(0), c.expected);
    EXPECT_EQ(sampleAt(881), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, PluginMixTest,
                         ::testing::Values(MixCase{"FourAtHalfAreLimitedToFullScale", 4, 2, 0.5f, 0.5f, 32767},
                                           MixCase{"MinusOneIsNeverMinus32768", 1, 2, -1.0f, -1.0f, -32767},
                                           MixCase{"StereoLeftOnlyGivesHalf", 1, 2, 1.0f, 0.0f, 16383},
                                           MixCase{"MonoCountsWhole", 1, 1, 0.25f, 0.0f, 8191},
                                           MixCase{"TwoBelowFullScaleAdd", 2, 2, 0.25f, 0.25f, 16383}),
                         test::CaseName());

TEST_F(PluginStreamTest, APluginThatCannotReplaceIsNotCalledButMixedAsSilence)
{
    log_.nextCanReplace = false;
    load(0);
    log_.nextCanReplace = true;
    log_.instances[1].out[0] = log_.instances[1].out[1] = 0.5f;
    load(1);
    openAndPlay(100);
    host.sendMidi(0xB0, 7, 64);
    scope.last()->advance(341);
    host.renderPass();
    EXPECT_EQ(log_.instances[0].processCalls, 0);
    EXPECT_EQ(log_.instances[0].eventCount, 1) << "events are delivered all the same";
    EXPECT_EQ(log_.instances[1].processCalls, 2);
    EXPECT_EQ(sampleAt(10), 16383);
}

TEST_F(PluginStreamTest, LoadingAPluginDiscardsWhatWasQueued)
{
    load(0);
    openAndPlay(100);
    host.sendMidi(0xB0, 7, 1);
    host.sendMidi(0xB0, 7, 2);
    load(1);
    EXPECT_EQ(host.eventPoolCapacity(), 32u);
    EXPECT_EQ(host.eventPoolUsed(), 0u);
    host.sendMidi(0xB1, 7, 3);
    scope.last()->advance(341);
    host.renderPass();
    EXPECT_EQ(log_.instances[0].eventCount, 0);
    ASSERT_EQ(log_.instances[1].eventCount, 1);
    EXPECT_EQ(log_.instances[1].midi[0][2], 3);
}

TEST_F(PluginStreamTest, APassWithNothingToRenderDeliversNothingAndKeepsItsPlace)
{
    load(0);
    openDevice();
    auto device = scope.last();
    device->advance(5000);
    host.renderPass();  // written up to 7646
    host.stream().device().reset();
    host.stream().device().close();
    openDevice();  // the play position counts from 0 again
    host.sendMidi(0xB0, 7, 5);

    EXPECT_EQ(host.renderPass(), 0);
    EXPECT_EQ(host.stream().writePosition().absolute(), 7646u);
    EXPECT_EQ(log_.instances[0].eventCount, 0);
    EXPECT_EQ(host.eventPoolUsed(), 1u);
}

TEST_F(PluginStreamTest, TheFirstPassAfterAStartRenders882AndJumpsToTheTarget)
{
    load(0);
    host.start();
    ASSERT_TRUE(host.isRunning());
    ASSERT_TRUE(waitForPasses(3));
    host.stop();
    EXPECT_FALSE(host.isRunning());
    EXPECT_EQ(host.stream().writePosition().absolute(), 2646u);
    EXPECT_EQ(log_.instances[0].lastFrames, 882) << "later passes had nothing to render";
    EXPECT_EQ(log_.instances[0].processCalls, 1);
    EXPECT_EQ(sampleAt(0), 16383);
    EXPECT_EQ(sampleAt(881), 16383);
    EXPECT_EQ(sampleAt(882), 0);
}

TEST_F(PluginStreamTest, MessagesSentWhileStoppedReachThePluginInTheFirstPassAfterTheNextStart)
{
    load(0);
    host.start();
    ASSERT_TRUE(waitForPasses(1));
    host.stop();
    const int callsBefore = log_.instances[0].processCalls;
    host.sendMidi(0x90, 64, 127);
    host.sendMidi(0x80, 64, 127);

    host.start();
    ASSERT_TRUE(waitForPasses(2));
    host.stop();
    const TestPluginInstanceLog& plugin = log_.instances[0];
    ASSERT_EQ(plugin.eventCount, 2);
    EXPECT_EQ(plugin.deliveredBeforeCall[0], callsBefore);
    EXPECT_EQ(plugin.deliveredBeforeCall[1], callsBefore);
    EXPECT_EQ(plugin.midi[0][1], 64);
}

TEST_F(PluginStreamTest, TheLevelIsPostedOffTheRenderThread)
{
    log_.instances[0].out[0] = log_.instances[0].out[1] = 0.5f;
    load(0);
    host.start();
    ASSERT_TRUE(waitForPasses(1));
    for (int i = 0; i < 200 && owner.levels.load() == 0; ++i)
        std::this_thread::sleep_for(5ms);
    host.stop();
    EXPECT_GE(owner.levels.load(), 1);
    EXPECT_NEAR(owner.lastLevel.load(), -6.0206, 1e-3) << "the peak 0.5 in dB";
    EXPECT_NE(owner.postingThread.load(), log_.instances[0].processThread) << "posting allocates and locks";
    EXPECT_NE(log_.instances[0].processThread, 0u);
}

TEST(PluginHostMemoryTest, AHostWithoutItsMixArraysSaysSoAndNeverRenders)
{
    test::MessageRecorder messages;
    VirtualWaveOutScope scope;
    failAudioAllocations(1);  // the ring is obtained, the mix is not
    PluginHost host;
    EXPECT_EQ(messages.texts(), std::vector<std::string>{"メモリが足りません。"});
    host.start();
    EXPECT_FALSE(host.isRunning());
    EXPECT_EQ(scope.last()->callCount(VirtualWaveOutBackend::Operation::Open), 0);
    EXPECT_EQ(host.renderPass(), 0);
    EXPECT_EQ(messages.texts().size(), 1u);
}

// Two senders and the render thread at once: every message is delivered
// once or dropped, never lost from a list or delivered twice. Run under
// ThreadSanitizer as well.
TEST_F(PluginStreamTest, SendersOnTwoThreadsAndTheRenderThreadShareThePool)
{
    load(0);
    load(1);
    host.start();
    ASSERT_TRUE(host.isRunning());
    std::atomic<bool> go{false};
    std::atomic<int> firstSent{0};
    std::atomic<int> finished{0};
    const auto sender = [&](int slot) {
        while (!go.load())
            std::this_thread::yield();
        // The pool is shared: one sender's bursts can fill it for as long as
        // the other is descheduled. Each slot's first message goes in while
        // the pool is still empty, so each slot has something to check.
        host.sendMidi(0x90 + slot, 0, 0);
        firstSent.fetch_add(1);
        while (firstSent.load() < 2)
            std::this_thread::yield();
        for (int i = 1; i < 2000; ++i) {
            host.sendMidi(0x90 + slot, (i >> 7) & 0x7F, i & 0x7F);  // a counter in the two data bytes
            if (i % 50 == 0)
                std::this_thread::sleep_for(1ms);
        }
        finished.fetch_add(1);
    };
    std::thread a(sender, 0);
    std::thread b(sender, 1);
    go.store(true);
    // The device plays while the senders send, however long a busy machine
    // makes them take, within one lap of the ring (nothing is requeued).
    auto device = scope.last();
    for (int i = 0; (i < 40 || finished.load() < 2) && i < 120; ++i) {
        device->advance(441);
        std::this_thread::sleep_for(2ms);
    }
    a.join();
    b.join();
    // One more block after the last message: its pass delivers what is left.
    device->advance(441);
    ASSERT_TRUE(waitForPasses(2));
    host.stop();
    for (int slot = 0; slot < 2; ++slot) {
        const TestPluginInstanceLog& plugin = log_.instances[slot];
        EXPECT_GT(plugin.eventCount, 0);
        // Each slot's messages arrive once each, in the order they were sent.
        const auto counter = [&plugin](int i) { return plugin.midi[i][1] * 128 + plugin.midi[i][2]; };
        for (int i = 1; i < plugin.eventCount && i < 256; ++i)
            ASSERT_GT(counter(i), counter(i - 1)) << "slot " << slot << " event " << i;
        EXPECT_EQ(plugin.midi[0][0], 0x90 + slot);
    }
    EXPECT_EQ(host.eventPoolUsed(), 0u);
}

}  // namespace
}  // namespace tavimbo
