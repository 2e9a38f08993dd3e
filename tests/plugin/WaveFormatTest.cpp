// The wave formats the sample reader takes, and those it refuses.

#include "plugin/Sample.h"
#include "plugin/SampleSet.h"
#include "WaveFixture.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <cstdint>
#include <limits>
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
    // Every number goes in as eight bytes, lowest first, so the hash does not depend on the
    // machine's byte order. A negative value is sign-extended: -1 adds eight bytes of 0xFF.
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

// A linear congruential generator, wrapping at 32 bits. The same seed gives the same bytes
// everywhere, and the expected fingerprints depend on that: changing a constant or a seed
// invalidates them. The top byte is used because the low bits of such a generator repeat after
// short periods.
std::vector<std::uint8_t> noiseBytes(std::size_t n, std::uint32_t seed)
{
    std::vector<std::uint8_t> bytes(n);
    for (std::uint8_t& b : bytes) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(seed >> 24);
    }
    return bytes;
}

// The label becomes part of the test's name, so it must be unique and made of letters, digits and
// underscores.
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
    // Whole frames only: 900 stereo 16-bit frames make 900 * 4 = 3600 bytes. Cases wanting a
    // ragged end add to the data afterwards.
    wave.data = noiseBytes(frames * wave.blockAlign, seed);
    return wave;
}

// Works on its own copy, so a table entry can vary a wave within one expression. The change must
// be a lambda without captures, as it is passed as a function pointer.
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
    // A mismatch prints the new hash in hex, the notation of the table below.
    EXPECT_EQ(fingerprint(sample), GetParam().expected) << std::hex << fingerprint(sample);
}

// Besides the plain depths, the table covers headers that disagree with their data: one declares
// 4000 data bytes but holds 3600, another ends with half a frame, 1201 bytes for 600 frames of 2.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, FingerprintTest,
    ::testing::Values(
        FingerprintCase{"Mono16", pcmWave(1, 16, 5000, 1), 0xd37e8b292a8cb911},
        FingerprintCase{"Stereo16", pcmWave(2, 16, 3000, 2), 0x553ac9c609feb7c7},
        FingerprintCase{"Mono8", pcmWave(1, 8, 4000, 3), 0x43040ffbe3d81f81},
        FingerprintCase{"Stereo8", pcmWave(2, 8, 2500, 4), 0xb675709f498533f4},
        FingerprintCase{"Mono16At22050WithLongFmtAndJunk", changed(pcmWave(1, 16, 700, 5), [](WaveSpec& w) {
                            w.sampleRate = 22050;
                            // Two bytes longer than the default, which keeps the empty extension
                            // size in the chunk.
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
    // A file that cannot be loaded ends the test, whereas a differing hash is reported and the
    // loop goes on.
    for (const auto& [file, hash] : expected) {
        Sample sample;
        ASSERT_TRUE(sample.loadWaveFile(std::string(SHIPPED_SAMPLE_FOLDER) + "/SampleData/" + file)) << file;
        EXPECT_EQ(fingerprint(sample), hash) << file << " " << std::hex << fingerprint(sample);
    }
}

// 16-bit values to read back from the deeper formats, full scale included.
const std::vector<std::int16_t> kValues = {0, 1, -1, 32767, -32768, 12345, -23456, 100};

// Writes the low bytes of v, lowest first. Negative numbers arrive as two's complement, so -256 in
// three bytes becomes 00 FF FF.
void put(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Each value with a fraction below half a 16-bit step added, which the
// reader must round away: the 16-bit value times 2^(bits - 16) plus a part
// below half of that.
std::vector<std::uint8_t> pcmBytes(int bits, const std::vector<std::int16_t>& values)
{
    std::vector<std::uint8_t> out;
    // For 24 bits a 16-bit step is 256. bits must be above 16, as at 16 no room is left for a
    // fraction; the 16-bit case in the table therefore uses pcm16.
    const std::int64_t step = std::int64_t{1} << (bits - 16);
    for (std::size_t i = 0; i < values.size(); ++i) {
        // The part runs through none, half and nearly all of what rounding may remove, with the
        // sign following the index. At 24 bits, index 1 adds 63, so the value 1 is stored as 256 +
        // 63 = 319; index 2 takes off 127, so -1 is stored as -383. Both must round back to where
        // they came from.
        std::int64_t below = (step / 2 - 1) * (i % 2 ? 1 : -1) * static_cast<std::int64_t>(i % 3) / 2;
        // Going lower would leave the range: -32768 * 256 - 63 does not fit 24 bits and would wrap
        // to a large positive number.
        if (values[i] == -32768)
            below = std::abs(below);  // nothing lies below the lowest value
        put(out, static_cast<std::uint64_t>(values[i] * step + below), bits / 8);
    }
    return out;
}

// Takes 32 for float; any other depth is written as double. bit_cast yields the number's bit
// pattern as an integer, which put then lays out low byte first. Infinities and NaN survive the
// narrowing to float.
std::vector<std::uint8_t> floatBytes(int bits, const std::vector<double>& values)
{
    std::vector<std::uint8_t> out;
    for (double v : values) {
        if (bits == 32)
            put(out, std::bit_cast<std::uint32_t>(static_cast<float>(v)), 4);
        else
            put(out, std::bit_cast<std::uint64_t>(v), 8);
    }
    return out;
}

std::vector<double> asFloats(const std::vector<std::int16_t>& values)
{
    std::vector<double> out;
    // Adds up to 0.4 of a step either way before scaling: index 1 stores 1.2 / 32768, which must
    // read as 1. The lowest value sits at index 4 and becomes -32768.2 / 32768, slightly below -1,
    // so it tests clipping as well.
    for (std::size_t i = 0; i < values.size(); ++i)
        out.push_back((values[i] + (i % 2 ? 0.4 : -0.4) * static_cast<double>(i % 3) / 2) / 32768.0);
    return out;
}

// Only the subformat needs setting: waveBytes then writes 0xFFFE as the outer tag and raises the
// "fmt " chunk to 40 bytes, whatever fmtSize says.
WaveSpec extensible(WaveSpec wave)
{
    wave.subformat = wave.formatTag;
    return wave;
}

struct ConvertedCase {
    const char* label;
    WaveSpec wave;
    std::vector<std::int16_t> expected;  // interleaved when stereo
};

class ConvertedFormatTest : public ::testing::TestWithParam<ConvertedCase> {};

TEST_P(ConvertedFormatTest, ReadsAsRoundedAndClipped16BitData)
{
    const ConvertedCase& c = GetParam();
    TempFolder folder;
    folder.writeWave("w.wav", c.wave);
    Sample sample;
    ASSERT_TRUE(sample.loadWaveFile((folder.sampleData() / "w.wav").string()));
    // Eight expected values are eight mono frames or four stereo ones.
    const std::uint64_t frames = c.expected.size() / c.wave.channels;
    ASSERT_EQ(sample.frameCount(), frames);
    // The sample reports 16 bits whatever the file's depth, because the reader converts while
    // loading.
    EXPECT_EQ(sample.format().bitsPerSample, 16);
    EXPECT_EQ(sample.format().channels, c.wave.channels);
    EXPECT_EQ(sample.format().sampleRate, 44100);
    for (std::uint64_t f = 0; f < frames; ++f) {
        for (int channel : {0, 1}) {
            // A mono sample must give the same value on both output channels. In stereo, frame 1
            // on channel 1 is expected[3].
            const std::size_t index = c.wave.channels == 1 ? f : 2 * f + static_cast<std::size_t>(channel);
            EXPECT_EQ(sample.value(f, channel), c.expected[index]) << "frame " << f << " channel " << channel;
        }
    }
    // Reading one frame past the end must give silence.
    EXPECT_EQ(sample.value(frames, 0), 0);
}

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The full-scale entries pin down the edges. In 24 bits, FF FF 7F is 8388607, or 32767.996 steps,
// which would round to 32768 and is held at 32767; 80 00 00 is 128, exactly half a step, and
// rounds up to 1. In float, 1.0 scales to 32768 and is clipped to 32767, while -1.0 fits exactly.
// Infinities clip like other large values, and NaN reads as 0.
INSTANTIATE_TEST_SUITE_P(
    Formats, ConvertedFormatTest,
    ::testing::Values(
        ConvertedCase{"Pcm24Mono", test::formatWave(1, 1, 24, pcmBytes(24, kValues)), kValues},
        ConvertedCase{"Pcm24Stereo", test::formatWave(1, 2, 24, pcmBytes(24, kValues)), kValues},
        ConvertedCase{"Pcm32Mono", test::formatWave(1, 1, 32, pcmBytes(32, kValues)), kValues},
        ConvertedCase{"Float32Mono", test::formatWave(3, 1, 32, floatBytes(32, asFloats(kValues))), kValues},
        ConvertedCase{"Float32Stereo", test::formatWave(3, 2, 32, floatBytes(32, asFloats(kValues))), kValues},
        ConvertedCase{"Float64Mono", test::formatWave(3, 1, 64, floatBytes(64, asFloats(kValues))), kValues},
        ConvertedCase{"Extensible24Stereo", extensible(test::formatWave(1, 2, 24, pcmBytes(24, kValues))), kValues},
        ConvertedCase{"ExtensibleFloat32Mono", extensible(test::formatWave(3, 1, 32, floatBytes(32, asFloats(kValues)))),
                      kValues},
        ConvertedCase{"Extensible16Mono", extensible(test::formatWave(1, 1, 16, test::pcm16(kValues))), kValues},
        ConvertedCase{"Pcm24FullScale", test::formatWave(1, 1, 24, {0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80, 0x80, 0x00, 0x00}),
                      {32767, -32768, 1}},
        ConvertedCase{"FloatBeyondFullScaleClips",
                      test::formatWave(3, 1, 32,
                                       floatBytes(32, {1.0, -1.0, 1.5, -2.0, kInfinity, -kInfinity,
                                                       std::numeric_limits<double>::quiet_NaN(), 0.5, -0.5})),
                      {32767, -32768, 32767, -32768, 32767, -32768, 0, 16384, -16384}},
        ConvertedCase{"Float64BeyondFullScaleClips", test::formatWave(3, 2, 64, floatBytes(64, {1e300, -1e300})),
                      {32767, -32768}}),
    [](const ::testing::TestParamInfo<ConvertedCase>& p) { return std::string(p.param.label); });

// A file that holds more than the sampler takes is refused whole; one at
// the limit loads.
TEST(SampleLimitTest, ASampleAboveTheLimitIsRefusedAndOneAtItLoads)
{
    TempFolder folder;
    Sample sample;
    WaveSpec wave;
    // Two bytes for each mono 16-bit value, so the data holds exactly kMaxValues frames. Equal
    // bytes make every value 0x1111.
    wave.data.assign(2 * Sample::kMaxValues, 0x11);
    folder.writeWave("limit.wav", wave);
    EXPECT_TRUE(sample.loadWaveFile((folder.sampleData() / "limit.wav").string()));
    EXPECT_EQ(sample.frameCount(), Sample::kMaxValues);
    // The last value shows that the data was read to its end.
    EXPECT_EQ(sample.value(Sample::kMaxValues - 1, 0), 0x1111);
    // One more frame puts the file just over the limit.
    wave.data.insert(wave.data.end(), {0x22, 0x22});
    folder.writeWave("beyond.wav", wave);
    // Loads into the same object on purpose: the check after it needs an earlier sample that a
    // refused load could have destroyed.
    EXPECT_FALSE(sample.loadWaveFile((folder.sampleData() / "beyond.wav").string()));
    EXPECT_EQ(sample.frameCount(), Sample::kMaxValues) << "the sample keeps what it had";
}

}  // namespace
}  // namespace sorbilan
