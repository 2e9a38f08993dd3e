// How the host's sample rate reaches the sound: the shipped sample set
// rendered at 44100 Hz, bit for bit as it always has, and notes at other
// rates at their true pitch and length.

#include "PluginDriver.h"
#include "WaveFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace sorbilan {
namespace {

using test::TimedMidi;

constexpr unsigned char kNoteOn = 0x90, kNoteOff = 0x80, kControl = 0xB0, kBend = 0xE0;

// FNV-1a over the bit patterns of both channels, frame by frame.
std::uint64_t fingerprint(const test::StereoRender& render)
{
    std::uint64_t hash = 0xcbf29ce484222325ull;
    auto add = [&](float v) {
        std::uint32_t bits = std::bit_cast<std::uint32_t>(v);
        for (int i = 0; i < 4; ++i, bits >>= 8) {
            hash ^= bits & 0xFFu;
            hash *= 0x100000001b3ull;
        }
    };
    for (std::size_t i = 0; i < render.left.size(); ++i) {
        add(render.left[i]);
        add(render.right[i]);
    }
    return hash;
}

float peak(const test::StereoRender& render)
{
    float top = 0.0f;
    for (float v : render.left)
        top = std::max(top, std::fabs(v));
    return top;
}

// A performance of one program of the shipped set, and the fingerprint of
// its render at 44100 Hz as recorded from the plug-in before the host's
// rate took part in the voices' steps.
struct GoldenCase {
    const char* label;
    std::int32_t program;
    std::vector<TimedMidi> messages;
    std::int64_t frames;
    std::uint64_t fingerprint;
};

void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.label; }

class ShippedSetGoldenTest : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(ShippedSetGoldenTest, RendersAt44100AsRecorded)
{
    const GoldenCase& c = GetParam();
    // Once as the plug-in starts, once told 44100 Hz as our host tells it.
    for (bool told : {false, true}) {
        auto plugin = test::makePlugin(SHIPPED_SAMPLE_FOLDER);
        ASSERT_EQ(plugin->samples().count(), 6);
        if (told)
            plugin->dispatch(vst::effSetSampleRate, 0, 0, nullptr, 44100.0f);
        plugin->dispatch(vst::effMainsChanged, 0, 1, nullptr, 0.0f);
        plugin->dispatch(vst::effSetProgram, 0, c.program, nullptr, 0.0f);
        const test::StereoRender render = test::perform(*plugin, c.messages, c.frames);
        EXPECT_GT(peak(render), 0.01f) << "told the rate: " << told;
        EXPECT_EQ(fingerprint(render), c.fingerprint) << std::hex << "0x" << fingerprint(render)
                                                      << "; told the rate: " << told;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Performances, ShippedSetGoldenTest,
    ::testing::Values(
        GoldenCase{"PigeonCooAtItsRoot",
                   0,
                   {{0, kNoteOn, 67, 100}, {30000, kNoteOff, 67, 0}},
                   40000,
                   0xf4c84cf55dadd389},
        GoldenCase{"SoftFluteChordWithVolume",
                   1,
                   {{100, kNoteOn, 60, 100},
                    {100, kNoteOn, 64, 90},
                    {101, kNoteOn, 67, 80},
                    {8000, kControl, 7, 90},
                    {12000, kNoteOff, 64, 0},
                    {20000, kNoteOff, 60, 0},
                    {20000, kNoteOff, 67, 0}},
                   30000,
                   0x3e42c642bb93dd0d},
        GoldenCase{"GlassBellBentUpAndDown",
                   2,
                   {{0, kControl, 11, 127},
                    {0, kNoteOn, 88, 127},
                    {5000, kBend, 0x7F, 0x7F},
                    {10000, kBend, 0x00, 0x00},
                    {15000, kBend, 0x00, 0x40},
                    {20000, kNoteOff, 88, 0}},
                   30000,
                   0xabe157abc9bd7c79},
        GoldenCase{"ChoirAahWithAnOctaveBendRange",
                   3,
                   {{0, kControl, 101, 0},
                    {0, kControl, 100, 0},
                    {0, kControl, 6, 12},
                    {0, kControl, 38, 0},
                    {0, kNoteOn, 52, 110},
                    {3000, kBend, 0x40, 0x60},
                    {9000, kNoteOff, 52, 0}},
                   25000,
                   0x3acdba417a6eb8a1},
        GoldenCase{"WarmStringsSoftThenLoudOnOneNote",
                   4,
                   {{7, kNoteOn, 69, 30}, {5000, kNoteOff, 69, 0}, {5001, kNoteOn, 69, 127}, {9000, kNoteOff, 69, 0}},
                   15000,
                   0x965d903dc5e5374d},
        GoldenCase{"CatMeowTopNoteRunsOffItsSample", 5, {{0, kNoteOn, 127, 100}}, 12000, 0x53e7cc341dc8be59}),
    [](const ::testing::TestParamInfo<GoldenCase>& p) { return std::string(p.param.label); });

}  // namespace
}  // namespace sorbilan
