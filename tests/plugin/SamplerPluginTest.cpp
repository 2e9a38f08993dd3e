/*
 * Plays the sampler as a host would and compares the rendered frames, voice states and parameter
 * texts with values worked out by hand. A test first writes wave files and a sample list into a
 * temporary folder, then makes an instance on that folder, then sends events and renders blocks.
 * Voices, controllers and pending events carry over from one block to the next, so the order of
 * calls within a test is part of what it checks. Parameters and programs are reached through the
 * same instance, partly by dispatcher opcodes and partly by direct calls.
 */
#include "plugin/SamplerPlugin.h"
#include "WaveFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace sorbilan {
namespace {

using test::TempFolder;

// Shared by all tests in the program and filled by recordingHost. It is not emptied between tests,
// so a test that compares it must clear it first.
std::vector<std::intptr_t> g_hostCalls;

// The instance gets this as a plain function pointer, so it has no object to record into and uses
// the global list.
extern "C" std::intptr_t recordingHost(vst::AEffect*, std::int32_t opcode, std::int32_t, std::intptr_t value, void*,
                                       float)
{
    // Packs both numbers into one: opcode 6 with value 1 would be stored as 6001. The two stay
    // distinguishable as long as values lie between 0 and 999.
    g_hostCalls.push_back(opcode * 1000 + value);
    return opcode == vst::audioMasterVersion ? 2400 : 0;
}

struct Midi {
    // In frames, counted from the start of the first block after the list is sent. It may lie
    // beyond that block or be negative.
    int delta;
    unsigned char status, d1, d2;
};

// An effect destroyed through effClose, as hosts destroy it.
struct PluginCloser {
    // No delete follows, since effClose already frees the instance; deleting it as well would free
    // it twice.
    void operator()(SamplerPlugin* p) const { p->dispatch(vst::effClose, 0, 0, nullptr, 0.0f); }
};
using PluginPtr = std::unique_ptr<SamplerPlugin, PluginCloser>;

// Each test gets its own folder and makes its instances itself, after writing the files it needs.
class SamplerTest : public ::testing::Test {
protected:
    // Call this after the sample files are written. Every call gives a separate instance, closed
    // when its pointer goes out of scope.
    PluginPtr make() { return PluginPtr(new SamplerPlugin(&recordingHost, folder_.path().string())); }

    // One event list, then one block of frames; returns the left channel.
    std::vector<float> play(SamplerPlugin& p, std::initializer_list<Midi> events, int frames = 882)
    {
        // With no events nothing is dispatched at all. An empty list would not be the same,
        // because a new list replaces the old one and restarts the count of frames.
        if (events.size() > 0) {
            std::vector<vst::VstMidiEvent> records;
            for (const Midi& m : events)
                records.push_back(vst::makeMidiEvent(m.status, m.d1, m.d2, m.delta));
            // The pointers are taken once records has its final size; a push_back after that could
            // move the events and leave them dangling.
            vst::VstEvents list{};
            list.numEvents = static_cast<std::int32_t>(records.size());
            for (std::size_t i = 0; i < records.size(); ++i)
                list.events[i] = reinterpret_cast<vst::VstEvent*>(&records[i]);
            // Both the list and its records are gone before render runs, so the plug-in has to
            // keep what it needs from them during this call.
            EXPECT_EQ(p.dispatch(vst::effProcessEvents, 0, 0, &list, 0.0f), 1);
        }
        return render(p, frames);
    }

    std::vector<float> render(SamplerPlugin& p, int frames)
    {
        // Starts at 9, a level these samples don't reach, so a frame the plug-in fails to write
        // stands out in the caller's checks. Starting from 0 would let it pass as silence.
        std::vector<float> left(static_cast<std::size_t>(frames), 9.0f), right(left);
        float* outputs[] = {left.data(), right.data()};
        p.processReplacing(outputs, frames);
        for (std::size_t i = 0; i < left.size(); ++i)
            EXPECT_EQ(left[i], right[i]) << "mono samples sound the same on both sides, frame " << i;
        return left;
    }

    // A 16-bit mono sample that reads 10 × frame, made at note 69.
    void useRampSample()
    {
        // The highest value is 10 × 2999 = 29990, which still fits into 16 bits. As every frame
        // has its own value, the output level tells which position was read.
        std::vector<std::int16_t> ramp;
        for (int i = 0; i < 3000; ++i)
            ramp.push_back(static_cast<std::int16_t>(10 * i));
        test::WaveSpec wave;
        wave.data = test::pcm16(ramp);
        folder_.writeWave("ramp.wav", wave);
        folder_.writeList("ramp.wav,Ramp,69\n");
    }

    // A plug-in kept by a derived fixture is closed before this is removed, because members of the
    // derived class are destroyed first.
    TempFolder folder_;
};

constexpr unsigned char kNoteOn = 0x90, kNoteOff = 0x80, kControl = 0xB0, kBend = 0xE0;

// At the root note the read position moves by exactly one frame per output frame. Frame 881
// therefore reads 8810, and the voice stands at 882 after the block.
TEST_F(SamplerTest, ARootNoteReadsTheSampleFrameByFrame)
{
    useRampSample();
    auto p = make();
    // Expression 127 makes the gain of velocity 127 exactly 1/32768.
    const auto out = play(*p, {{0, kControl, 11, 127}, {0, kNoteOn, 69, 127}});
    for (int i : {0, 1, 100, 881})
        EXPECT_NEAR(out[static_cast<std::size_t>(i)], 10.0 * i / 32768.0, 1e-6) << i;
    EXPECT_DOUBLE_EQ(p->voice(0).phase, 882.0);
}

// The two data bytes 0x7F make 16383, which is 8191 above the centre of 8192, so the bend stops
// just short of two semitones. The step is about 1.12245, and 882 frames move the voice by about
// 990.
TEST_F(SamplerTest, FullBendWithRangeTwoRaisesByAlmostTwoSemitones)
{
    useRampSample();
    auto p = make();
    const auto out = play(*p, {{0, kControl, 11, 127}, {0, kBend, 0x7F, 0x7F}, {0, kNoteOn, 69, 127}});
    const double step = std::pow(2.0, 2.0 * 8191.0 / 8192.0 / 12.0);
    EXPECT_NEAR(p->voice(0).phase, 882 * step, 1e-6);
    // Linear interpolation between frames: frame 3 reads at 3 × step.
    EXPECT_NEAR(out[3], 10.0 * 3 * step / 32768.0, 1e-6);
}

TEST_F(SamplerTest, FullScaleSamplePeaksNear0787AndFollowsVolumeAndExpression)
{
    folder_.writeWave("loud.wav", test::constantWave(32767, 2000));
    folder_.writeList("loud.wav,Loud,69\n");
    auto p = make();
    // Nothing has set the expression yet, and the expected 0.787 is 100/127: it starts at 100, not
    // at 127.
    const auto out = play(*p, {{0, kNoteOn, 69, 127}});
    EXPECT_NEAR(out[500], 0.787, 0.0005);
    // Volume and expression act on the sounding voice from their frame on.
    const auto softer = play(*p, {{100, kControl, 7, 64}, {200, kControl, 11, 127}});
    EXPECT_NEAR(softer[99], 0.787, 0.0005);
    // Frame 99 is the last with the old volume and frame 100 the first with the new one, 0.787 ×
    // 64/127 or about 0.397. At frame 200 full expression lifts the 100/127, leaving about 0.504.
    EXPECT_NEAR(softer[100], 0.787 * 64 / 127, 0.0005);
    EXPECT_NEAR(softer[200], 64.0 / 127 * 32767 / 32768, 0.0005);
    // Two blocks have moved the voice to 1764, still inside the 2000 frames of the sample, so this
    // zero comes from the volume and not from the sample's end.
    EXPECT_EQ(play(*p, {{0, kControl, 7, 0}})[0], 0.0f);
}

TEST_F(SamplerTest, ReleaseLengthDependsOnPitch)
{
    // The level is constant and the sample long enough for the longest stretch below, 8010 frames
    // at the root note. A zero frame can then only mean that the release is over.
    folder_.writeWave("dc.wav", test::constantWave(20000, 20000));
    folder_.writeList("dc.wav,Dc,69\n");
    auto p = make();
    // Frames after the note off until the output falls silent.
    auto releaseFrames = [&](unsigned char note) {
        play(*p, {{0, kNoteOn, note, 100}}, 10);
        auto out = play(*p, {{0, kNoteOff, note, 0}}, 8000);
        int first = 0;
        while (first < 8000 && out[static_cast<std::size_t>(first)] != 0.0f)
            ++first;
        // The next call counts on this: its note must land on voice 0 again, with nothing else
        // sounding.
        EXPECT_TRUE(p->voice(0).isFree());
        return first + 1;  // the first silent frame, counted from 1
    };
    EXPECT_EQ(releaseFrames(69), 1724);  // 440 Hz
    // Two octaves lower, so the release should last four times as long, about 6896 frames, which
    // fits into the 8000 rendered. The tolerance of 0.01 on the ratio allows some 17 frames.
    const int low = releaseFrames(45);   // 110 Hz
    EXPECT_NEAR(low / 1724.0, 4.0, 0.01);
}

TEST_F(SamplerTest, VoicesAreTakenInOrderAndASeventeenthNoteIsDropped)
{
    folder_.writeWave("dc.wav", test::constantWave(1000, 20000));
    folder_.writeList("dc.wav,Dc,69\n");
    auto p = make();
    // One event list and one frame per note, so note 50 + n should take voice n.
    for (int n = 0; n < 16; ++n)
        play(*p, {{0, kNoteOn, static_cast<unsigned char>(50 + n), 100}}, 1);
    // All voices read a constant sample, so the sum is the same in each frame. One more voice
    // would raise it, and the exact comparison below would notice.
    const float sixteen = play(*p, {}, 1)[0];
    const float withSeventeenth = play(*p, {{0, kNoteOn, 80, 100}}, 1)[0];
    EXPECT_EQ(withSeventeenth, sixteen);
    for (int v = 0; v < 16; ++v)
        EXPECT_EQ(p->voice(v).note, 50 + v);

    play(*p, {{0, kNoteOff, 53, 0}}, 5000);  // voice 3's release ends (4348 frames at 175 Hz)
    EXPECT_TRUE(p->voice(3).isFree());
    // Voice 3 is the only free one, so the note that was dropped before must now land there.
    play(*p, {{0, kNoteOn, 80, 100}}, 1);
    EXPECT_EQ(p->voice(3).note, 80);
    EXPECT_TRUE(p->voice(3).held);
}

TEST_F(SamplerTest, TwoNoteOnsOfOneNoteUseTwoVoicesAndOneNoteOffReleasesBoth)
{
    folder_.writeWave("dc.wav", test::constantWave(1000, 20000));
    folder_.writeList("dc.wav,Dc,69\n");
    auto p = make();
    // Frame 5 has one voice, frame 15 has two, and the note off at frame 20 matches by note
    // number, so it reaches both.
    const auto out = play(*p, {{0, kNoteOn, 60, 100}, {10, kNoteOn, 60, 100}, {20, kNoteOff, 60, 0}}, 30);
    EXPECT_TRUE(p->voice(0).releasing);
    EXPECT_TRUE(p->voice(1).releasing);
    EXPECT_FALSE(p->voice(2).held || p->voice(2).releasing);
    EXPECT_NEAR(out[15], 2 * out[5], 1e-6);  // both sound between the note ons and the note off
}

struct RpnCase {
    const char* label;
    // Pairs of controller number and value, sent in this order.
    std::vector<std::pair<unsigned char, unsigned char>> controllers;
    // The range after the whole sequence. A sequence that never completes leaves it at 2, where a
    // new instance starts.
    std::int32_t range;
};

class RpnTest : public SamplerTest, public ::testing::WithParamInterface<RpnCase> {};

TEST_P(RpnTest, SetsTheBendRangeOnlyWhenComplete)
{
    auto p = make();
    // Each controller goes in its own list and block, so the partly received selection has to
    // survive from block to block.
    for (const auto& [controller, value] : GetParam().controllers)
        play(*p, {{0, kControl, controller, value}}, 1);
    EXPECT_EQ(p->bendRange(), GetParam().range);
}

// Completion takes all four controllers: 101 and 100 both at 0, then 6 and 38, in any order.
// Controller 6 carries the range, while 38 must arrive but its value is ignored, as 99 and 5 show.
// In the last case the lone 6 with value 3 comes after the selection was used up, so the range
// stays 12.
INSTANTIATE_TEST_SUITE_P(
    Sequences, RpnTest,
    ::testing::Values(RpnCase{"Complete", {{101, 0}, {100, 0}, {6, 12}, {38, 99}}, 12},
                      RpnCase{"AnyOrder", {{38, 5}, {6, 7}, {100, 0}, {101, 0}}, 7},
                      RpnCase{"WithoutDataEntryLow", {{101, 0}, {100, 0}, {6, 12}}, 2},
                      RpnCase{"OtherParameter", {{101, 0}, {100, 1}, {6, 12}, {38, 0}}, 2},
                      RpnCase{"StateResetsAfterUse", {{101, 0}, {100, 0}, {6, 12}, {38, 0}, {6, 3}}, 12}),
    [](const ::testing::TestParamInfo<RpnCase>& p) { return std::string(p.param.label); });

TEST_F(SamplerTest, EventsBeyondTheBlockWaitAtTheirPlaceInTheList)
{
    useRampSample();
    auto p = make();
    // Both events lie past the 882 frames of this block. The first is applied as soon as the block
    // ends, the second stays pending.
    const auto first = play(*p, {{1000, kNoteOn, 69, 127}, {1100, kNoteOn, 81, 127}});
    for (float v : first)
        ASSERT_EQ(v, 0.0f);
    EXPECT_TRUE(p->voice(0).held) << "applied after the block's last frame";
    EXPECT_FALSE(p->voice(1).held);

    // No new list: the next block continues the old one. The second event
    // lies 1100 - 882 = 218 frames into it.
    render(*p, 882);
    // The first note sounds from the start of this block, not from frame 1000 - 882 = 118, so its
    // phase counts all 882 frames.
    EXPECT_DOUBLE_EQ(p->voice(0).phase, 882.0);
    ASSERT_TRUE(p->voice(1).held);
    // Note 81 is an octave above the root and moves two frames at a time: 664 frames give 1328.
    EXPECT_DOUBLE_EQ(p->voice(1).phase, (882 - 218) * 2.0);

    // A new list restarts the block count: an event in the past is applied
    // at once.
    play(*p, {{0, kNoteOff, 69, 0}, {-5, kNoteOff, 81, 0}}, 1);
    EXPECT_TRUE(p->voice(0).releasing);
    EXPECT_TRUE(p->voice(1).releasing);
}

TEST_F(SamplerTest, ProgramChangeMidNoteGoesOnWithTheNewSampleAtTheSamePhase)
{
    folder_.writeWave("low.wav", test::constantWave(1000, 5000));
    folder_.writeWave("high.wav", test::constantWave(3000, 5000));
    folder_.writeList("low.wav,Low,69\nhigh.wav,High,69\n");
    auto p = make();
    // The last frame of the first block, compared below with the first frame after the change. As
    // the samples are constant at 1000 and 3000, a voice that goes on with the new one is exactly
    // three times as loud.
    const float low = play(*p, {{0, kNoteOn, 69, 127}})[881];
    p->dispatch(vst::effSetProgram, 0, 1, nullptr, 0.0f);
    const float high = render(*p, 882)[0];
    EXPECT_NEAR(high, 3 * low, 1e-6);
    EXPECT_DOUBLE_EQ(p->voice(0).phase, 1764.0);
    // MIDI program change messages do nothing.
    play(*p, {{0, 0xC0, 0, 0}}, 1);
    // The message asked for program 0, so staying at 1 shows it was ignored.
    EXPECT_EQ(p->program(), 1);
}

TEST_F(SamplerTest, ASampleListedAtAnAbsurdlyLowNotePlaysItsFirstFrameThenSilence)
{
    // The root frequency underflows to 0 Hz, so the read position jumps to
    // infinity after the first frame; the output must stay finite.
    folder_.writeWave("dc.wav", test::constantWave(1000, 5000));
    folder_.writeList("dc.wav,Deep,-99999\n");
    auto p = make();
    ASSERT_EQ(p->samples().sample(0).rootFrequency(), 0.0);
    const auto out = play(*p, {{0, kNoteOn, 69, 127}});
    // Position 0 is read before the first step is added. The factor 100/127 is the starting
    // expression.
    EXPECT_NEAR(out[0], 1000.0 * (100.0 / 127.0) / 32768.0, 1e-6);
    // NaN is unequal to 0 as well, so this comparison also catches an output that is no longer
    // finite.
    for (std::size_t i = 1; i < out.size(); ++i)
        ASSERT_EQ(out[i], 0.0f) << i;
    EXPECT_TRUE(p->voice(0).held) << "a voice past its sample's end stays occupied";
}

TEST_F(SamplerTest, WithoutSamplesEveryProgramIsDefaultAndSilent)
{
    // No list was written, so the folder is empty when the instance is made.
    auto p = make();
    EXPECT_EQ(p->samples().count(), 0);
    char name[32];
    for (int i : {0, 5, 127}) {
        ASSERT_EQ(p->dispatch(vst::effGetProgramNameIndexed, i, 0, name, 0.0f), 1);
        EXPECT_STREQ(name, "Default");
    }
    for (float v : play(*p, {{0, kNoteOn, 60, 127}}))
        ASSERT_EQ(v, 0.0f);
    // With no sample to choose from, the highest setting still selects index 0, and it reads back
    // as 0 rather than the 1 that was set.
    p->setParameter(0, 1.0f);
    EXPECT_EQ(p->liveSampleIndex(), 0);
    EXPECT_EQ(p->getParameter(0), 0.0f);
}

// Six samples, the first with a 30-character name.
class SamplerParameterTest : public SamplerTest {
protected:
    // The files must exist before make. All six entries name the same wave file, so they differ in
    // name alone.
    void SetUp() override
    {
        SamplerTest::SetUp();
        folder_.writeWave("s.wav", test::constantWave(1, 10));
        folder_.writeList("s.wav,ABCDEFGHIJKLMNOPQRSTUVWXYZabcd,60\ns.wav,Two,60\ns.wav,Three,60\n"
                          "s.wav,Four,60\ns.wav,Five,60\ns.wav,Six,60\n");
        plugin_ = make();
    }

    std::string text(std::int32_t opcode, std::int32_t index = 0)
    {
        char buffer[128];
        // Filled with a letter and not with zeros, so the text ends where the plug-in wrote its
        // terminator and leftover characters would show.
        std::memset(buffer, 'Z', sizeof buffer);
        plugin_->dispatch(opcode, index, 0, buffer, 0.0f);
        return buffer;
    }

    PluginPtr plugin_;
};

TEST_F(SamplerParameterTest, ProgramsTakeTheSampleNamesCutTo24)
{
    EXPECT_EQ(text(vst::effGetProgramName), "ABCDEFGHIJKLMNOPQRSTUVWX");
    // The display is cut shorter than the program name, to 8 characters instead of 24.
    EXPECT_EQ(text(vst::effGetParamDisplay, 0), "ABCDEFGH");
    EXPECT_EQ(text(vst::effGetProgramNameIndexed, 5), "Six");
    EXPECT_EQ(text(vst::effGetProgramNameIndexed, 6), "Default");
    // Index 128 is past the last program: the answer is 0 and the caller's buffer must stay
    // untouched.
    char buffer[8] = "keep";
    EXPECT_EQ(plugin_->dispatch(vst::effGetProgramNameIndexed, 128, 0, buffer, 0.0f), 0);
    EXPECT_STREQ(buffer, "keep");

    char longName[] = "A new name that is far too long";
    plugin_->dispatch(vst::effSetProgramName, 0, 0, longName, 0.0f);
    EXPECT_EQ(text(vst::effGetProgramName), "A new name that is far t");
}

TEST_F(SamplerParameterTest, SetProgramSelectsOnlyExistingPrograms)
{
    plugin_->dispatch(vst::effSetProgram, 0, 5, nullptr, 0.0f);
    EXPECT_EQ(plugin_->dispatch(vst::effGetProgram, 0, 0, nullptr, 0.0f), 5);
    EXPECT_EQ(plugin_->liveSampleIndex(), 5);
    // Valid programs run from 0 to 127, so 128 is the nearest value that must be refused. A
    // refused change leaves the current program in place.
    for (std::intptr_t bad : {128, -1, 1000}) {
        plugin_->dispatch(vst::effSetProgram, 0, bad, nullptr, 0.0f);
        EXPECT_EQ(plugin_->program(), 5);
    }
    plugin_->dispatch(vst::effSetProgram, 0, 100, nullptr, 0.0f);
    EXPECT_EQ(plugin_->liveSampleIndex(), 0) << "programs past the samples play sample 0";
}

TEST_F(SamplerParameterTest, ParametersChangeTheLiveStateOnly)
{
    plugin_->setParameter(0, 1.0f);
    EXPECT_EQ(plugin_->liveSampleIndex(), 5);
    EXPECT_FLOAT_EQ(plugin_->getParameter(0), 1.0f);
    // Half way lies between samples 2 and 3 (0.5 × 5 = 2.5), and the lower one is taken.
    plugin_->setParameter(0, 0.5f);
    EXPECT_EQ(plugin_->liveSampleIndex(), 2);
    EXPECT_EQ(text(vst::effGetParamDisplay, 0), "Three");

    // The range is the value times 12, cut down to a whole number: 0.99 gives 11.88 and so 11, and
    // 12 is reached at exactly 1.
    const std::pair<float, int> ranges[] = {{0.5f, 6}, {0.99f, 11}, {1.0f, 12}, {0.0f, 0}};
    for (const auto& [v, range] : ranges) {
        plugin_->setParameter(2, v);
        EXPECT_EQ(plugin_->bendRange(), range) << v;
        EXPECT_EQ(text(vst::effGetParamDisplay, 2), std::to_string(range));
    }
    EXPECT_FLOAT_EQ(plugin_->getParameter(2), 0.0f);

    // Decibels, 20 × log10 of the value, in at most 8 characters: 0.5 gives -6.02060. Zero has no
    // finite logarithm and gets its own text.
    const std::pair<float, const char*> volumes[] = {{1.0f, "0.000000"}, {0.5f, "-6.02060"}, {0.0f, "-oo"},
                                                     {1e-6f, "-120.000"}};
    for (const auto& [v, display] : volumes) {
        plugin_->setParameter(1, v);
        EXPECT_FLOAT_EQ(plugin_->getParameter(1), v);
        EXPECT_EQ(text(vst::effGetParamDisplay, 1), display);
    }

    // The stored program is untouched: selecting it again restores it.
    plugin_->dispatch(vst::effSetProgram, 0, 0, nullptr, 0.0f);
    EXPECT_EQ(plugin_->liveSampleIndex(), 0);
    EXPECT_FLOAT_EQ(plugin_->volume(), 1.0f);
    EXPECT_EQ(plugin_->bendRange(), 2);
}

TEST_F(SamplerTest, AValueReadBackAndSetAgainChangesNothing)
{
    // As a host saves a session and restores it: every sample of a long
    // list and every bend range, also one set past 12 by RPN.
    folder_.writeWave("s.wav", test::constantWave(1, 10));
    std::string list;
    for (int i = 0; i < 100; ++i)
        list += "s.wav,S" + std::to_string(i) + ",60\n";
    folder_.writeList(list);
    auto p = make();
    for (int i = 0; i < 100; ++i) {
        p->dispatch(vst::effSetProgram, 0, i, nullptr, 0.0f);
        // Quotients such as 1/99 have no exact float, so scaling back may land just below a whole
        // number. Cutting that off would move the selection down by one on each save and restore.
        p->setParameter(0, p->getParameter(0));
        EXPECT_EQ(p->liveSampleIndex(), i);
    }
    for (int range = 0; range <= 12; ++range) {
        p->setParameter(2, static_cast<float>(range) / 12.0f);
        ASSERT_EQ(p->bendRange(), range);
        p->setParameter(2, p->getParameter(2));
        EXPECT_EQ(p->bendRange(), range);
    }
    // The complete bend range sequence, which can go beyond the 12 that the parameter reaches.
    for (const auto& [controller, value] : {std::pair{101, 0}, {100, 0}, {6, 24}, {38, 0}})
        play(*p, {{0, kControl, static_cast<unsigned char>(controller), static_cast<unsigned char>(value)}}, 1);
    ASSERT_EQ(p->bendRange(), 24);
    // 24/12 would be 2, but a parameter must read back between 0 and 1.
    EXPECT_EQ(p->getParameter(2), 1.0f);
}

TEST_F(SamplerParameterTest, NamesLabelsAndFixedAnswers)
{
    EXPECT_EQ(text(vst::effGetParamName, 0), "Sample");
    EXPECT_EQ(text(vst::effGetParamName, 1), "Volume");
    EXPECT_EQ(text(vst::effGetParamName, 2), "PB.Range");
    EXPECT_EQ(text(vst::effGetParamLabel, 0), "");
    EXPECT_EQ(text(vst::effGetParamLabel, 1), "dB");
    EXPECT_EQ(text(vst::effGetParamLabel, 2), "semitone");
    EXPECT_EQ(text(vst::effGetEffectName), "VST Sampler 1.0");
    EXPECT_EQ(text(vst::effGetProductString), "VST Sampler 1.0");
    EXPECT_EQ(text(vst::effGetVendorString), "Quorvis");
    EXPECT_EQ(plugin_->dispatch(vst::effGetNumMidiInputChannels, 0, 0, nullptr, 0.0f), 1);
    EXPECT_EQ(plugin_->dispatch(vst::effGetNumMidiOutputChannels, 0, 0, nullptr, 0.0f), 0);

    // Drops the calls recorded before this point, including those of earlier tests.
    g_hostCalls.clear();
    plugin_->dispatch(vst::effMainsChanged, 0, 0, nullptr, 0.0f);
    plugin_->dispatch(vst::effMainsChanged, 0, 1, nullptr, 0.0f);
    // The whole list is compared: switching off makes no call to the host, and switching on makes
    // exactly one.
    EXPECT_EQ(g_hostCalls, std::vector<std::intptr_t>{vst::audioMasterWantMidi * 1000 + 1});
}

// A value a host sends for a parameter, what the plug-in makes of it, and
// the in-range value that must act the same.
struct HostileValueCase {
    const char* label;
    std::int32_t index;
    float value;
    // What the parameter must read back as, and also the value set for the second rendering.
    float heldTo;
    const char* display;
};

void PrintTo(const HostileValueCase& c, std::ostream* os) { *os << c.label; }

class HostileParameterTest : public SamplerParameterTest, public ::testing::WithParamInterface<HostileValueCase> {
protected:
    // A note with the bend at its lowest, then its release.
    std::vector<float> note()
    {
        // The lowest bend makes the pitch depend on the bend range, so a bad value in that
        // parameter would reach the sound too.
        auto out = play(*plugin_, {{0, kBend, 0, 0}, {0, kNoteOn, 60, 127}}, 20);
        const auto release = play(*plugin_, {{0, kNoteOff, 60, 0}}, 3000);
        out.insert(out.end(), release.begin(), release.end());
        // Data bytes 0 and 0x40 make 8192, the centre. This puts the bend back, so the next call
        // starts from the same setting.
        play(*plugin_, {{0, kBend, 0, 0x40}}, 1);
        return out;
    }
};

TEST_P(HostileParameterTest, IsHeldToZeroToOneBeforeUse)
{
    const HostileValueCase& c = GetParam();
    plugin_->setParameter(c.index, c.value);
    EXPECT_EQ(plugin_->getParameter(c.index), c.heldTo);
    // For the sample parameter this is the check that tells the samples apart, as all six play the
    // same wave.
    EXPECT_EQ(text(vst::effGetParamDisplay, c.index), c.display);
    const std::vector<float> hostile = note();
    for (std::size_t i = 0; i < hostile.size(); ++i)
        ASSERT_TRUE(std::isfinite(hostile[i])) << "frame " << i;

    plugin_->setParameter(c.index, c.heldTo);
    // Compares every frame exactly, so the value sent and the one it was held to must lead to the
    // same state and not just a similar sound.
    EXPECT_EQ(note(), hostile) << "sounds as the value it was held to";
}

// NaN compares false with every number, so a limit made of plain comparisons can let it through.
// It is expected to count as 0.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// Each parameter gets NaN, both infinities, -1 and a value far above 1. The near misses are
// 1.0000001f, the first float above 1, and -1e-30f, which must give the same display as a true
// zero.
INSTANTIATE_TEST_SUITE_P(
    FromOtherHosts, HostileParameterTest,
    ::testing::Values(HostileValueCase{"SampleNaN", 0, kNaN, 0.0f, "ABCDEFGH"},
                      HostileValueCase{"SampleMinusOne", 0, -1.0f, 0.0f, "ABCDEFGH"},
                      HostileValueCase{"SampleMinusInfinity", 0, -kInfinity, 0.0f, "ABCDEFGH"},
                      HostileValueCase{"SampleInfinity", 0, kInfinity, 1.0f, "Six"},
                      HostileValueCase{"SampleBillion", 0, 1e9f, 1.0f, "Six"},
                      HostileValueCase{"SampleJustAboveOne", 0, 1.0000001f, 1.0f, "Six"},
                      HostileValueCase{"VolumeNaN", 1, kNaN, 0.0f, "-oo"},
                      HostileValueCase{"VolumeMinusOne", 1, -1.0f, 0.0f, "-oo"},
                      HostileValueCase{"VolumeTinyNegative", 1, -1e-30f, 0.0f, "-oo"},
                      HostileValueCase{"VolumeMinusInfinity", 1, -kInfinity, 0.0f, "-oo"},
                      HostileValueCase{"VolumeInfinity", 1, kInfinity, 1.0f, "0.000000"},
                      HostileValueCase{"VolumeBillion", 1, 1e9f, 1.0f, "0.000000"},
                      HostileValueCase{"VolumeTwo", 1, 2.0f, 1.0f, "0.000000"},
                      HostileValueCase{"BendRangeNaN", 2, kNaN, 0.0f, "0"},
                      HostileValueCase{"BendRangeMinusOne", 2, -1.0f, 0.0f, "0"},
                      HostileValueCase{"BendRangeMinusInfinity", 2, -kInfinity, 0.0f, "0"},
                      HostileValueCase{"BendRangeInfinity", 2, kInfinity, 1.0f, "12"},
                      HostileValueCase{"BendRangeBillion", 2, 1e9f, 1.0f, "12"},
                      HostileValueCase{"BendRangeTwo", 2, 2.0f, 1.0f, "12"}),
    [](const ::testing::TestParamInfo<HostileValueCase>& p) { return std::string(p.param.label); });

}  // namespace
}  // namespace sorbilan
