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
#include <limits>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

namespace sorbilan {
namespace {

using test::TimedMidi;

// Each test here makes a plug-in over a folder of samples, drives it with MIDI events at given
// frames, and judges the rendered floats or the voice's state. One group hashes whole renders and
// compares them with stored numbers, so a change in a single bit shows. The others work out from
// note, sample rate and host rate what should be heard, then measure pitch, length or read
// position within a small tolerance. The host rate is dispatched before the first note, and tests
// that pick a program do so before playing it.
constexpr unsigned char kNoteOn = 0x90, kNoteOff = 0x80, kControl = 0xB0, kBend = 0xE0;

// FNV-1a over the bit patterns of both channels, frame by frame.
std::uint64_t fingerprint(const test::StereoRender& render)
{
    // The hash takes in the left and right float of a frame in turn, low byte first by shifting,
    // so the byte order of the machine has no effect. Bit patterns are hashed, not values: 0.0f
    // and -0.0f give different results. The right channel is indexed by the left one's size, so
    // both must be equally long.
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

// Looks at the left channel alone; an empty render gives 0.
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
    // Becomes part of the test's name through the lambda at the instantiation, so it must be
    // unique in the suite and made of letters and digits.
    const char* label;
    std::int32_t program;
    // Each entry is the frame of the message, then status and two data bytes. The entries are
    // listed in order of their frames.
    std::vector<TimedMidi> messages;
    std::int64_t frames;
    std::uint64_t fingerprint;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so a failing case
// shows its label instead of the raw bytes of the struct.
void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.label; }

class ShippedSetGoldenTest : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(ShippedSetGoldenTest, RendersAt44100AsRecorded)
{
    const GoldenCase& c = GetParam();
    // Once as the plug-in starts, once told 44100 Hz as our host tells it.
    for (bool told : {false, true}) {
        // A new plug-in for each pass keeps voices, bend and volume of the first pass out of the
        // second. Both passes must match the same fingerprint, which ties the starting rate to
        // 44100 Hz.
        auto plugin = test::makePlugin(SHIPPED_SAMPLE_FOLDER);
        // The cases select programs 0 to 5, so the set must hold exactly these six samples before
        // a fingerprint means anything.
        ASSERT_EQ(plugin->samples().count(), 6);
        if (told)
            plugin->dispatch(vst::effSetSampleRate, 0, 0, nullptr, 44100.0f);
        plugin->dispatch(vst::effMainsChanged, 0, 1, nullptr, 0.0f);
        plugin->dispatch(vst::effSetProgram, 0, c.program, nullptr, 0.0f);
        const test::StereoRender render = test::perform(*plugin, c.messages, c.frames);
        // Tells a silent render apart from one that sounds but differs.
        EXPECT_GT(peak(render), 0.01f) << "told the rate: " << told;
        EXPECT_EQ(fingerprint(render), c.fingerprint) << std::hex << "0x" << fingerprint(render)
                                                      << "; told the rate: " << told;
    }
}

// Bend messages carry the low seven bits first: 0x7F, 0x7F is 127 + 127 * 128 = 16383, the top,
// and 0x00, 0x40 is 8192, the centre. In the choir case controllers 101 and 100 at 0 select the
// bend range and controller 6 sets it to 12 semitones. Its bend 0x40, 0x60 is 12352, which is 4160
// / 8192 or about 0.51 of the way up. The strings case strikes its note again one frame after the
// release.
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

// Cents from expected to measured.
double centsBetween(double measured, double expected) { return 1200.0 * std::log2(measured / expected); }

// Frequency of a clean tone from its rising zero crossings, each placed
// between frames by linear interpolation.
double zeroCrossingFrequency(const std::vector<float>& x, double rate)
{
    // A crossing can't lie before frame 0, so a negative value stands for none found yet.
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (std::size_t i = 0; i + 1 < x.size(); ++i) {
        if (x[i] <= 0.0f && x[i + 1] > 0.0f) {
            // With x[i] = -1 and x[i + 1] = 3 the fraction is -1 / -4 = 0.25, a quarter of the way
            // to the next frame. The condition above makes the divisor negative, so it can't be
            // zero.
            const double t = static_cast<double>(i) + x[i] / static_cast<double>(x[i] - x[i + 1]);
            if (first < 0.0)
                first = t;
            last = t;
            ++crossings;
        }
    }
    // The crossings enclose one period fewer than their number: 221 of them span 220 periods. With
    // fewer than two there is no period to measure, and the 0 returned turns into minus infinity
    // cents, which fails the caller's check.
    return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0.0;
}

// Fundamental of a periodic sound from its normalised autocorrelation: the
// shortest lag (between 1/2000 and 1/50 s) that correlates nearly as well as
// the best one, refined between frames through a parabola.
double autocorrelationFrequency(const std::vector<float>& x, double rate)
{
    const auto minLag = static_cast<std::size_t>(rate / 2000.0);
    const auto maxLag = static_cast<std::size_t>(rate / 50.0);
    // Each lag is summed over the same number of frames, which keeps the correlations comparable
    // and x[i + lag] inside the vector. The input must be longer than maxLag + 1 frames, because
    // the subtraction is unsigned; at 48000 Hz that means more than 961.
    const std::size_t span = x.size() - maxLag - 1;
    // One entry past maxLag + 1 values, so that the peak search and the parabola can read r[lag +
    // 1] even at maxLag.
    std::vector<double> r(maxLag + 2, 0.0);
    for (std::size_t lag = minLag; lag <= maxLag + 1; ++lag) {
        double xy = 0.0, xx = 0.0, yy = 0.0;
        for (std::size_t i = 0; i < span; ++i) {
            xy += static_cast<double>(x[i]) * x[i + lag];
            xx += static_cast<double>(x[i]) * x[i];
            yy += static_cast<double>(x[i + lag]) * x[i + lag];
        }
        // Dividing by the energy of both stretches makes 1 a perfect match whatever the loudness;
        // a silent stretch counts as no match.
        r[lag] = xx > 0.0 && yy > 0.0 ? xy / std::sqrt(xx * yy) : 0.0;
    }
    const double best = *std::max_element(r.begin() + static_cast<std::ptrdiff_t>(minLag), r.end());
    std::size_t lag = minLag + 1;
    // Twice the period matches about as well as the period itself, so taking the highest value
    // could land an octave or more too low. At 48000 Hz a 523.25 Hz note peaks near lags 91.7 and
    // 183.5, and the first local peak within 5% of the best is the right one. The search starts at
    // minLag + 1 because r[lag - 1] must have been computed.
    while (lag < maxLag && !(r[lag] >= 0.95 * best && r[lag] >= r[lag - 1] && r[lag] >= r[lag + 1]))
        ++lag;
    const double a = r[lag - 1], b = r[lag], c = r[lag + 1];
    // Vertex of the parabola through the three points, as a shift from the middle one. For 0.8,
    // 1.0, 0.9 it is 0.5 * -0.1 / -0.3, about 0.17 frames towards the higher neighbour.
    const double offset = 0.5 * (a - c) / (a - 2.0 * b + c);
    return rate / (static_cast<double>(lag) + offset);
}

// Both ends are cut down to whole frames and the end is excluded. The caller must have rendered at
// least up to toSecond.
std::vector<float> slice(const std::vector<float>& x, double fromSecond, double toSecond, double rate)
{
    const auto from = static_cast<std::ptrdiff_t>(fromSecond * rate);
    const auto to = static_cast<std::ptrdiff_t>(toSecond * rate);
    return std::vector<float>(x.begin() + from, x.begin() + to);
}

// One note of a sample made at one rate, played at another.
struct RateCase {
    const char* label;
    std::uint32_t sampleRate;  // the sample file's own rate
    float hostRate;
    unsigned char note;
};

void PrintTo(const RateCase& c, std::ostream* os) { *os << c.label; }

// Two samples listed at note 69: a 440 Hz sine and a flat level, both two
// seconds long at their own rate.
class HostRateTest : public ::testing::TestWithParam<RateCase> {
protected:
    static constexpr double kSampleSeconds = 2.0;

    void SetUp() override
    {
        const RateCase& c = GetParam();
        const auto frames = static_cast<std::size_t>(kSampleSeconds * c.sampleRate);
        test::WaveSpec sine;
        sine.sampleRate = c.sampleRate;
        std::vector<std::int16_t> values(frames);
        const double radiansPerFrame = 2.0 * std::numbers::pi * 440.0 / c.sampleRate;
        for (std::size_t i = 0; i < frames; ++i) {
            // Computed from the index instead of by repeated adding, so rounding errors don't pile
            // up over the two seconds and shift the pitch.
            const double radians = radiansPerFrame * static_cast<double>(i);
            values[i] = static_cast<std::int16_t>(std::lround(16000.0 * std::sin(radians)));
        }
        sine.data = test::pcm16(values);
        // A constant level other than zero makes silence unmistakable: an output of exactly 0
        // means that the sample has ended or the voice is gone.
        test::WaveSpec flat = test::constantWave(1000, frames);
        flat.sampleRate = c.sampleRate;
        folder_.writeWave("sine.wav", sine);
        folder_.writeWave("flat.wav", flat);
        // The order of the lines gives the program numbers used below: 0 is the sine, 1 the flat
        // level.
        folder_.writeList("sine.wav,Sine,69\nflat.wav,Flat,69\n");
        plugin_ = test::makePlugin(folder_.path());
        plugin_->dispatch(vst::effSetSampleRate, 0, 0, nullptr, c.hostRate);
        plugin_->dispatch(vst::effMainsChanged, 0, 1, nullptr, 0.0f);
    }

    // Times the note's pitch takes the sample through faster than its own rate.
    double speed() const { return std::pow(2.0, (GetParam().note - 69) / 12.0); }

    // The note starts at frame 0 and gets no note-off, so the sample's own end is what can stop
    // it.
    std::vector<float> playFor(std::int32_t program, double seconds)
    {
        plugin_->dispatch(vst::effSetProgram, 0, program, nullptr, 0.0f);
        const auto frames = static_cast<std::int64_t>(seconds * GetParam().hostRate);
        return test::perform(*plugin_, {{0, kNoteOn, GetParam().note, 127}}, frames).left;
    }

    // Declared before the plug-in, so it is destroyed after it.
    test::TempFolder folder_;
    test::PluginPtr plugin_;
};

TEST_P(HostRateTest, NoteSoundsAtItsPitch)
{
    const double rate = GetParam().hostRate;
    // Half a second stays inside the sample: even the fastest case, an octave up, takes a full
    // second to run through it.
    const std::vector<float> out = playFor(0, 0.5);
    const double expected = noteFrequency(GetParam().note);
    const double measured = zeroCrossingFrequency(out, rate);
    RecordProperty("measuredHz", std::to_string(measured));
    EXPECT_NEAR(centsBetween(measured, expected), 0.0, 1.0) << measured << " Hz for " << expected << " Hz";
}

TEST_P(HostRateTest, SampleLastsItsOwnLengthInSeconds)
{
    const double rate = GetParam().hostRate;
    // The extra tenth of a second lets the sample's end fall inside the render. A root note at
    // 48000 Hz from a 44100 Hz file should sound for 96000 frames, although the file holds 88200.
    const std::vector<float> out = playFor(1, kSampleSeconds / speed() + 0.1);
    const auto sounding = std::count_if(out.begin(), out.end(), [](float v) { return v != 0.0f; });
    const double expected = kSampleSeconds / speed() * rate;
    EXPECT_NEAR(static_cast<double>(sounding), expected, 1.0);
}

TEST_P(HostRateTest, ReleaseLastsAsLongInSeconds)
{
    const double rate = GetParam().hostRate;
    plugin_->dispatch(vst::effSetProgram, 0, 1, nullptr, 0.0f);
    // Gets the voice sounding first, so that the note-off falls on frame 0 of the next render and
    // the index of the first zero there is the length of the release in frames.
    test::perform(*plugin_, {{0, kNoteOn, GetParam().note, 127}}, 64);
    const auto frames = static_cast<std::int64_t>(0.5 * rate);
    const std::vector<float> out = test::perform(*plugin_, {{0, kNoteOff, GetParam().note, 0}}, frames).left;
    const auto sounding = std::find(out.begin(), out.end(), 0.0f) - out.begin();
    // At 44100 Hz the level is multiplied by 1 - f / 110000 each frame
    // until it is below 1/1000.
    const double f = noteFrequency(GetParam().note);
    // Solves factor^n = 0.001 for n, then turns frames at 44100 Hz into seconds. For note 69 the
    // factor is 0.996 and n about 1723.5, or 0.039 s, which makes some 1876 frames at 48000 Hz.
    const double seconds = std::log(0.001) / std::log(1.0 - f / 110000.0) / 44100.0;
    EXPECT_NEAR(static_cast<double>(sounding), seconds * rate, 1.0);
    // Silence alone isn't enough: the voice must also be available for another note.
    EXPECT_TRUE(plugin_->voice(0).isFree());
}

// The cases cover steps below and above one sample frame per output frame. The root at 192000 Hz
// moves about 0.23 frames at a time; the 96000 Hz sample at note 72 and 44100 Hz moves 96000 /
// 44100 * 1.189, about 2.59.
INSTANTIATE_TEST_SUITE_P(
    Rates, HostRateTest,
    ::testing::Values(RateCase{"RootAt44100", 44100, 44100.0f, 69},
                      RateCase{"RootAt48000", 44100, 48000.0f, 69},
                      RateCase{"FifthBelowAt48000", 44100, 48000.0f, 62},
                      RateCase{"OctaveAboveAt96000", 44100, 96000.0f, 81},
                      RateCase{"RootAt22050", 44100, 22050.0f, 69},
                      RateCase{"RootAt192000", 44100, 192000.0f, 69},
                      RateCase{"SampleAt22050PlayedAt44100", 22050, 44100.0f, 69},
                      RateCase{"SampleAt48000PlayedAt48000", 48000, 48000.0f, 64},
                      RateCase{"SampleAt96000PlayedAt44100", 96000, 44100.0f, 72}),
    [](const ::testing::TestParamInfo<RateCase>& p) { return std::string(p.param.label); });

// A rate that is no rate, told after 48000 Hz or as the first.
struct BadRateCase {
    const char* label;
    // NaN compares false with everything, so a check such as rate <= 0 would let it by, and
    // positive infinity passes a check for being above zero. Each needs its own case.
    float rate;
};

void PrintTo(const BadRateCase& c, std::ostream* os) { *os << c.label; }

class BadHostRateTest : public ::testing::TestWithParam<BadRateCase> {
protected:
    void SetUp() override
    {
        // 5000 frames outlast both renders of framesReadIn882 at one sample frame per output
        // frame: 882 + 4000 = 4882.
        folder_.writeWave("flat.wav", test::constantWave(1000, 5000));
        folder_.writeList("flat.wav,Flat,69\n");
    }

    // Sample frames a root note reads in 882 frames of output.
    double framesReadIn882(SamplerPlugin& plugin)
    {
        test::perform(plugin, {{0, kNoteOn, 69, 127}}, 882);
        // Read while the note is still held, as the position moves on during the release.
        const double phase = plugin.voice(0).phase;
        // Releases the note and renders well past its fade, about 1724 frames at 44100 Hz.
        test::perform(plugin, {{0, kNoteOff, 69, 0}}, 4000);
        return phase;
    }

    test::TempFolder folder_;
};

TEST_P(BadHostRateTest, KeepsTheRateBefore)
{
    auto told = test::makePlugin(folder_.path());
    told->dispatch(vst::effSetSampleRate, 0, 0, nullptr, 48000.0f);
    told->dispatch(vst::effSetSampleRate, 0, 0, nullptr, GetParam().rate);
    EXPECT_EQ(told->sampleRate(), 48000.0f);
    // 882 steps of 0.91875 should reach 810.3375. That step has no exact binary form, so the sum
    // needs a tolerance; below, with a step of exactly 1, it can be compared for equality.
    EXPECT_NEAR(framesReadIn882(*told), 882.0 * 44100.0 / 48000.0, 1e-9);

    auto fresh = test::makePlugin(folder_.path());
    fresh->dispatch(vst::effSetSampleRate, 0, 0, nullptr, GetParam().rate);
    EXPECT_EQ(fresh->sampleRate(), 44100.0f);
    EXPECT_EQ(framesReadIn882(*fresh), 882.0);
}

INSTANTIATE_TEST_SUITE_P(
    NoRate, BadHostRateTest,
    ::testing::Values(BadRateCase{"Zero", 0.0f}, BadRateCase{"Negative", -48000.0f},
                      BadRateCase{"NaN", std::numeric_limits<float>::quiet_NaN()},
                      BadRateCase{"Infinity", std::numeric_limits<float>::infinity()},
                      BadRateCase{"MinusInfinity", -std::numeric_limits<float>::infinity()}),
    [](const ::testing::TestParamInfo<BadRateCase>& p) { return std::string(p.param.label); });

// The shipped soft flute holds its pitch, free of vibrato, from 0.13 s to
// 0.29 s of its sample; samples.txt lists it at note 72.
struct FluteCase {
    const char* label;
    float hostRate;
    unsigned char note;
};

void PrintTo(const FluteCase& c, std::ostream* os) { *os << c.label; }

class ShippedFluteTest : public ::testing::TestWithParam<FluteCase> {};

TEST_P(ShippedFluteTest, SoundsAtTheNotesPitch)
{
    const FluteCase& c = GetParam();
    auto plugin = test::makePlugin(SHIPPED_SAMPLE_FOLDER);
    // The steady stretch and the root note belong to this one sample, so a changed sample list
    // must stop the test here.
    ASSERT_EQ(plugin->samples().sample(1).name(), "Soft Flute");
    ASSERT_DOUBLE_EQ(plugin->samples().sample(1).rootFrequency(), noteFrequency(72));
    plugin->dispatch(vst::effSetSampleRate, 0, 0, nullptr, c.hostRate);
    plugin->dispatch(vst::effSetProgram, 0, 1, nullptr, 0.0f);
    // The steady stretch is given in the sample's time and shrinks or grows with the note. At note
    // 60 the speed is 0.5, so 0.13 to 0.29 s is heard from 0.26 to 0.58 s.
    const double speed = std::pow(2.0, (c.note - 72) / 12.0);
    const auto frames = static_cast<std::int64_t>(0.3 / speed * c.hostRate);
    const test::StereoRender out = test::perform(*plugin, {{0, kNoteOn, c.note, 100}}, frames);
    const std::vector<float> steady = slice(out.left, 0.13 / speed, 0.29 / speed, c.hostRate);
    // Overtones in an instrument's sound can add zero crossings within a period, so the pitch is
    // taken from autocorrelation here.
    const double measured = autocorrelationFrequency(steady, c.hostRate);
    const double expected = noteFrequency(c.note);
    RecordProperty("measuredHz", std::to_string(measured));
    // The tolerance is wider than the 1 cent allowed for the computed sine, as this is an
    // instrument's sample and not an exact 440 Hz tone.
    EXPECT_NEAR(centsBetween(measured, expected), 0.0, 3.0) << measured << " Hz for " << expected << " Hz";
}

INSTANTIATE_TEST_SUITE_P(
    Notes, ShippedFluteTest,
    ::testing::Values(FluteCase{"RootAt44100", 44100.0f, 72}, FluteCase{"RootAt48000", 48000.0f, 72},
                      FluteCase{"OctaveBelowAt48000", 48000.0f, 60}, FluteCase{"ThirdAboveAt48000", 48000.0f, 76},
                      FluteCase{"RootAt96000", 96000.0f, 72}),
    [](const ::testing::TestParamInfo<FluteCase>& p) { return std::string(p.param.label); });

}  // namespace
}  // namespace sorbilan
