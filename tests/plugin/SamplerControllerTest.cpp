// The controllers a host sends besides notes: all notes off and all sound
// off when its transport stops, the sustain pedal, and the RPN that sets
// the bend range, which each instance keeps for itself.

#include "PluginDriver.h"
#include "WaveFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

namespace sorbilan {
namespace {

using test::TimedMidi;

constexpr unsigned char kNoteOn = 0x90, kNoteOff = 0x80, kControl = 0xB0;
constexpr unsigned char kPedal = 64, kAllSoundOff = 120, kAllNotesOff = 123;

// A sine of 441 Hz (100 frames a period at 44100 Hz) made at note 69, long
// enough for every note here.
void writeSine(const test::TempFolder& folder, double hz = 441.0)
{
    std::vector<std::int16_t> values(100000);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<std::int16_t>(std::lround(20000.0 * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / 44100.0)));
    test::WaveSpec wave;
    wave.data = test::pcm16(values);
    folder.writeWave("sine.wav", wave);
    folder.writeList("sine.wav,Sine,69\n");
}

void expectSameRender(const test::StereoRender& a, const test::StereoRender& b)
{
    ASSERT_EQ(a.left.size(), b.left.size());
    for (std::size_t i = 0; i < a.left.size(); ++i) {
        ASSERT_EQ(a.left[i], b.left[i]) << "frame " << i;
        ASSERT_EQ(a.right[i], b.right[i]) << "frame " << i;
    }
}

bool allFree(const SamplerPlugin& p)
{
    for (int v = 0; v < SamplerPlugin::kVoiceCount; ++v)
        if (!p.voice(v).isFree())
            return false;
    return true;
}

class SamplerControllerTest : public ::testing::Test {
protected:
    test::PluginPtr make() const { return test::makePlugin(folder_.path()); }
    test::TempFolder folder_;
};

// All notes off is a note off of every held note: the voices go into the
// release they would have had, and the voice already releasing goes on.
TEST_F(SamplerControllerTest, AllNotesOffReleasesEveryHeldNoteAsItsNoteOffWould)
{
    writeSine(folder_);
    const std::vector<TimedMidi> before = {
        {0, kNoteOn, 69, 100}, {0, kNoteOn, 57, 90}, {0, kNoteOn, 64, 80}, {300, kNoteOff, 64, 0}};
    auto stopped = make();
    auto released = make();
    auto withAllNotesOff = before;
    withAllNotesOff.push_back({1000, kControl, kAllNotesOff, 0});
    auto withNoteOffs = before;
    withNoteOffs.push_back({1000, kNoteOff, 69, 0});
    withNoteOffs.push_back({1000, kNoteOff, 57, 0});
    const auto out = test::perform(*stopped, withAllNotesOff, 12000);
    expectSameRender(out, test::perform(*released, withNoteOffs, 12000));
    // Still sounding just after the controller, silent once the releases end.
    EXPECT_GT(std::fabs(out.left[1001]) + std::fabs(out.left[1002]), 0.05f);
    EXPECT_TRUE(allFree(*stopped));
}

// All sound off fades whatever sounds (held, sustained, releasing) out
// within 2 ms at the host's rate, and no step between two frames of the
// fade is larger than the largest the sound itself had before it.
struct FadeCase {
    const char* label;
    float rate;
    bool shipped;  // the shipped pigeon coo (program 0) in place of the sine
    std::vector<int> notes;
};

class AllSoundOffTest : public SamplerControllerTest, public ::testing::WithParamInterface<FadeCase> {};

TEST_P(AllSoundOffTest, FadesEverythingOutWithin2msWithoutAStep)
{
    const FadeCase& c = GetParam();
    if (!c.shipped)
        writeSine(folder_);
    auto p = c.shipped ? test::makePlugin(SHIPPED_SAMPLE_FOLDER) : make();
    p->dispatch(vst::effSetSampleRate, 0, 0, nullptr, c.rate);
    const auto at = static_cast<std::int64_t>(c.rate / 2);  // half a second in
    std::vector<TimedMidi> messages = {{0, kControl, kPedal, 127}};
    for (int n : c.notes)
        messages.push_back({0, kNoteOn, static_cast<unsigned char>(n), 100});
    // When the sound stops, the first note is releasing, the second held by
    // the pedal and the others held.
    messages.push_back({at / 2, kNoteOff, static_cast<unsigned char>(c.notes[0]), 0});
    messages.push_back({at - 300, kControl, kPedal, 0});
    messages.push_back({at - 250, kControl, kPedal, 127});
    messages.push_back({at - 200, kNoteOff, static_cast<unsigned char>(c.notes[1]), 0});
    auto out = test::perform(*p, messages, at);
    ASSERT_TRUE(p->voice(0).releasing);
    ASSERT_TRUE(p->voice(1).sustained);
    ASSERT_TRUE(p->voice(2).held);
    const auto stopped = test::perform(*p, {{0, kControl, kAllSoundOff, 0}}, 2000);
    out.left.insert(out.left.end(), stopped.left.begin(), stopped.left.end());

    float ownStep = 0.0f, loudness = 0.0f;
    for (std::int64_t i = at / 2; i < at; ++i)
        ownStep = std::max(ownStep, std::fabs(out.left[i] - out.left[i - 1]));
    for (std::int64_t i = at - 100; i < at; ++i)
        loudness = std::max(loudness, std::fabs(out.left[i]));
    ASSERT_GT(ownStep, 0.0f);
    ASSERT_GT(loudness, 0.1f) << "the sound must be loud where it is stopped";
    const auto fade = static_cast<std::int64_t>(0.002 * c.rate);
    float fadeStep = 0.0f;
    for (std::int64_t i = at; i <= at + fade; ++i)
        fadeStep = std::max(fadeStep, std::fabs(out.left[i] - out.left[i - 1]));
    EXPECT_LE(fadeStep, ownStep);
    for (std::int64_t i = at + fade; i < at + 2000; ++i)
        ASSERT_EQ(out.left[i], 0.0f) << "frame " << i - at << " after all sound off";
    EXPECT_TRUE(allFree(*p));
}

INSTANTIATE_TEST_SUITE_P(
    Rates, AllSoundOffTest,
    ::testing::Values(FadeCase{"Sine44100", 44100.0f, false, {69, 81, 72}},
                      FadeCase{"Sine22050", 22050.0f, false, {69, 81, 72}},
                      FadeCase{"Sine96000", 96000.0f, false, {69, 81, 72}},
                      FadeCase{"CooChord44100", 44100.0f, true, {60, 64, 67, 72, 75}},
                      FadeCase{"CooLow48000", 48000.0f, true, {48, 52, 55}},
                      FadeCase{"CooChord96000", 96000.0f, true, {60, 64, 67, 72, 75}}),
    [](const ::testing::TestParamInfo<FadeCase>& p) { return std::string(p.param.label); });

// The fade's length at rates a host may set, sensible or not.
TEST_F(SamplerControllerTest, TheFadeLasts2msAtAnyRateWithinBounds)
{
    writeSine(folder_);
    for (const auto& [rate, frames] : {std::pair{44100.0f, 88}, {96000.0f, 192}, {100.0f, 1}, {1e30f, 1 << 20}}) {
        auto p = make();
        p->dispatch(vst::effSetSampleRate, 0, 0, nullptr, rate);
        test::perform(*p, {{0, kNoteOn, 69, 100}, {5, kControl, kAllSoundOff, 0}}, 6);
        EXPECT_EQ(p->voice(0).fadeLength, frames) << rate;
    }
}

// A second all sound off during a fade lets the fade go on, rather than
// starting it again from the top; notes struck during it take free voices.
TEST_F(SamplerControllerTest, AllSoundOffDuringAFadeLetsItGoOn)
{
    writeSine(folder_);
    auto once = make();
    auto twice = make();
    const std::vector<TimedMidi> messages = {{0, kNoteOn, 69, 100}, {500, kControl, kAllSoundOff, 0}};
    auto doubled = messages;
    doubled.push_back({540, kControl, kAllSoundOff, 0});
    doubled.push_back({550, kNoteOn, 76, 100});
    auto single = messages;
    single.push_back({550, kNoteOn, 76, 100});
    expectSameRender(test::perform(*once, single, 1000), test::perform(*twice, doubled, 1000));
    EXPECT_TRUE(twice->voice(1).held);
}

TEST_F(SamplerControllerTest, ThePedalHoldsNoteOffsWhileDownAndReleasesThemWhenUp)
{
    writeSine(folder_);
    auto pedal = make();
    auto plain = make();
    // Down at 64, up at 63; the note off at 500 waits for the pedal at 3000.
    const auto held = test::perform(*pedal, {{0, kControl, kPedal, 64}, {0, kNoteOn, 69, 100},
                                             {100, kNoteOn, 76, 100}, {500, kNoteOff, 69, 0}}, 1000);
    EXPECT_TRUE(pedal->isPedalDown());
    EXPECT_TRUE(pedal->voice(0).sustained);
    EXPECT_FALSE(pedal->voice(0).held || pedal->voice(0).releasing);
    EXPECT_TRUE(pedal->voice(1).held);
    const auto upHeld = test::perform(*pedal, {{2000, kControl, kPedal, 63}, {3000, kNoteOff, 76, 0}}, 12000);
    EXPECT_FALSE(pedal->isPedalDown());

    const auto was = test::perform(*plain, {{0, kNoteOn, 69, 100}, {100, kNoteOn, 76, 100}}, 1000);
    expectSameRender(held, was);
    expectSameRender(upHeld, test::perform(*plain, {{2000, kNoteOff, 69, 0}, {3000, kNoteOff, 76, 0}}, 12000));
    EXPECT_TRUE(allFree(*pedal));
}

// A note struck again while the pedal holds it: its earlier sound goes into
// its release under the new one, which the pedal then holds in turn.
TEST_F(SamplerControllerTest, ANoteStruckAgainUnderThePedalReleasesItsEarlierSound)
{
    writeSine(folder_);
    auto pedal = make();
    auto plain = make();
    const auto out = test::perform(*pedal, {{0, kControl, kPedal, 100}, {0, kNoteOn, 69, 100}, {200, kNoteOff, 69, 0},
                                            {1000, kNoteOn, 69, 110}, {1500, kNoteOff, 69, 0}}, 1600);
    EXPECT_TRUE(pedal->voice(0).releasing);
    EXPECT_TRUE(pedal->voice(1).sustained);
    EXPECT_DOUBLE_EQ(pedal->voice(1).phase, 600.0);
    const auto after = test::perform(*pedal, {{900, kControl, kPedal, 0}}, 6000);

    expectSameRender(out, test::perform(*plain, {{0, kNoteOn, 69, 100}, {1000, kNoteOff, 69, 0},
                                                 {1000, kNoteOn, 69, 110}}, 1600));
    expectSameRender(after, test::perform(*plain, {{900, kNoteOff, 69, 0}}, 6000));
}

// Down from 64: values a host sends for a half pedal count as down.
TEST_F(SamplerControllerTest, ThePedalIsDownFrom64)
{
    writeSine(folder_);
    for (const auto& [value, down] : {std::pair{0, false}, {63, false}, {64, true}, {127, true}}) {
        auto p = make();
        test::perform(*p, {{0, kControl, kPedal, static_cast<unsigned char>(value)}, {0, kNoteOn, 69, 100},
                           {10, kNoteOff, 69, 0}}, 20);
        EXPECT_EQ(p->voice(0).sustained, down) << value;
        EXPECT_EQ(p->voice(0).releasing, !down) << value;
    }
}

// Takes turns between two threads: each waits for its own turn number.
class Turns {
public:
    void waitFor(int turn)
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return turn_ == turn; });
    }
    void pass()
    {
        {
            std::lock_guard lock(mutex_);
            ++turn_;
        }
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int turn_ = 0;
};

void sendControllers(SamplerPlugin& p, std::vector<std::pair<unsigned char, unsigned char>> controllers)
{
    std::vector<TimedMidi> messages;
    for (const auto& [controller, value] : controllers)
        messages.push_back({0, kControl, controller, value});
    test::perform(p, messages, 1);
}

// Two tracks of a host, each with its own instance on its own render
// thread: one's parameter select and the other's data entry stay apart,
// however their messages interleave.
TEST(SamplerRpnTest, EachInstanceKeepsItsOwnRpnOnItsOwnThread)
{
    const test::PluginPtr a = test::makePlugin("/nonexistent");
    const test::PluginPtr b = test::makePlugin("/nonexistent");
    Turns turns;
    std::int32_t rangeA[2] = {}, rangeB[2] = {};
    std::thread first([&] {
        turns.waitFor(0);
        sendControllers(*a, {{101, 0}, {100, 0}});
        turns.pass();
        turns.waitFor(2);
        rangeA[0] = a->bendRange();
        sendControllers(*a, {{6, 7}, {38, 0}});
        rangeA[1] = a->bendRange();
        turns.pass();
    });
    std::thread second([&] {
        turns.waitFor(1);
        sendControllers(*b, {{6, 12}, {38, 0}});
        rangeB[0] = b->bendRange();
        turns.pass();
        turns.waitFor(3);
        sendControllers(*b, {{101, 0}, {100, 0}});
        rangeB[1] = b->bendRange();
    });
    first.join();
    second.join();
    EXPECT_EQ(rangeA[0], 2) << "b's data entry must not complete a's select";
    EXPECT_EQ(rangeB[0], 2);
    EXPECT_EQ(rangeA[1], 7);
    EXPECT_EQ(rangeB[1], 12);

    // Then both at once, freely interleaved: each instance's RPN always
    // sets its own range to the value it sent.
    std::vector<int> wrong(2, 0);
    auto hammer = [&](SamplerPlugin& p, int side) {
        for (int round = 0; round < 400; ++round) {
            const auto value = static_cast<unsigned char>((round * 5 + side) % 24);
            sendControllers(p, {{101, 0}});
            sendControllers(p, {{6, value}, {100, 0}});
            sendControllers(p, {{38, 0}});
            if (p.bendRange() != value)
                ++wrong[static_cast<std::size_t>(side)];
        }
    };
    std::thread one(hammer, std::ref(*a), 0);
    std::thread other(hammer, std::ref(*b), 1);
    one.join();
    other.join();
    EXPECT_EQ(wrong[0], 0);
    EXPECT_EQ(wrong[1], 0);
}

}  // namespace
}  // namespace sorbilan
