// The plug-in host in the low-latency mode, on the virtual device whose
// clock the test moves: messages keep their exact timing at the shorter
// lead, and a change of mode waits for a stop.

#include "audio/VirtualWaveOutBackend.h"
#include "host/PluginHost.h"
#include "PluginLogFixture.h"
#include "tests/audio/AudioTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

namespace tavimbo {
namespace {

class LowLatencyHostTest : public test::PluginLogFixture {
protected:
    void SetUp() override
    {
        PluginLogFixture::SetUp();
        log_.instances[0].out[0] = log_.instances[0].out[1] = 1.0f;
        ASSERT_TRUE(host.loadPlugin(0, TEST_PLUGIN_RENDERING));
    }

    void play(std::size_t n)
    {
        const std::size_t at = heard.size();
        heard.resize(at + n);
        device->advance(n, heard.data() + at);
        for (WaveHeader* header : owner.take())
            host.onBufferDone(header);
    }

    VirtualWaveOutScope scope;
    test::NoticeLog owner;
    PluginHost host{&owner};
    std::shared_ptr<VirtualWaveOutBackend> device;
    std::vector<std::int16_t> heard;
};

TEST_F(LowLatencyHostTest, TheModeSetsTheStreamAndWaitsForAStop)
{
    EXPECT_EQ(host.settings().renderAhead, 2646);
    host.setLatencyMode(LatencyMode::Low);
    EXPECT_EQ(host.latencyMode(), LatencyMode::Low);
    EXPECT_EQ(host.settings().renderAhead, 529);
    EXPECT_EQ(host.settings().maxPass, 529);
    host.startClocked();
    ASSERT_TRUE(host.isRunning());
    host.setLatencyMode(LatencyMode::Standard);
    EXPECT_EQ(host.settings().renderAhead, 529) << "not while rendering";
    host.stop();
    host.setLatencyMode(LatencyMode::Standard);
    EXPECT_EQ(host.settings().renderAhead, 2646);
    EXPECT_EQ(host.settings().maxPass, 882);
}

// Messages sent at random moments between passes of 2 ms (88 frames, with
// bursts of the sound card's blocks) switch the plug-in between silence and
// full scale; each is heard exactly 529 frames after the play position at
// its sending.
TEST_F(LowLatencyHostTest, EveryMessageSoundsRenderAheadFramesAfterItWasSent)
{
    host.setLatencyMode(LatencyMode::Low);
    host.sendMidi(0xB0, 7, 0);
    host.startClocked();
    ASSERT_TRUE(host.isRunning());
    device = scope.last();
    host.renderPass();
    std::mt19937 random(20250614);
    const auto uniform = [&random](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    std::vector<std::size_t> sentAt;
    for (int i = 0; i < 200; ++i) {
        const int tick = uniform(0, 3) == 0 ? 384 : 88;
        const int before = uniform(0, tick);
        play(static_cast<std::size_t>(before));
        sentAt.push_back(heard.size());
        host.sendMidi(0xB0, 7, i % 2 == 0 ? 127 : 0);
        play(static_cast<std::size_t>(tick - before));
        host.renderPass();
        // Long enough for the level to be heard before the next message.
        for (int k = 0; k < 8; ++k) {
            play(88);
            host.renderPass();
        }
    }
    for (int k = 0; k < 10; ++k) {
        play(88);
        host.renderPass();
    }
    EXPECT_EQ(host.stream().latePasses(), 0u);
    for (std::size_t i = 0; i < sentAt.size(); ++i) {
        const std::int16_t level = i % 2 == 0 ? 32767 : 0;
        const std::size_t due = sentAt[i] + 529;
        ASSERT_LT(due, heard.size());
        EXPECT_EQ(heard[due], level) << "message " << i;
        EXPECT_NE(heard[due - 1], level) << "message " << i << " sounded early";
    }
    host.stop();
}

// Started for real in the low mode, the device's callback renders each
// block: a message sent between two callbacks is heard from the first
// frame of the next one, whatever the size of the blocks.
TEST_F(LowLatencyHostTest, WhenTheCallbackRendersAMessageSoundsFromTheNextBlocksFirstFrame)
{
    host.setLatencyMode(LatencyMode::Low);
    host.start();
    ASSERT_TRUE(host.isRunning());
    ASSERT_TRUE(host.stream().isPulled());
    EXPECT_EQ(host.stream().renderAhead(), 0);
    device = scope.last();
    host.sendMidi(0xB0, 7, 0);
    std::mt19937 random(20250615);
    const auto uniform = [&random](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    std::vector<std::size_t> sentAt;
    play(64);
    for (int i = 0; i < 100; ++i) {
        sentAt.push_back(heard.size());
        host.sendMidi(0xB0, 7, i % 2 == 0 ? 127 : 0);
        // Blocks of a JACK period, of PortAudio's 64 frames, and longer
        // than a pass (rendered in pieces).
        const int block = std::array<int, 4>{64, 128, 1000, 37}[static_cast<std::size_t>(uniform(0, 3))];
        for (int k = 0; k < 4; ++k)
            play(static_cast<std::size_t>(block));
    }
    EXPECT_EQ(host.stream().latePasses(), 0u);
    EXPECT_EQ(host.stream().deviceUnderruns(), 0u);
    for (std::size_t i = 0; i < sentAt.size(); ++i) {
        const std::int16_t level = i % 2 == 0 ? 32767 : 0;
        EXPECT_EQ(heard[sentAt[i]], level) << "message " << i;
        EXPECT_NE(heard[sentAt[i] - 1], level) << "message " << i << " sounded early";
    }
    host.stop();
    EXPECT_FALSE(host.stream().isPulled());
    EXPECT_EQ(host.stream().renderAhead(), 529) << "a clocked run renders ahead again";
}

}  // namespace
}  // namespace tavimbo
