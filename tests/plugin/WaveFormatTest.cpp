// The wave formats the sample reader takes, and those it refuses.

#include "plugin/Sample.h"
#include "plugin/SampleSet.h"
#include "WaveFixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace sorbilan {
namespace {

using test::TempFolder;
using test::WaveSpec;

// FNV-1a over the frame count, the rate, the channels and every frame's
// value on both output channels: what playback reads of a sample.
std::uint64_t fingerprint(const Sample& sample)
{
    std::uint64_t hash = 0xcbf29ce484222325ull;
    auto add = [&](std::int64_t v) {
        for (int i = 0; i < 8; ++i) {
            hash ^= static_cast<std::uint8_t>(v >> (8 * i));
            hash *= 0x100000001b3ull;
        }
    };
    add(static_cast<std::int64_t>(sample.frameCount()));
    add(sample.format().sampleRate);
    add(sample.format().channels);
    for (std::uint64_t f = 0; f < sample.frameCount(); ++f) {
        add(sample.value(f, 0));
        add(sample.value(f, 1));
    }
    return hash;
}

std::vector<std::uint8_t> noiseBytes(std::size_t n, std::uint32_t seed)
{
    std::vector<std::uint8_t> bytes(n);
    for (std::uint8_t& b : bytes) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(seed >> 24);
    }
    return bytes;
}

struct FingerprintCase {
    const char* label;
    WaveSpec wave;
    std::uint64_t expected;
};

WaveSpec pcmWave(std::uint16_t channels, std::uint16_t bits, std::size_t frames, std::uint32_t seed)
{
    WaveSpec wave;
    wave.channels = channels;
    wave.bitsPerSample = bits;
    wave.blockAlign = static_cast<std::uint16_t>(channels * bits / 8);
    wave.data = noiseBytes(frames * wave.blockAlign, seed);
    return wave;
}

WaveSpec changed(WaveSpec wave, void (*change)(WaveSpec&))
{
    change(wave);
    return wave;
}

class FingerprintTest : public ::testing::TestWithParam<FingerprintCase> {};

// 8- and 16-bit files read as they always have: the fingerprints were
// taken from the reader that knew only those depths.
TEST_P(FingerprintTest, EightAndSixteenBitFilesReadAsBefore)
{
    TempFolder folder;
    folder.writeWave("w.wav", GetParam().wave);
    Sample sample;
    ASSERT_TRUE(sample.loadWaveFile((folder.sampleData() / "w.wav").string()));
    EXPECT_EQ(fingerprint(sample), GetParam().expected) << std::hex << fingerprint(sample);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, FingerprintTest,
    ::testing::Values(
        FingerprintCase{"Mono16", pcmWave(1, 16, 5000, 1), 0xd37e8b292a8cb911},
        FingerprintCase{"Stereo16", pcmWave(2, 16, 3000, 2), 0x553ac9c609feb7c7},
        FingerprintCase{"Mono8", pcmWave(1, 8, 4000, 3), 0x43040ffbe3d81f81},
        FingerprintCase{"Stereo8", pcmWave(2, 8, 2500, 4), 0xb675709f498533f4},
        FingerprintCase{"Mono16At22050WithLongFmtAndJunk", changed(pcmWave(1, 16, 700, 5), [](WaveSpec& w) {
                            w.sampleRate = 22050;
                            w.fmtSize = 18;
                            w.junkBeforeFmt = true;
                        }), 0xb52369274f86e21e},
        FingerprintCase{"Stereo16DeclaringMoreThanItHolds",
                        changed(pcmWave(2, 16, 900, 6), [](WaveSpec& w) { w.declaredDataSize = 4000; }), 0x234b80fad69e319f},
        FingerprintCase{"Mono16WithAnOddByteAtTheEnd",
                        changed(pcmWave(1, 16, 600, 7), [](WaveSpec& w) { w.data.push_back(0x7F); }), 0xd21cad0d0de0440a}),
    [](const ::testing::TestParamInfo<FingerprintCase>& p) { return std::string(p.param.label); });

TEST(ShippedFingerprintTest, TheShippedSamplesReadAsBefore)
{
    const std::pair<const char*, std::uint64_t> expected[] = {
        {"pigeon_coo.wav", 0xe3a60fe2176c4ea1}, {"soft_flute.wav", 0x3ae6e5f02809a5a5}, {"glass_bell.wav", 0x96dbcaa49563153d},
        {"choir_aah.wav", 0xc5023789f3a6cdad},  {"warm_strings.wav", 0xa4ee38227707d341}, {"cat_meow.wav", 0xa8e81c8a65eca246},
    };
    for (const auto& [file, hash] : expected) {
        Sample sample;
        ASSERT_TRUE(sample.loadWaveFile(std::string(SHIPPED_SAMPLE_FOLDER) + "/SampleData/" + file)) << file;
        EXPECT_EQ(fingerprint(sample), hash) << file << " " << std::hex << fingerprint(sample);
    }
}

}  // namespace
}  // namespace sorbilan
