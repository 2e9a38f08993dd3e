/*
 * Tests the streaming path piece by piece, from ring arithmetic to finished samples. RingPosition
 * turns the device's running count into a buffer and an offset; a pass of OutputStream measures
 * the distance from its write position to a target ahead of the device, lets OscillatorEngine mix
 * its voices, and convertToPcm scales and limits the result into the ring. No render thread runs
 * here: tests call renderPass themselves and move a virtual device by hand. The second half
 * compares voice and conversion bit for bit with plain reference code, then feeds them infinities
 * and values that are not numbers.
 */
#include "audio/OscillatorEngine.h"
#include "audio/OutputStream.h"
#include "audio/RenderPass.h"
#include "audio/RingPosition.h"
#include "audio/VirtualWaveOutBackend.h"
#include "AudioTestSupport.h"
#include "RecordingPrompts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace tavimbo {
namespace {

// Samples in one ring buffer: 32768 bytes of 16-bit samples. Four buffers make a lap of 65536.
constexpr int kSpb = 16384;

// Two absolute sample positions, as the device counts them, and the distance expected between
// them.
struct DistanceCase {
    const char* name;
    unsigned from;
    unsigned to;
    int expected;
};

class DistanceTest : public ::testing::TestWithParam<DistanceCase> {};

// The distance is worked out from buffer and offset, not from the absolute counts. A result below
// 0 arises when the target lies earlier in the same buffer; in other buffers it is taken to lie
// ahead.
TEST_P(DistanceTest, WalksForwardThroughTheRing)
{
    const DistanceCase& c = GetParam();
    RingPosition from(32768, 4, &kStreamFormat);
    RingPosition to(32768, 4, &kStreamFormat);
    from.set(c.from);
    to.set(c.to);
    EXPECT_EQ(from.distanceTo(to), c.expected);
}

// Across the wrap, 3 * 16384 + 16000 is offset 16000 of buffer 3 and 4 * 16384 + 100 is offset 100
// of buffer 0, so the way is 384 to the end of the buffer plus 100, or 484.
INSTANTIATE_TEST_SUITE_P(
    Cases, DistanceTest,
    ::testing::Values(DistanceCase{"SameBuffer", 100, 500, 400},
                      DistanceCase{"SameBufferBehindIsNegative", 500, 100, -400},
                      DistanceCase{"NextBuffer", 16000, kSpb + 100, 484},
                      DistanceCase{"TwoBuffersAhead", 10, 2 * kSpb + 20, 2 * kSpb + 10},
                      DistanceCase{"WrapsFromTheLastBufferToBufferZero", 3 * kSpb + 16000, 4 * kSpb + 100, 484},
                      DistanceCase{"ThreeBuffersAheadAcrossTheWrap", 3 * kSpb, 6 * kSpb + 5, 3 * kSpb + 5},
                      // a whole lap later lands in the same buffer again
                      DistanceCase{"ALapAheadLooksLikeTheSameBuffer", 200, 4 * kSpb + 300, 100}),
    test::CaseName());

TEST(RingPositionTest, SetSplitsIntoBufferAndOffset)
{
    RingPosition p(32768, 4, &kStreamFormat);
    EXPECT_EQ(p.buffer(), 0u);
    EXPECT_EQ(p.offset(), 0u);
    // 70000 is one lap of 65536 plus 4464, so it lies in buffer 0 again while the absolute count
    // is kept.
    p.set(70000);
    EXPECT_EQ(p.buffer(), 0u);
    EXPECT_EQ(p.offset(), 70000u - 4 * kSpb);
    EXPECT_EQ(p.absolute(), 70000u);
    // The largest 32-bit count falls on the last sample of the last buffer, because 65536 divides
    // 2^32. When the device's counter overflows to 0, the ring position therefore moves on to
    // buffer 0 without a jump.
    p.set(0xFFFFFFFFu);
    EXPECT_EQ(p.buffer(), 3u);
    EXPECT_EQ(p.offset(), 16383u);
    RingPosition q(32768, 4, &kStreamFormat);
    q.assign(p);
    EXPECT_EQ(q.distanceTo(p), 0);
    EXPECT_EQ(q.absolute(), 0xFFFFFFFFu);
}

// The render-ahead is lead plus period: (80 + 10) * 44.1 = 3969 and (50 + 10) * 44.1 = 2646. The
// pass limit stays at 882 for both, so it does not depend on the lead.
TEST(StreamSettingsTest, RenderAheadAndPassLengthFromLeadAndPeriod)
{
    const StreamSettings sine = StreamSettings::make(32768, 4, 80, 10, 44100);
    EXPECT_EQ(sine.renderAhead, 3969);
    EXPECT_EQ(sine.maxPass, 882);
    const StreamSettings plugin = StreamSettings::make(32768, 4, 50, 10, 44100);
    EXPECT_EQ(plugin.renderAhead, 2646);
    EXPECT_EQ(plugin.maxPass, 882);
}

struct ConversionCase {
    const char* name;
    float mix;
    double gain;
    std::int16_t expected;
};

class ConversionTest : public ::testing::TestWithParam<ConversionCase> {};

// One sample goes through the conversion. The buffer gets the gained value before limiting, so a
// mix of 1.5 stays 1.5 there although its sample is 32767.
TEST_P(ConversionTest, LimitsAndTruncates)
{
    float mix = GetParam().mix;
    std::int16_t pcm = 0;
    convertToPcm(&mix, GetParam().gain, &pcm, 1);
    EXPECT_EQ(pcm, GetParam().expected);
    EXPECT_FLOAT_EQ(mix, static_cast<float>(GetParam().mix * GetParam().gain)) << "the gained mix is stored back";
}

// The scale is 32767 on both sides, so -32768 is not reached. Fractions are cut towards zero:
// 0.99999 * 32767 = 32766.67 gives 32766, and 0.5 * 32767 = 16383.5 gives 16383.
INSTANTIATE_TEST_SUITE_P(Cases, ConversionTest,
                         ::testing::Values(ConversionCase{"FullScale", 1.0f, 1.0, 32767},
                                           ConversionCase{"NegativeFullScaleIsNotMinus32768", -1.0f, 1.0, -32767},
                                           ConversionCase{"JustBelowFullScale", 0.99999f, 1.0, 32766},
                                           ConversionCase{"JustAboveNegativeFullScale", -0.99999f, 1.0, -32766},
                                           ConversionCase{"LimitedAbove", 1.5f, 1.0, 32767},
                                           ConversionCase{"LimitedBelow", -3.0f, 1.0, -32767},
                                           ConversionCase{"HalfGain", 1.0f, 0.5, 16383},
                                           ConversionCase{"Silence", 0.0f, 0.5, 0}),
                         test::CaseName());

struct FadeCase {
    double hz;
    int length;
};

class FadeLengthTest : public ::testing::TestWithParam<FadeCase> {};

// Low notes fade in longer. The rate is chosen so that the envelope starts at exp(-13.8155), about
// one millionth or -120 dB, whatever the length.
TEST_P(FadeLengthTest, TwentyMillisecondsPerOctaveBelow20kHzPlusTwenty)
{
    OscillatorVoice v(44100);
    v.setFrequency(GetParam().hz);
    v.trigger();
    EXPECT_EQ(v.fadeLength(), GetParam().length);
    EXPECT_DOUBLE_EQ(v.fadeRate(), 13.815510558 / GetParam().length);
    EXPECT_TRUE(v.isFading());
    EXPECT_EQ(v.phase(), 0.0);
}

// 1760 Hz is 3.506 octaves below 20 kHz, and 4.506 * 882 = 3974.6 is cut to 3974. At 20 kHz just
// the added 882 remain. 0 Hz has no octave distance, so it gets a fixed 44100.
INSTANTIATE_TEST_SUITE_P(Cases, FadeLengthTest,
                         ::testing::Values(FadeCase{110.0, 7502}, FadeCase{1760.0, 3974}, FadeCase{20000.0, 882},
                                           FadeCase{0.0, 44100}),
                         [](const ::testing::TestParamInfo<FadeCase>& caseInfo) {
                             return "Hz" + std::to_string(static_cast<int>(caseInfo.param.hz));
                         });

TEST(OscillatorVoiceTest, FadeRisesFrom120DbDownAndEndsOnItsLastSample)
{
    OscillatorVoice v(44100);
    v.setFrequency(1760.0);
    v.setAmplitude(1.0);
    v.trigger();
    const int length = v.fadeLength();
    std::vector<float> mix(static_cast<std::size_t>(length) + 100, 0.0f);
    // Rendering in pieces of 441 makes the fade continue over several passes, so the voice has to
    // remember how far it has come.
    for (int done = 0; done < static_cast<int>(mix.size()); done += 441)
        v.render(mix.data() + done, std::min(441, static_cast<int>(mix.size()) - done));
    const double increment = 2.0 * M_PI * 1760.0 / 44100.0;
    // Dividing by the bare sine leaves the envelope. This works at samples where the sine is not
    // close to 0, which limits the choice of the points below.
    const auto envelope = [&](int i) { return mix[static_cast<std::size_t>(i)] / std::sin(i * increment); };
    // Half of 3974 samples is half of the exponent: exp(-6.908) is 0.001.
    EXPECT_NEAR(envelope(length / 2), 1e-3, 1e-5) << "-60 dB half way";
    // The last sample of the fade is one step short of full level, exp(-13.8155 / 3974) = 0.9965;
    // the sample after it is the first without an envelope.
    EXPECT_NEAR(envelope(length - 1), std::exp(-v.fadeRate()), 1e-4);
    EXPECT_NEAR(envelope(length + 3), 1.0, 1e-4);
    EXPECT_FALSE(v.isFading());
}

// One pass of 882 samples must equal two of 441. The comparison allows for rounding, because the
// split voice reduces its phase to one turn in between.
TEST(OscillatorVoiceTest, PhaseRunsOnAcrossPassesAndStaysInOneTurn)
{
    OscillatorVoice whole(44100);
    OscillatorVoice split(44100);
    for (OscillatorVoice* v : {&whole, &split}) {
        v->setFrequency(441.0);
        v->setAmplitude(0.8);
    }
    std::vector<float> a(882, 0.0f);
    std::vector<float> b(882, 0.0f);
    whole.render(a.data(), 882);
    split.render(b.data(), 441);
    split.render(b.data() + 441, 441);
    for (std::size_t i = 0; i < a.size(); ++i)
        ASSERT_NEAR(a[i], b[i], 1e-5) << i;
    EXPECT_GE(split.phase(), 0.0);
    EXPECT_LT(split.phase(), 2.0 * M_PI);
    // At 441 Hz a turn takes 100 samples, so sample 25 lies exactly on the crest and shows the
    // full amplitude.
    EXPECT_NEAR(*std::max_element(a.begin(), a.end()), 0.8, 1e-4);
}

TEST(OscillatorVoiceTest, ZeroFrequencyHoldsItsPhase)
{
    OscillatorVoice v(44100);
    v.setAmplitude(1.0);
    v.trigger();  // at 0 Hz: phase 0, a fade of 44100 samples
    std::vector<float> mix(441, 0.0f);
    v.render(mix.data(), 441);
    // At phase 0 the held value is sin(0) = 0, so the voice is silent regardless of the fade.
    EXPECT_TRUE(std::all_of(mix.begin(), mix.end(), [](float x) { return x == 0.0f; }));

    // Stopped somewhere in its turn, the voice outputs the constant sin(phase).
    OscillatorVoice held(44100);
    held.setFrequency(1000.0);
    held.setAmplitude(0.5);
    std::vector<float> scratch(100, 0.0f);
    // 100 samples at 1000 Hz are 2.268 turns, which leaves a phase of about 1.68 rad. The voice
    // then holds roughly 0.994 * 0.5 = 0.497.
    held.render(scratch.data(), 100);
    const double phase = held.phase();
    held.setFrequency(0.0);
    std::vector<float> out(50, 0.0f);
    held.render(out.data(), 50);
    // Exact equality is right here: adding an increment of 0 and reducing a phase that is already
    // below one turn change no bit.
    EXPECT_EQ(held.phase(), phase);
    for (float x : out)
        EXPECT_FLOAT_EQ(x, static_cast<float>(std::sin(phase) * 0.5));
}

// Sine voices on a stream with the synthesizer's settings and a virtual
// device, driven pass by pass without its thread.
class EngineTest : public ::testing::Test {
protected:
    EngineTest()
    {
        // 441 Hz repeats every 100 samples, so any stretch of 441 or more that was rendered at
        // full level contains samples other than 0.
        voices.addVoice();
        voices.setVoiceFrequency(0, 441.0);
        voices.setVoiceAmplitude(0, 1.0);
    }

    static StreamOptions sineOptions()
    {
        StreamOptions o;
        o.leadMs = 80;
        o.periodMs = 10;
        return o;
    }

    void openDevice()
    {
        ASSERT_TRUE(engine.device().open(&notices));
        ASSERT_TRUE(engine.device().queueAll());
        engine.device().restart();
    }

    // Finds the sample the device plays at an absolute position: the division picks the buffer,
    // modulo 4 folds the laps, and the remainder is the offset. Position 70000 is sample 4464 of
    // buffer 0.
    std::int16_t sampleAt(unsigned absolute)
    {
        const auto* data = reinterpret_cast<const std::int16_t*>(engine.device().pool().data(
            static_cast<int>((absolute / kSpb) % 4)));
        return data[absolute % kSpb];
    }

    // Whether every ring sample in [from, to) is silent.
    bool silent(unsigned from, unsigned to)
    {
        for (unsigned i = from; i < to; ++i)
            if (sampleAt(i) != 0)
                return false;
        return true;
    }

    test::MessageRecorder messages;
    VirtualWaveOutScope scope;
    test::NoticeLog notices;
    OscillatorEngine voices;
    // Declared last on purpose. Members are built in this order, and the stream needs the notice
    // log, the voices and the virtual backend to exist; it is also the first to be destroyed.
    OutputStream engine{&notices, sineOptions(), voices};
};

// Each pass aims 3969 samples ahead of the device, writes at most 882 of the way there and then
// sets the write position to the target, even when it wrote less than the full distance.
TEST_F(EngineTest, PassesFillUpToTheTargetAtMost882AtATime)
{
    openDevice();
    auto device = scope.last();

    // From a silent ring at position 0: 882 samples, then the jump to the target.
    EXPECT_EQ(engine.renderPass(), 882);
    EXPECT_EQ(engine.writePosition().absolute(), 3969u);
    EXPECT_FALSE(silent(0, 882));
    EXPECT_TRUE(silent(882, 3969 + 10));

    device->advance(441);
    // The device stands at 441, so the target is 441 + 3969 = 4410 and the distance from 3969 is
    // 441, below the limit.
    EXPECT_EQ(engine.renderPass(), 441);
    EXPECT_FALSE(silent(3969, 4410));
    EXPECT_TRUE(silent(4410, 4500));

    // Held up for a whole buffer: 882 samples, and the rest stays as it was.
    device->advance(16384);
    EXPECT_EQ(engine.renderPass(), 882);
    // The device stands at 441 + 16384 = 16825, which puts the target at 20794 in buffer 1. Of the
    // 16384 samples missing, 882 are written from 4410 on.
    EXPECT_EQ(engine.writePosition().absolute(), 16825u + 3969u);
    EXPECT_EQ(engine.writePosition().buffer(), 1u);
    EXPECT_FALSE(silent(4410, 4410 + 882));
    EXPECT_TRUE(silent(4410 + 882, 4410 + 1000));
}

// A reopened device counts from 0 while the stream still remembers its old write position. The
// negative distance must lead to an empty pass that pulls the write position back, so that the
// next pass is normal again.
TEST_F(EngineTest, TargetBehindTheWritePositionRendersNothing)
{
    openDevice();
    auto device = scope.last();
    device->advance(5000);
    engine.renderPass();  // write position now at 8969
    engine.device().reset();
    engine.device().close();
    openDevice();  // the position counts from 0 again, the ring is silent

    // The new target is 3969 and the old write position 8969, both in buffer 0, so the distance is
    // -5000.
    EXPECT_EQ(engine.renderPass(), 0);
    EXPECT_EQ(engine.writePosition().absolute(), 3969u);
    EXPECT_TRUE(silent(0, 4 * kSpb));
}

// Tries a negative number, the first one past the end and higher ones. The single voice must keep
// its values.
TEST_F(EngineTest, VoiceNumbersOutsideTheListAreIgnored)
{
    voices.setVoiceFrequency(5, 100.0);
    voices.setVoiceAmplitude(-1, 1.0);
    voices.trigger(1);
    voices.removeVoice(3);
    EXPECT_EQ(voices.voiceCount(), 1);
    EXPECT_EQ(voices.voice(1), nullptr);
    EXPECT_EQ(voices.voice(0)->frequency(), 441.0);
}

}  // namespace
}  // namespace tavimbo

namespace tavimbo {
namespace {

// The sine voice and the 16-bit conversion written plainly, without any
// guard against values that are not finite. For finite input the program's
// code must agree with them bit for bit.
struct PlainVoice {
    static constexpr double kTwoPi = 2.0 * M_PI;
    int sampleRate;
    double frequency = 0.0, amplitude = 0.0, phase = 0.0;
    int fadeLength, elapsed = 0;
    double fadeRate;
    bool fading = false;

    // fadeRate divides by fadeLength, which works because members are initialized in the order of
    // their declaration and fadeLength comes first.
    explicit PlainVoice(int rate)
        : sampleRate(rate), fadeLength(static_cast<int>(0.02 * rate)), fadeRate(13.815510558 / fadeLength)
    {
    }
    void trigger()
    {
        // Zero is taken out first, as the division would give infinity. A negative frequency has
        // no logarithm, so callers must not trigger with one. From 40 kHz up the length is 0 or
        // less, and render then ends the fade at its first sample.
        fadeLength = frequency == 0.0 ? 44100
                                      : static_cast<int>((std::log2(20000.0 / frequency) + 1.0) * sampleRate * 0.02);
        fadeRate = 13.815510558 / fadeLength;
        elapsed = 0;
        phase = 0.0;
        fading = true;
    }
    void render(float* mix, int n)
    {
        // The increment is two pi divided by the samples per turn. Regrouping this expression
        // could change its last bit and break the comparison with the program's code.
        const double increment = frequency == 0.0 ? 0.0 : kTwoPi / (sampleRate / frequency);
        // Time is summed up step by step instead of computed as i * increment, because the two
        // round differently.
        double t = 0.0;
        for (int i = 0; i < n; ++i) {
            double v = std::sin(phase + t) * amplitude;
            if (fading) {
                const int h = elapsed + i;
                // The envelope is exp of a negative number that reaches 0 at fadeLength. The first
                // sample at or past that point is left at full level and ends the fade.
                if (h < fadeLength)
                    v *= std::exp((h - fadeLength) * fadeRate);
                else
                    fading = false;
            }
            // Samples are added to what the buffer already holds, so voices can be mixed one after
            // another.
            mix[i] += static_cast<float>(v);
            t += increment;
        }
        // Reducing to one turn after the pass keeps the phase small over long runs. fmod keeps the
        // sign, so a negative frequency leaves a negative phase.
        phase = std::fmod(phase + t, kTwoPi);
        if (fading)
            elapsed += n;
    }
};

float plainConvert(float* mix, double gain, std::int16_t* pcm, int n)
{
    float peak = 0.0f;
    for (int i = 0; i < n; ++i) {
        float x = static_cast<float>(gain * mix[i]);
        mix[i] = x;
        if (std::fabs(x) > peak)
            peak = std::fabs(x);
        if (x > 1.0f)
            x = 1.0f;
        if (x < -1.0f)
            x = -1.0f;
        pcm[i] = static_cast<std::int16_t>(x * 32767.0f);
    }
    return peak;
}

// Stricter than comparing values: it tells 0.0 from -0.0 and does not fail on identical NaN
// patterns. The sizes are compared first, so memcmp stays inside both vectors.
template <typename T>
bool sameBits(const std::vector<T>& a, const std::vector<T>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

// Drives both versions with the same random frequencies, amplitudes, triggers and pass lengths.
// Voices live for 40 passes, so a difference in the carried phase or fade would show in later
// passes too.
TEST(FiniteInputTest, VoiceAndConversionMatchThePlainCodeBitForBit)
{
    // A fixed seed repeats the same sequence on each run, so the run and pass numbers in a failure
    // message can be found again.
    std::mt19937_64 random(20240611);
    // Log-uniform magnitudes from 10^lo to 10^hi, either sign when asked.
    auto magnitude = [&](double lo, double hi, bool signed_) {
        const double v = std::pow(10.0, std::uniform_real_distribution<double>(lo, hi)(random));
        // The condition is signed_ and the random bit together; for an unsigned request no second
        // number is drawn.
        return signed_ && (random() & 1) ? -v : v;
    };
    auto frequency = [&]() -> double {
        switch (random() % 8) {
        case 0: return 0.0;
        case 1: return magnitude(-6, 12, true);  // far outside the instrument's range, still finite
        case 2: return std::uniform_real_distribution<double>(220.0, 1865.0)(random);  // the instrument's range
        default: return std::uniform_real_distribution<double>(20.0, 20000.0)(random);
        }
    };
    auto amplitude = [&]() -> double {
        switch (random() % 6) {
        case 0: return 0.0;
        case 1: return magnitude(-30, 30, true);
        default: return std::uniform_real_distribution<double>(-1.5, 1.5)(random);
        }
    };
    std::int64_t samples = 0;
    for (int run = 0; run < 200; ++run) {
        OscillatorVoice voice(44100);
        PlainVoice plain(44100);
        for (int pass = 0; pass < 40; ++pass) {
            if (pass == 0 || random() % 5 == 0) {
                const double f = frequency();
                voice.setFrequency(f);
                plain.frequency = f;
            }
            if (pass == 0 || random() % 4 == 0) {
                const double a = amplitude();
                voice.setAmplitude(a);
                plain.amplitude = a;
            }
            // Negative frequencies are rendered but not triggered, since the fade length needs
            // their logarithm.
            if (random() % 10 == 0 && plain.frequency >= 0.0) {
                voice.trigger();
                plain.trigger();
                ASSERT_EQ(voice.fadeLength(), plain.fadeLength) << run << " " << pass;
            }
            const int n = 1 + static_cast<int>(random() % 882);
            std::vector<float> mix(static_cast<std::size_t>(n)), plainMix;
            // The buffers start with noise instead of zeros, so code that overwrote the mix
            // instead of adding to it would be caught.
            for (float& x : mix)
                x = static_cast<float>(std::uniform_real_distribution<double>(-0.5, 0.5)(random));
            plainMix = mix;
            voice.render(mix.data(), n);
            plain.render(plainMix.data(), n);
            ASSERT_TRUE(sameBits(mix, plainMix)) << "run " << run << " pass " << pass;
            const double phase = voice.phase();
            // The phase is compared as bits as well: a difference too small to alter this pass
            // would grow in the following ones.
            ASSERT_EQ(std::memcmp(&plain.phase, &phase, sizeof phase), 0) << "run " << run << " pass " << pass;

            const double gain = random() % 3 == 0 ? magnitude(-3, 3, false) : 0.5;
            std::vector<std::int16_t> pcm(mix.size()), plainPcm(mix.size());
            const float peak = convertToPcm(mix.data(), gain, pcm.data(), n);
            const float plainPeak = plainConvert(plainMix.data(), gain, plainPcm.data(), n);
            ASSERT_TRUE(sameBits(pcm, plainPcm)) << "run " << run << " pass " << pass;
            ASSERT_TRUE(sameBits(mix, plainMix));
            ASSERT_EQ(std::memcmp(&peak, &plainPeak, sizeof peak), 0);
            samples += n;
        }
    }
    // Guards against a loop that tests next to nothing. 8000 passes of 441.5 samples on average
    // make about 3.5 million.
    EXPECT_GT(samples, 1'000'000);

    // The conversion alone across every float magnitude: tiny, ordinary,
    // limited and the largest finite ones.
    std::vector<float> mix(1 << 20);
    // The upper end, 10^38.5 or about 3.16e38, is just below the largest float of 3.40e38, and the
    // lower end reaches the smallest subnormal values.
    for (float& x : mix)
        x = static_cast<float>(magnitude(-45, 38.5, true));
    for (const double gain : {1.0, 0.5, 3.0, 1e-3}) {
        // Fresh copies for each gain, because the conversion writes the gained values back. With
        // gain 3 the largest inputs leave the float range, and both versions must still agree.
        std::vector<float> a = mix, b = mix;
        std::vector<std::int16_t> pcm(mix.size()), plainPcm(mix.size());
        const int n = static_cast<int>(mix.size());
        const float peak = convertToPcm(a.data(), gain, pcm.data(), n);
        const float plainPeak = plainConvert(b.data(), gain, plainPcm.data(), n);
        EXPECT_TRUE(sameBits(pcm, plainPcm)) << gain;
        EXPECT_TRUE(sameBits(a, b)) << gain;
        EXPECT_EQ(std::memcmp(&peak, &plainPeak, sizeof peak), 0) << gain;
    }
}

struct NonFiniteVoiceCase {
    const char* name;
    double frequency;
    double amplitude;
    bool trigger;     // the bad values arrive with a trigger, while the fade-in runs
    bool wholePass;   // nothing of the pass is heard (else: the samples before the overflow)
};

class NonFiniteVoiceTest : public ::testing::TestWithParam<NonFiniteVoiceCase> {};

// Bad values are given to a voice that was already sounding. They must not reach the shared mix,
// where they would spoil the other voices, nor remain in the phase, where they would silence all
// later passes.
TEST_P(NonFiniteVoiceTest, ThePassIsSilentAndTheNextGoodValuesSoundAtOnce)
{
    OscillatorVoice voice(44100);
    voice.setFrequency(441.0);
    voice.setAmplitude(0.5);
    std::vector<float> mix(300, 0.0f);
    voice.render(mix.data(), 300);
    // Makes sure that the phase of 0 found after the bad pass is the result of a reset and not
    // left over from before.
    ASSERT_NE(voice.phase(), 0.0);

    voice.setFrequency(GetParam().frequency);
    voice.setAmplitude(GetParam().amplitude);
    if (GetParam().trigger)
        voice.trigger();
    // The largest double as frequency adds 2 pi / 44100 of itself per sample, so the phase
    // overflows after about 7019 samples, inside the 8192. The fill of 0.25 makes any sample that
    // was added to visible.
    std::vector<float> bad(8192, 0.25f);  // long enough for the largest frequency to overflow the phase
    voice.render(bad.data(), static_cast<int>(bad.size()));
    EXPECT_TRUE(std::all_of(bad.begin(), bad.end(), [](float x) { return std::isfinite(x); }));
    if (GetParam().wholePass)
        EXPECT_TRUE(std::all_of(bad.begin(), bad.end(), [](float x) { return x == 0.25f; })) << "nothing added";
    else
        EXPECT_EQ(bad.back(), 0.25f) << "nothing added from the overflow on";
    EXPECT_EQ(voice.phase(), 0.0);

    // Back to good values: the voice sounds at once, as one that starts its
    // turn now (after a trigger, its fade went on through the silent pass).
    voice.setFrequency(441.0);
    voice.setAmplitude(0.5);
    std::vector<float> after(441, 0.0f);
    voice.render(after.data(), 441);
    EXPECT_TRUE(std::all_of(after.begin(), after.end(), [](float x) { return std::isfinite(x); }));
    EXPECT_GT(*std::max_element(after.begin(), after.end()), 0.1f);
    EXPECT_TRUE(std::isfinite(voice.phase()));
    // A triggered voice has part of a fade behind it, so it cannot match a fresh voice that was
    // never triggered.
    if (GetParam().trigger)
        return;
    OscillatorVoice fresh(44100);
    fresh.setFrequency(441.0);
    fresh.setAmplitude(0.5);
    std::vector<float> expected(441, 0.0f);
    fresh.render(expected.data(), 441);
    // Both voices start from phase 0 with the same values, so the recovery must be exact to the
    // bit.
    EXPECT_TRUE(sameBits(after, expected));
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The overflow case alone has wholePass false: its early samples are finite and are heard, and the
// mix is left untouched from the overflow on. The other values are bad from the first sample.
INSTANTIATE_TEST_SUITE_P(
    Values, NonFiniteVoiceTest,
    ::testing::Values(NonFiniteVoiceCase{"FrequencyNotANumber", kNaN, 0.5, false, true},
                      NonFiniteVoiceCase{"FrequencyInfinite", kInfinity, 0.5, false, true},
                      NonFiniteVoiceCase{"FrequencyMinusInfinite", -kInfinity, 0.5, false, true},
                      NonFiniteVoiceCase{"FrequencySoHighThePhaseOverflows", std::numeric_limits<double>::max(),
                                         0.5, false, false},
                      NonFiniteVoiceCase{"AmplitudeNotANumber", 441.0, kNaN, false, true},
                      NonFiniteVoiceCase{"AmplitudeInfinite", 441.0, kInfinity, false, true},
                      NonFiniteVoiceCase{"FrequencyNotANumberAtATrigger", kNaN, 0.5, true, true},
                      NonFiniteVoiceCase{"FrequencyInfiniteAtATrigger", kInfinity, 0.5, true, true}),
    test::CaseName());

struct NonFiniteConversionCase {
    const char* name;
    float mix;
    double gain;
    std::int16_t expected;
    float peak;  // of this sample and a neighbour of 0.25 * gain
};

class NonFiniteConversionTest : public ::testing::TestWithParam<NonFiniteConversionCase> {};

// Each bad sample is followed by an ordinary one of 0.25, which shows that neither the following
// sample nor the peak is spoiled by it.
TEST_P(NonFiniteConversionTest, SaturatesAndGivesSilenceForNotANumber)
{
    float mix[2] = {GetParam().mix, 0.25f};
    // Starting at 1 proves that the silence for a value that is not a number is really written.
    std::int16_t pcm[2] = {1, 1};
    // A value that is not a number is left out of the peak, so the neighbour's 0.25 is returned;
    // an infinite one counts and makes the peak infinite.
    EXPECT_EQ(convertToPcm(mix, GetParam().gain, pcm, 2), GetParam().peak);
    EXPECT_EQ(pcm[0], GetParam().expected);
    EXPECT_EQ(pcm[1], static_cast<std::int16_t>(static_cast<float>(0.25 * GetParam().gain) * 32767.0f));
}

constexpr float kFloatInfinity = std::numeric_limits<float>::infinity();

// Twice the largest float no longer fits a float and becomes infinite, so it saturates at 32767.
// Infinity times a gain of 0 is not a number, which gives silence, and the neighbour's 0.25 * 0
// leaves a peak of 0.
INSTANTIATE_TEST_SUITE_P(
    Values, NonFiniteConversionTest,
    ::testing::Values(
        NonFiniteConversionCase{"NotANumber", std::numeric_limits<float>::quiet_NaN(), 1.0, 0, 0.25f},
        NonFiniteConversionCase{"Infinite", kFloatInfinity, 1.0, 32767, kFloatInfinity},
        NonFiniteConversionCase{"MinusInfinite", -kFloatInfinity, 1.0, -32767, kFloatInfinity},
        NonFiniteConversionCase{"LargestFloatTimesTwo", std::numeric_limits<float>::max(), 2.0, 32767, kFloatInfinity},
        NonFiniteConversionCase{"InfiniteTimesZeroGain", kFloatInfinity, 0.0, 0, 0.0f}),
    test::CaseName());

}  // namespace
}  // namespace tavimbo
