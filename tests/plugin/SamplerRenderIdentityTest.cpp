// The plug-in's render against the reference render it replaced: random
// sample sets, host rates and performances, every output float and every
// voice's state compared bit for bit after every block.

#include "PluginDriver.h"
#include "ReferenceSampler.h"
#include "WaveFixture.h"
#include "plugin/VoiceRender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace sorbilan {
namespace {

using Random = std::mt19937_64;

int pick(Random& random, int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }
bool chance(Random& random, double p) { return std::bernoulli_distribution(p)(random); }

// A wave of one of the formats the reader accepts, mostly 16-bit mono,
// sometimes stereo, 8-bit, 24-bit (held as 16-bit data), with a data chunk
// that claims more than it holds; now and then one the reader refuses
// (rate 0), which plays silence.
test::WaveSpec randomWave(Random& random)
{
    test::WaveSpec wave;
    const int kind = pick(random, 0, 9);
    wave.channels = kind == 6 || kind == 8 ? 2 : 1;
    wave.bitsPerSample = kind == 7 || kind == 8 ? 8 : 16;
    wave.blockAlign = static_cast<std::uint16_t>(wave.channels * wave.bitsPerSample / 8);
    if (kind == 9) {
        wave.bitsPerSample = 24;
        wave.blockAlign = static_cast<std::uint16_t>(3 * wave.channels);
    }
    const std::uint32_t rates[] = {22050, 44100, 48000, 44100, 0};
    wave.sampleRate = rates[pick(random, 0, chance(random, 0.05) ? 4 : 3)];
    const int frames = chance(random, 0.15) ? pick(random, 0, 3) : pick(random, 4, chance(random, 0.5) ? 600 : 9000);
    wave.data.resize(static_cast<std::size_t>(frames) * wave.blockAlign);
    for (std::uint8_t& byte : wave.data)
        byte = static_cast<std::uint8_t>(pick(random, 0, 255));
    if (kind == 5 || chance(random, 0.05))
        wave.declaredDataSize = static_cast<std::uint32_t>(wave.data.size() + pick(random, 1, 4000));
    return wave;
}

// Root notes that give steps from about 1/16 to 16; now and then one so
// low or high that the step is enormous or the read position barely moves.
int randomRoot(Random& random)
{
    if (chance(random, 0.04))
        return chance(random, 0.5) ? pick(random, -30000, -1000) : pick(random, 300, 2000);
    return pick(random, 12, 110);
}

unsigned char channelOf(Random& random) { return static_cast<unsigned char>(chance(random, 0.9) ? 0 : pick(random, 1, 15)); }

// A MIDI message of the kinds the sampler acts on, and a few it ignores.
vst::VstMidiEvent randomMessage(Random& random, std::vector<int>& notesOn, std::int32_t delta)
{
    auto make = [&](int status, int d1, int d2) {
        return vst::makeMidiEvent(static_cast<unsigned char>(status | channelOf(random)), static_cast<unsigned char>(d1),
                                  static_cast<unsigned char>(d2), delta);
    };
    const int kind = pick(random, 0, 105);
    if (kind < 40) {
        const int note = chance(random, 0.8) ? pick(random, 36, 96) : pick(random, 0, 127);
        notesOn.push_back(note);
        return make(0x90, note, pick(random, 1, 127));
    }
    if (kind < 65) {
        int note = pick(random, 0, 127);
        if (!notesOn.empty() && chance(random, 0.9)) {
            const auto at = static_cast<std::size_t>(pick(random, 0, static_cast<int>(notesOn.size()) - 1));
            note = notesOn[at];
            notesOn.erase(notesOn.begin() + static_cast<std::ptrdiff_t>(at));
        }
        return chance(random, 0.5) ? make(0x80, note, pick(random, 0, 127)) : make(0x90, note, 0);
    }
    if (kind < 75)
        return make(0xE0, pick(random, 0, 127), pick(random, 0, 127));
    if (kind < 82)
        return make(0xB0, 11, pick(random, 0, 127));
    if (kind < 87)
        return make(0xB0, 7, pick(random, 0, 127));
    if (kind < 94) {
        const int rpn[] = {101, 100, 6, 38};
        const int controller = rpn[pick(random, 0, 3)];
        const int value = controller == 6 ? pick(random, 0, chance(random, 0.8) ? 24 : 127) : chance(random, 0.8) ? 0 : pick(random, 0, 127);
        return make(0xB0, controller, value);
    }
    if (kind < 96) {
        notesOn.clear();
        return make(0xB0, chance(random, 0.5) ? 120 : 123, 0);
    }
    if (kind < 98)
        return make(0xC0, pick(random, 0, 127), 0);  // a program change, which the sampler ignores
    if (kind < 100)
        return make(pick(random, 0, 7) << 4 | 0x80, pick(random, 0, 127), pick(random, 0, 127));
    return make(0xB0, 64, pick(random, 0, 127));  // the sustain pedal, down from 64
}

bool sameBits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }
bool sameBits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// Plays one random performance through both; false at the first
// difference, with the reason recorded as a test failure.
// How much the performances sounded: voice-frames rendered, and blocks
// that began with every voice busy.
struct Coverage {
    std::int64_t voiceFrames = 0;
    std::int64_t fullBlocks = 0;
};

bool playsAlike(std::uint64_t seed, Coverage& coverage)
{
    Random random(seed);
    test::TempFolder folder;
    std::string list;
    const int waves = pick(random, 1, 5);
    for (int w = 0; w < waves; ++w) {
        const std::string name = "w" + std::to_string(w) + ".wav";
        folder.writeWave(name, randomWave(random));
        list += name + ",Wave " + std::to_string(w) + "," + std::to_string(randomRoot(random)) + "\n";
    }
    folder.writeList(list);

    auto plugin = test::makePlugin(folder.path());
    if (chance(random, 0.7)) {
        const float rates[] = {44100.0f, 48000.0f, 44100.0f, 48000.0f, 22050.0f, 96000.0f};
        plugin->dispatch(vst::effSetSampleRate, 0, 0, nullptr, rates[pick(random, 0, chance(random, 0.1) ? 5 : 3)]);
    }
    plugin->dispatch(vst::effMainsChanged, 0, 1, nullptr, 0.0f);
    plugin->dispatch(vst::effSetProgram, 0, pick(random, 0, waves - 1), nullptr, 0.0f);
    reference::ReferenceSampler old(*plugin);

    std::vector<int> notesOn;
    std::vector<vst::VstMidiEvent> records;
    std::vector<float> left, right, oldLeft, oldRight;
    const int blocks = pick(random, 4, 40);
    for (int block = 0; block < blocks; ++block) {
        // Host-side changes happen between blocks.
        if (chance(random, 0.08))
            plugin->dispatch(vst::effSetProgram, 0, pick(random, 0, waves), nullptr, 0.0f);
        if (chance(random, 0.05))
            plugin->setParameter(pick(random, 0, 2), std::uniform_real_distribution<float>(0.0f, 1.0f)(random));
        old.takeHostState(*plugin);

        const int sizeClass = pick(random, 0, 9);
        const int frames = sizeClass == 0 ? pick(random, 1, 8) : sizeClass < 8 ? pick(random, 1, 1024) : pick(random, 1, 4096);
        if (!chance(random, 0.15)) {
            records.clear();
            const int count = chance(random, 0.1) ? 0 : pick(random, 1, chance(random, 0.1) ? 40 : 10);
            for (int e = 0; e < count; ++e) {
                const std::int32_t delta = chance(random, 0.05) ? pick(random, -20, frames + 2000) : pick(random, 0, frames - 1);
                records.push_back(randomMessage(random, notesOn, delta));
            }
            if (chance(random, 0.8))
                std::stable_sort(records.begin(), records.end(),
                                 [](const auto& a, const auto& b) { return a.deltaFrames < b.deltaFrames; });
            std::vector<std::uint8_t> storage(offsetof(vst::VstEvents, events) + sizeof(vst::VstEvent*) * (records.size() + 1));
            auto* events = reinterpret_cast<vst::VstEvents*>(storage.data());
            events->numEvents = static_cast<std::int32_t>(records.size());
            auto** pointers = reinterpret_cast<vst::VstEvent**>(storage.data() + offsetof(vst::VstEvents, events));
            for (std::size_t i = 0; i < records.size(); ++i)
                pointers[i] = reinterpret_cast<vst::VstEvent*>(&records[i]);
            plugin->dispatch(vst::effProcessEvents, 0, 0, events, 0.0f);
            old.processEvents(events);
        }

        left.assign(static_cast<std::size_t>(frames), 7.0f);
        right.assign(static_cast<std::size_t>(frames), -7.0f);
        oldLeft = left;
        oldRight = right;
        // Now and then one buffer for both sides, as a host may give.
        const bool oneBuffer = chance(random, 0.05);
        float* outputs[] = {left.data(), oneBuffer ? left.data() : right.data()};
        float* oldOutputs[] = {oldLeft.data(), oneBuffer ? oldLeft.data() : oldRight.data()};
        int sounding = 0;
        for (int v = 0; v < SamplerPlugin::kVoiceCount; ++v)
            sounding += old.voice(v).isFree() ? 0 : 1;
        coverage.voiceFrames += static_cast<std::int64_t>(sounding) * frames;
        coverage.fullBlocks += sounding == SamplerPlugin::kVoiceCount ? 1 : 0;
        plugin->processReplacing(outputs, frames);
        old.processReplacing(oldOutputs, frames);

        for (std::size_t i = 0; i < left.size(); ++i) {
            if (!sameBits(left[i], oldLeft[i]) || !sameBits(right[i], oldRight[i])) {
                ADD_FAILURE() << "seed " << seed << ", block " << block << " (" << frames << " frames), frame " << i
                              << ": left " << left[i] << " / " << oldLeft[i] << ", right " << right[i] << " / "
                              << oldRight[i];
                return false;
            }
        }
        for (int v = 0; v < SamplerPlugin::kVoiceCount; ++v) {
            const SamplerVoice& now = plugin->voice(v);
            const SamplerVoice& was = old.voice(v);
            if (now.held != was.held || now.sustained != was.sustained || now.releasing != was.releasing ||
            now.fadeLeft != was.fadeLeft || now.fadeLength != was.fadeLength || now.note != was.note ||
                now.velocity != was.velocity || !sameBits(now.phase, was.phase) || !sameBits(now.level, was.level)) {
                ADD_FAILURE() << "seed " << seed << ", block " << block << ": voice " << v << " phase " << now.phase
                              << " / " << was.phase << ", level " << now.level << " / " << was.level;
                return false;
            }
        }
    }
    return true;
}

// Run with each way of running four voices side by side that the machine
// has.
class SamplerRenderIdentityTest : public ::testing::TestWithParam<VoiceLoops> {
protected:
    void SetUp() override
    {
        if (!voiceLoopsAvailable(GetParam()))
            GTEST_SKIP() << "this machine lacks these instructions";
        useVoiceLoops(GetParam());
    }
    void TearDown() override { useVoiceLoops(fastestVoiceLoops()); }
};

TEST_P(SamplerRenderIdentityTest, RandomPerformancesRenderBitForBitAsTheReference)
{
    constexpr std::uint64_t kPerformances = 128;
    Coverage coverage;
    for (std::uint64_t seed = 1; seed <= kPerformances; ++seed)
        if (!playsAlike(seed, coverage))
            break;
    // The performances must have sounded enough to mean something.
    EXPECT_GT(coverage.voiceFrames, 10'000'000);
    EXPECT_GT(coverage.fullBlocks, 100);
    RecordProperty("voice_frames", std::to_string(coverage.voiceFrames));
    RecordProperty("full_blocks", std::to_string(coverage.fullBlocks));
}

std::string loopsName(const ::testing::TestParamInfo<VoiceLoops>& info)
{
    const char* names[] = {"Portable", "Sse2", "Avx2"};
    return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Loops, SamplerRenderIdentityTest,
                         ::testing::Values(VoiceLoops::portable, VoiceLoops::sse2, VoiceLoops::avx2), loopsName);

// The render takes the fastest loops the machine has, narrowed by
// TAVIMBO_VECTOR_WIDTH when a run sets it (ctest runs this test once more
// with "sse2").
TEST(VoiceLoopsTest, RendersTakeTheFastestLoopsTheRunAllows)
{
    VoiceLoops cpu = VoiceLoops::portable;
#if defined(__x86_64__)
    cpu = __builtin_cpu_supports("avx2") ? VoiceLoops::avx2 : VoiceLoops::sse2;
#endif
    const VoiceLoops fastest = std::min(cpu, widestLoopsAllowedBy(std::getenv("TAVIMBO_VECTOR_WIDTH")));
    EXPECT_EQ(fastestVoiceLoops(), fastest);
    for (VoiceLoops loops : {VoiceLoops::portable, VoiceLoops::sse2, VoiceLoops::avx2})
        EXPECT_EQ(voiceLoopsAvailable(loops), loops <= fastest) << static_cast<int>(loops);
}

TEST(VoiceLoopsTest, VectorWidthNamesTheWidestLoops)
{
    const struct {
        const char* width;
        VoiceLoops widest;
    } cases[] = {{nullptr, VoiceLoops::avx2}, {"", VoiceLoops::avx2},     {"avx2", VoiceLoops::avx2},
                 {"avx512", VoiceLoops::avx2}, {"SSE2", VoiceLoops::avx2}, {"sse2", VoiceLoops::sse2},
                 {"scalar", VoiceLoops::portable}};
    for (const auto& c : cases)
        EXPECT_EQ(widestLoopsAllowedBy(c.width), c.widest) << (c.width ? c.width : "(unset)");
}

}  // namespace
}  // namespace sorbilan
