// How long a MIDI message takes to reach the ear: the frames from the play
// position at which it was sent to the first frame the device plays with the
// changed sound, measured over hundreds of messages on the virtual device,
// whose clock the test moves, with passes that sometimes wake up late.

#include "audio/VirtualWaveOutBackend.h"
#include "host/PluginHost.h"
#include "PluginLogFixture.h"
#include "tests/audio/AudioTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace tavimbo {
namespace {

class MidiTimingTest : public test::PluginLogFixture {
protected:
    // What one pass did: the play position it saw, the first frame it wrote,
    // the frames it rendered and the write position it left.
    struct Pass {
        unsigned position;
        unsigned from;
        int frames;
        unsigned target;
    };

    void SetUp() override
    {
        PluginLogFixture::SetUp();
        log_.instances[0].out[0] = log_.instances[0].out[1] = 1.0f;
        ASSERT_TRUE(host.loadPlugin(0, TEST_PLUGIN_RENDERING));
        // The device opened as a start opens it, without the render thread:
        // the test runs every pass itself.
        ASSERT_TRUE(host.stream().device().open(&owner));
        ASSERT_TRUE(host.stream().device().queueAll());
        host.stream().device().restart();
        device = scope.last();
    }

    // The device plays n frames; what it played is appended to heard, whose
    // index is the absolute frame. Played buffers go back at once, as the
    // main dialog hands them back.
    void play(std::size_t n)
    {
        const std::size_t at = heard.size();
        heard.resize(at + n);
        device->advance(n, heard.data() + at);
        for (WaveHeader* header : owner.take())
            host.stream().device().requeue(header);
    }

    Pass pass()
    {
        Pass p{host.stream().device().getPosition(), host.stream().writePosition().absolute(), 0, 0};
        p.frames = host.renderPass();
        p.target = host.stream().writePosition().absolute();
        if (rendered.size() < p.from + static_cast<unsigned>(p.frames))
            rendered.resize(p.from + static_cast<unsigned>(p.frames), false);
        std::fill(rendered.begin() + p.from, rendered.begin() + p.from + p.frames, true);
        return p;
    }

    VirtualWaveOutScope scope;
    test::NoticeLog owner;
    PluginHost host{&owner};
    std::shared_ptr<VirtualWaveOutBackend> device;
    std::vector<std::int16_t> heard;
    std::vector<bool> rendered;  // frames a pass wrote (the rest replay an older lap of the ring)
};

// Each message is sent at a random moment between two passes and switches
// the plug-in's constant between silence and full scale. A pass normally
// renders the 441 frames the device played since the last one and so
// reaches every message's due frame; a late pass (a hold-up of up to 800
// frames) renders only its 882 and leaves the rest of the distance
// unwritten, and a message due there sounds from the next pass's block on.
TEST_F(MidiTimingTest, EveryMessageSoundsRenderAheadFramesAfterItWasSentUnlessItsPassWasCutShort)
{
    constexpr int kMessages = 400;
    constexpr unsigned kAhead = 2646;
    constexpr std::int16_t kLevels[2] = {0, 32767};
    ASSERT_EQ(host.settings().renderAhead, static_cast<int>(kAhead));
    ASSERT_EQ(host.settings().maxPass, 882);

    std::mt19937 random(20250611);
    const auto uniform = [&random](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    const auto tickFrames = [&] { return 441 + (uniform(0, 2) == 0 ? uniform(1, 800) : 0); };

    host.sendMidi(0xB0, 7, 0);  // silent from the end of the first block on
    const Pass first = pass();

    struct Message {
        unsigned sentAt;
        Pass delivery;
    };
    std::vector<Message> messages;
    int latePasses = 0;
    for (int i = 0; i < kMessages; ++i) {
        for (int idle = uniform(1, 4); idle > 0; --idle) {
            play(static_cast<std::size_t>(tickFrames()));
            latePasses += pass().frames == 882 ? 1 : 0;
        }
        const int tick = tickFrames();
        const int before = uniform(0, tick);
        play(static_cast<std::size_t>(before));
        const unsigned sentAt = host.stream().device().getPosition();
        ASSERT_EQ(sentAt, heard.size());
        host.sendMidi(0xB0, 7, i % 2 == 0 ? 127 : 0);
        play(static_cast<std::size_t>(tick - before));
        const Pass delivery = pass();
        messages.push_back({sentAt, delivery});
    }
    for (int idle = 0; idle < 8; ++idle) {
        play(441);
        pass();
    }
    ASSERT_EQ(device->underruns(), 0u);

    // The change of each message: the first freshly rendered frame after the
    // previous change that holds the new level.
    int exact = 0;
    int atNextBlock = 0;
    long long sum = 0;
    unsigned low = ~0u;
    unsigned high = 0;
    std::size_t previousChange = first.target;
    for (int i = 0; i < kMessages; ++i) {
        const Message& m = messages[static_cast<std::size_t>(i)];
        const std::int16_t level = kLevels[i % 2 == 0 ? 1 : 0];
        std::size_t change = std::max<std::size_t>(m.sentAt, previousChange + 1);
        while (change < heard.size() && !(change < rendered.size() && rendered[change] && heard[change] == level))
            ++change;
        ASSERT_LT(change, heard.size()) << "message " << i << " was never heard";
        previousChange = change;

        const unsigned due = m.sentAt + kAhead;
        const Pass& d = m.delivery;
        const unsigned delay = static_cast<unsigned>(change) - m.sentAt;
        // Due inside the pass's block, or at the next block's first frame.
        if (due < d.from + static_cast<unsigned>(d.frames) || due == d.target) {
            ASSERT_EQ(delay, kAhead) << "message " << i << " sent at " << m.sentAt << ", delivered by the pass "
                                     << "from " << d.from << " over " << d.frames;
        } else {
            // The block ended before the due frame, so the message sounds
            // from the next block on, which starts at the pass's target.
            ASSERT_EQ(d.frames, 882) << "message " << i << ": only a cut pass stops short of a due frame";
            ASSERT_EQ(change, d.target) << "message " << i << " sent at " << m.sentAt;
        }
        (delay == kAhead ? exact : atNextBlock) += 1;
        sum += delay;
        low = std::min(low, delay);
        high = std::max(high, delay);
    }
    const double mean = static_cast<double>(sum) / kMessages;
    std::printf("%d messages over %zu frames, %d late passes besides the deliveries: %d sounded exactly %u frames "
                "after they were sent, %d at the next block after a cut pass; delay min %u, max %u, mean %.1f "
                "frames\n",
                kMessages, heard.size(), latePasses, exact, kAhead, atNextBlock, low, high, mean);
    RecordProperty("exact", exact);
    RecordProperty("at_next_block", atNextBlock);
    RecordProperty("delay_min", static_cast<int>(low));
    RecordProperty("delay_max", static_cast<int>(high));
    RecordProperty("delay_mean", std::to_string(mean));
    EXPECT_GT(exact, kMessages / 2);
    EXPECT_GE(atNextBlock, 10) << "the hold-ups must cut some deliveries short for the second case to be tested";
}

}  // namespace
}  // namespace tavimbo
