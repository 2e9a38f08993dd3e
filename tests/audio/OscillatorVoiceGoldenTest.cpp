// The sine voices against the loop they replaced, which called std::sin for
// one sample after another: over long random sessions the float mix, and so
// the 16-bit output, must be the same, sample for sample, with every sine
// kernel this machine runs (the one the program picks among them). The
// vector sines differ from std::sin in the last bit of about half their
// values; only about one sample in 10^9 would become another float, and the
// voice takes std::sin for those, which a fixture of such samples checks.

#include "audio/OscillatorVoice.h"
#include "audio/RenderPass.h"
#include "audio/SineSynth.h"
#include "audio/VectorSine.h"
#include "model/InstrumentModel.h"
#include "model/Truncate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace tavimbo {
namespace {

// The voice as it was, std::sin one sample at a time: the reference.
struct ReferenceVoice {
    static constexpr double kTwoPi = 2.0 * std::numbers::pi;
    static constexpr double kFadeDepth = 13.815510558;

    int sampleRate;
    double frequency = 0.0;
    double amplitude = 0.0;
    double phase = 0.0;
    int fadeLength;
    double fadeRate;
    int elapsed = 0;
    bool fading = false;

    explicit ReferenceVoice(int rate)
        : sampleRate(rate), fadeLength(static_cast<int>(0.02 * rate)), fadeRate(kFadeDepth / fadeLength)
    {
    }

    void trigger()
    {
        if (frequency == 0.0)
            fadeLength = 44100;
        else
            fadeLength = truncToInt32((std::log2(20000.0 / frequency) + 1.0) * sampleRate * 0.02);
        fadeRate = kFadeDepth / fadeLength;
        elapsed = 0;
        phase = 0.0;
        fading = true;
    }

    void render(float* mix, int n)
    {
        const double f = frequency;
        const double increment = f == 0.0 ? 0.0 : kTwoPi / (sampleRate / f);
        bool broken = !std::isfinite(increment);
        double t = 0.0;
        for (int i = 0; !broken && i < n; ++i) {
            double v = std::sin(phase + t) * amplitude;
            if (fading) {
                const int h = elapsed + i;
                if (h < fadeLength)
                    v *= std::exp((h - fadeLength) * fadeRate);
                else
                    fading = false;
            }
            if (!std::isfinite(v)) {
                broken = true;
                break;
            }
            mix[i] += static_cast<float>(v);
            t += increment;
        }
        const double end = phase + t;
        phase = !broken && std::isfinite(end) ? std::fmod(end, kTwoPi) : 0.0;
        if (fading)
            elapsed += n;
    }
};

std::vector<SineKernel> availableKernels()
{
    std::vector<SineKernel> kernels;
    for (SineKernel k : {SineKernel::Scalar, SineKernel::TwoLanes, SineKernel::FourLanes})
        if (isSineKernelAvailable(k))
            kernels.push_back(k);
    return kernels;
}

// The voices of one kernel and the mix they render, as the synthesizer's
// engine and stream do it.
struct KernelMix {
    SineKernel kernel;
    std::vector<std::unique_ptr<OscillatorVoice>> voices;
    std::vector<float> mix;
    std::vector<std::int16_t> pcm;
};

TEST(OscillatorVoiceGoldenTest, SixteenBitOutputIsTheOneAtATimeSinesOnLongRandomSessions)
{
    constexpr int kLongestPass = 3969;  // the whole lead of a stream: 90 ms
    std::mt19937_64 random(0x5eed2026);
    auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(random); };
    auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
    auto between = [&](int lo, int hi) { return lo + static_cast<int>(random() % static_cast<unsigned>(hi - lo + 1)); };
    auto frequency = [&]() -> double {
        const int pick = between(0, 99);
        if (pick < 40)  // the instrument's range, a semitone of vibrato beyond either end
            return uniform(kLowestFrequency / 1.06, kHighestFrequency * 1.06);
        if (pick < 70)
            return uniform(20.0, 22050.0);
        if (pick < 78)
            return 0.0;
        if (pick < 88)  // far beyond it either way: phases of millions of turns, or nearly still
            return std::pow(10.0, uniform(-4.0, 9.0));
        if (pick < 96)
            return uniform(22050.0, 200000.0);
        const double odd[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                              -440.0, std::numeric_limits<double>::max(), 1e300};
        return odd[random() % std::size(odd)];
    };
    auto amplitude = [&]() -> double {
        const int pick = between(0, 99);
        if (pick < 70)
            return uniform(0.0, 1.0);
        if (pick < 80)  // quiet: the low bits of the 16-bit output
            return std::pow(10.0, uniform(-5.0, 0.0));
        if (pick < 88)
            return 0.0;
        if (pick < 98)
            return 1.0;
        return std::numeric_limits<double>::quiet_NaN();
    };
    auto passLength = [&]() {
        const int pick = between(0, 99);
        if (pick < 15)
            return between(1, 9);  // shorter than a vector
        if (pick < 30)
            return 256 * between(1, 4) + between(-2, 2);  // around the voice's chunks
        if (pick < 60)
            return between(400, 900);  // the synthesizer's passes
        return between(1, kLongestPass);
    };

    const std::vector<SineKernel> kernels = availableKernels();
    ASSERT_FALSE(kernels.empty());
    std::int64_t samples = 0;
    std::int64_t voiceSamples = 0;
    std::int64_t fadingPasses = 0;
    for (int session = 0; session < 40; ++session) {
        const int count = between(1, 16);
        std::vector<ReferenceVoice> reference(static_cast<std::size_t>(count), ReferenceVoice(44100));
        std::vector<KernelMix> mixes;
        for (SineKernel kernel : kernels) {
            KernelMix m{kernel, {}, std::vector<float>(kLongestPass), std::vector<std::int16_t>(kLongestPass)};
            for (int v = 0; v < count; ++v)
                m.voices.push_back(std::make_unique<OscillatorVoice>(44100, kernel));
            mixes.push_back(std::move(m));
        }
        // Each voice starts as the synthesizer's do: set, then triggered.
        for (int v = 0; v < count; ++v) {
            const double f = frequency();
            const double a = amplitude();
            reference[static_cast<std::size_t>(v)].frequency = f;
            reference[static_cast<std::size_t>(v)].amplitude = a;
            reference[static_cast<std::size_t>(v)].trigger();
            for (KernelMix& m : mixes) {
                m.voices[static_cast<std::size_t>(v)]->setFrequency(f);
                m.voices[static_cast<std::size_t>(v)]->setAmplitude(a);
                m.voices[static_cast<std::size_t>(v)]->trigger();
            }
        }
        std::vector<float> mix(kLongestPass);
        std::vector<std::int16_t> pcm(kLongestPass);
        const int passes = between(10, 60);
        for (int pass = 0; pass < passes; ++pass) {
            for (int v = 0; v < count; ++v) {
                ReferenceVoice& r = reference[static_cast<std::size_t>(v)];
                const bool newFrequency = chance(25);
                const bool newAmplitude = chance(15);
                const bool retrigger = chance(5);
                if (newFrequency)
                    r.frequency = frequency();
                if (newAmplitude)
                    r.amplitude = amplitude();
                if (retrigger)
                    r.trigger();
                for (KernelMix& m : mixes) {
                    OscillatorVoice& voice = *m.voices[static_cast<std::size_t>(v)];
                    voice.setFrequency(r.frequency);
                    voice.setAmplitude(r.amplitude);
                    if (retrigger)
                        voice.trigger();
                }
                if (r.fading)
                    ++fadingPasses;
            }
            const int n = passLength();
            std::fill(mix.begin(), mix.end(), 0.0f);
            for (ReferenceVoice& r : reference)
                r.render(mix.data(), n);
            const std::vector<float> referenceMix(mix.begin(), mix.begin() + n);
            convertToPcm(mix.data(), SineSynth::kGain, pcm.data(), n);

            for (KernelMix& m : mixes) {
                std::fill(m.mix.begin(), m.mix.end(), 0.0f);
                for (auto& voice : m.voices)
                    voice->render(m.mix.data(), n);
                const std::string where = std::string(sineKernelName(m.kernel)) + ", session " + std::to_string(session) +
                                          ", pass " + std::to_string(pass);
                // Where a vector sine would round to another float, the voice
                // takes std::sin, so even the float mix is the same.
                ASSERT_EQ(std::memcmp(m.mix.data(), referenceMix.data(), static_cast<std::size_t>(n) * sizeof(float)), 0)
                    << where;
                convertToPcm(m.mix.data(), SineSynth::kGain, m.pcm.data(), n);
                ASSERT_EQ(std::memcmp(m.pcm.data(), pcm.data(), static_cast<std::size_t>(n) * sizeof(std::int16_t)),
                          0)
                    << where;
                for (int v = 0; v < count; ++v) {
                    const ReferenceVoice& r = reference[static_cast<std::size_t>(v)];
                    const OscillatorVoice& voice = *m.voices[static_cast<std::size_t>(v)];
                    const double phase = voice.phase();
                    ASSERT_EQ(std::memcmp(&phase, &r.phase, sizeof phase), 0) << where << ", voice " << v;
                    ASSERT_EQ(voice.elapsed(), r.elapsed) << where << ", voice " << v;
                    ASSERT_EQ(voice.isFading(), r.fading) << where << ", voice " << v;
                }
            }
            samples += n;
            voiceSamples += static_cast<std::int64_t>(n) * count;
        }
    }
    EXPECT_GT(samples, 1'000'000);
    EXPECT_GT(voiceSamples, 8'000'000);
    EXPECT_GT(fadingPasses, 100);
}

// A sample whose vector sine rounds to another float than std::sin's: the
// amplitude is chosen so that the two products straddle the point halfway
// between two floats. The voice must give std::sin's float there, as in
// every other sample.
TEST(OscillatorVoiceGoldenTest, ASampleTheVectorSineWouldRoundOtherwiseIsStdSins)
{
    constexpr int kSamples = 256;
    constexpr double kHz = 441.7;
    for (SineKernel kernel : availableKernels()) {
        if (kernel == SineKernel::Scalar)
            continue;
        SCOPED_TRACE(sineKernelName(kernel));
        const double increment = 2.0 * std::numbers::pi / (44100 / kHz);
        std::vector<double> phases(kSamples), sines(kSamples);
        double t = 0.0;
        sineRamp(kernel, 0.0, t, increment, phases.data(), sines.data(), kSamples);
        // The first sample well inside the pass whose sine differs.
        int j = kSamples / 2 + 1;
        while (j < kSamples && sines[static_cast<std::size_t>(j)] == std::sin(phases[static_cast<std::size_t>(j)]))
            ++j;
        ASSERT_LT(j, kSamples) << "the kernel gives std::sin's sines";
        const double vector = sines[static_cast<std::size_t>(j)];
        const double exact = std::sin(phases[static_cast<std::size_t>(j)]);
        const double halfway = 0.75 + 0x1p-25;  // between the floats 0.75 and 0.75 + 2^-24
        double a = halfway / (0.5 * (vector + exact));
        for (int step = 0; step < 64 && static_cast<float>(vector * a) == static_cast<float>(exact * a); ++step)
            a = std::nextafter(a, step % 2 ? 0.0 : 2.0 * a);
        ASSERT_NE(static_cast<float>(vector * a), static_cast<float>(exact * a)) << "no amplitude found";

        OscillatorVoice voice(44100, kernel);
        ReferenceVoice reference(44100);
        voice.setFrequency(kHz);
        voice.setAmplitude(a);
        reference.frequency = kHz;
        reference.amplitude = a;
        std::vector<float> mix(kSamples, 0.0f), referenceMix(kSamples, 0.0f);
        voice.render(mix.data(), kSamples);
        reference.render(referenceMix.data(), kSamples);
        EXPECT_EQ(mix[static_cast<std::size_t>(j)], static_cast<float>(exact * a)) << "sample " << j;
        EXPECT_EQ(std::memcmp(mix.data(), referenceMix.data(), sizeof(float) * kSamples), 0);
    }
}

// The program takes the fastest kernel the machine runs, narrowed by
// TAVIMBO_VECTOR_WIDTH when a run sets it (ctest runs this test once more
// with "sse2"); on x86-64 with glibc that is a vector one, unless the
// variable asks for std::sin.
TEST(OscillatorVoiceGoldenTest, VoicesTakeTheFastestKernelTheMachineRuns)
{
    const SineKernel fastest = fastestSineKernel();
    EXPECT_TRUE(isSineKernelAvailable(fastest));
    EXPECT_EQ(OscillatorVoice(44100).sineKernel(), fastest);
    for (SineKernel k : {SineKernel::Scalar, SineKernel::TwoLanes, SineKernel::FourLanes})
        EXPECT_EQ(OscillatorVoice(44100, k).sineKernel(), isSineKernelAvailable(k) ? k : SineKernel::Scalar)
            << sineKernelName(k);
#if defined(__x86_64__) && defined(__GLIBC__)
    const SineKernel cpu = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") ? SineKernel::FourLanes
                                                                                           : SineKernel::TwoLanes;
    const SineKernel allowed = widestKernelAllowedBy(std::getenv("TAVIMBO_VECTOR_WIDTH"));
    EXPECT_EQ(fastest, std::min(cpu, allowed));
    EXPECT_EQ(isSineKernelAvailable(SineKernel::TwoLanes), allowed != SineKernel::Scalar);
#endif
}

TEST(OscillatorVoiceGoldenTest, VectorWidthNamesTheWidestKernel)
{
    const struct {
        const char* width;
        SineKernel widest;
    } cases[] = {{nullptr, SineKernel::FourLanes}, {"", SineKernel::FourLanes},   {"avx2", SineKernel::FourLanes},
                 {"avx512", SineKernel::FourLanes}, {"SSE2", SineKernel::FourLanes}, {"sse2", SineKernel::TwoLanes},
                 {"scalar", SineKernel::Scalar}};
    for (const auto& c : cases)
        EXPECT_EQ(widestKernelAllowedBy(c.width), c.widest) << (c.width ? c.width : "(unset)");
}

}  // namespace
}  // namespace tavimbo
