#include "audio/OscillatorVoice.h"

#include "model/Truncate.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>

#ifdef __x86_64__
#include <immintrin.h>
#endif

namespace tavimbo {

namespace {
constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr double kFadeDepth = 13.815510558;  // ln 10^6: the fade starts 120 dB down

// Whether a sample computed from a vector sine could come out as another
// float than the one std::sin gives, or as finite where that is not: it lies
// near a point where rounding to float turns (the 29 bits a float drops
// within 256 of halfway), outside the normal floats, or is not finite. A
// sample for which it says no is finite. The vector sines lie within 4 units
// in the last place of the sine and std::sin within 1, and a sample takes
// two roundings more, so the two samples lie far closer than 256 units.
constexpr std::uint64_t kDroppedBits = (std::uint64_t{1} << 29) - 1;
constexpr std::uint64_t kNearHalfway = (std::uint64_t{1} << 28) - 256;
constexpr std::uint64_t kNearWidth = 512;
constexpr double kSmallestNormalFloat = 0x1p-126;
constexpr double kBeyondFloats = 0x1p128;

bool mayRoundOtherwise(double v)
{
    const auto bits = std::bit_cast<std::uint64_t>(v);
    const double magnitude = std::fabs(v);
    const bool normalFloat = magnitude >= kSmallestNormalFloat && magnitude < kBeyondFloats;
    return ((bits - kNearHalfway) & kDroppedBits) < kNearWidth || (!normalFloat && v != 0.0);
}

#ifdef __x86_64__
// Whether either of two samples may round otherwise (SSE2). The distance of
// the dropped bits from halfway fits the low half of each lane.
int mayRoundOtherwise(__m128d v)
{
    const __m128i distance = _mm_and_si128(_mm_sub_epi64(_mm_castpd_si128(v), _mm_set1_epi64x(kNearHalfway)),
                                           _mm_set1_epi64x(kDroppedBits));
    const __m128i near = _mm_cmplt_epi32(distance, _mm_set1_epi32(kNearWidth));
    const __m128d magnitude = _mm_andnot_pd(_mm_set1_pd(-0.0), v);
    const __m128d fine = _mm_or_pd(_mm_and_pd(_mm_cmpge_pd(magnitude, _mm_set1_pd(kSmallestNormalFloat)),
                                              _mm_cmplt_pd(magnitude, _mm_set1_pd(kBeyondFloats))),
                                   _mm_cmpeq_pd(v, _mm_setzero_pd()));
    const __m128i flagged = _mm_or_si128(near, _mm_andnot_si128(_mm_castpd_si128(fine), _mm_set1_epi32(-1)));
    return _mm_movemask_ps(_mm_castsi128_ps(flagged)) & 0b0101;
}

// As addFourAtATime, with SSE2 only.
int addFourAtATimeSse2(const double* sines, const std::atomic<double>& amplitude, float* out, int j, int count)
{
    for (; j + 4 <= count; j += 4) {
        const double a0 = amplitude.load(std::memory_order_relaxed);
        const double a1 = amplitude.load(std::memory_order_relaxed);
        const double a2 = amplitude.load(std::memory_order_relaxed);
        const double a3 = amplitude.load(std::memory_order_relaxed);
        const __m128d low = _mm_mul_pd(_mm_loadu_pd(sines + j), _mm_set_pd(a1, a0));
        const __m128d high = _mm_mul_pd(_mm_loadu_pd(sines + j + 2), _mm_set_pd(a3, a2));
        if (mayRoundOtherwise(low) | mayRoundOtherwise(high))
            break;
        const __m128 four = _mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high));
        _mm_storeu_ps(out + j, _mm_add_ps(_mm_loadu_ps(out + j), four));
    }
    return j;
}

// Adds the samples from j on into out four at a time, at the amplitude as
// it is at each, while none of four may round otherwise; returns where it
// stopped (count, or the first of the four that need a closer look). The
// CPU must have AVX2: the four-lane kernel's voices call it.
__attribute__((target("avx2"))) int addFourAtATime(const double* sines, const std::atomic<double>& amplitude,
                                                   float* out, int j, int count)
{
    const __m256i nearHalfway = _mm256_set1_epi64x(static_cast<long long>(kNearHalfway));
    const __m256i droppedBits = _mm256_set1_epi64x(static_cast<long long>(kDroppedBits));
    const __m256i nearWidth = _mm256_set1_epi64x(static_cast<long long>(kNearWidth));
    const __m256d sign = _mm256_set1_pd(-0.0);
    const __m256d smallest = _mm256_set1_pd(kSmallestNormalFloat);
    const __m256d beyond = _mm256_set1_pd(kBeyondFloats);
    for (; j + 4 <= count; j += 4) {
        const double a0 = amplitude.load(std::memory_order_relaxed);
        const double a1 = amplitude.load(std::memory_order_relaxed);
        const double a2 = amplitude.load(std::memory_order_relaxed);
        const double a3 = amplitude.load(std::memory_order_relaxed);
        const __m256d v = _mm256_mul_pd(_mm256_loadu_pd(sines + j), _mm256_set_pd(a3, a2, a1, a0));
        const __m256i distance = _mm256_and_si256(_mm256_sub_epi64(_mm256_castpd_si256(v), nearHalfway), droppedBits);
        const __m256d near = _mm256_castsi256_pd(_mm256_cmpgt_epi64(nearWidth, distance));
        const __m256d magnitude = _mm256_andnot_pd(sign, v);
        const __m256d fine = _mm256_or_pd(_mm256_and_pd(_mm256_cmp_pd(magnitude, smallest, _CMP_GE_OQ),
                                                        _mm256_cmp_pd(magnitude, beyond, _CMP_LT_OQ)),
                                          _mm256_cmp_pd(v, _mm256_setzero_pd(), _CMP_EQ_OQ));
        if (_mm256_movemask_pd(_mm256_or_pd(near, _mm256_xor_pd(fine, _mm256_castsi256_pd(_mm256_set1_epi64x(-1))))))
            break;
        _mm_storeu_ps(out + j, _mm_add_ps(_mm_loadu_ps(out + j), _mm256_cvtpd_ps(v)));
    }
    return j;
}
#endif

// Adds sines[j] * a * fade into out, as std::sin of phases[j] gives it.
// Returns false for a sample that is not finite, and adds nothing then.
bool addSample(const double* phases, const double* sines, int j, double a, double fade, float& out)
{
    double v = sines[j] * a * fade;
    if (mayRoundOtherwise(v)) [[unlikely]] {
        v = std::sin(phases[j]) * a * fade;
        if (!std::isfinite(v))
            return false;
    }
    out += static_cast<float>(v);
    return true;
}
}  // namespace

OscillatorVoice::OscillatorVoice(int sampleRate, SineKernel kernel)
    : sampleRate_(sampleRate),
      kernel_(isSineKernelAvailable(kernel) ? kernel : SineKernel::Scalar),
      fadeLength_(static_cast<int>(0.02 * sampleRate)),
      fadeRate_(kFadeDepth / fadeLength_)
{
}

void OscillatorVoice::trigger()
{
    const double f = frequency();
    if (f == 0.0)
        fadeLength_ = 44100;
    else
        fadeLength_ = truncToInt32((std::log2(20000.0 / f) + 1.0) * sampleRate_ * 0.02);
    fadeRate_ = kFadeDepth / fadeLength_;
    elapsed_ = 0;
    phase_ = 0.0;
    fading_ = true;
}

void OscillatorVoice::render(float* mix, int n)
{
    const double f = frequency();
    const double increment = f == 0.0 ? 0.0 : kTwoPi / (sampleRate_ / f);
    // A phase that is not finite would never leave the voice again (fmod
    // keeps it), so a pass that would make one adds nothing from there on
    // and the voice starts its turn again.
    bool broken = !std::isfinite(increment);
    double t = 0.0;
    // The samples are those of std::sin: where a sample of the kernel's sine
    // might round otherwise, std::sin gives it again.
    for (int done = 0; !broken && done < n; done += kChunk) {
        const int count = std::min(kChunk, n - done);
        sineRamp(kernel_, phase_, t, increment, phases_, sines_, count);
        float* out = mix + done;
        int j = 0;
        if (fading_) {
            // The samples of this chunk that lie before the end of the fade.
            const long long left = static_cast<long long>(fadeLength_) - elapsed_ - done;
            const int faded = static_cast<int>(std::clamp<long long>(left, 0, count));
            for (; !broken && j < faded; ++j) {
                const int h = elapsed_ + done + j;
                const double a = amplitude();
                broken = !addSample(phases_, sines_, j, a, std::exp((h - fadeLength_) * fadeRate_), out[j]);
            }
            if (!broken && faded < count)
                fading_ = false;
        }
#ifdef __x86_64__
        // Four at a time, and one at a time through the four where one
        // needs a closer look (multiplying by a fade of 1 changes nothing).
        if (kernel_ != SineKernel::Scalar) {
            const bool avx2 = kernel_ == SineKernel::FourLanes;
            while (!broken && j < count) {
                j = avx2 ? addFourAtATime(sines_, amplitude_, out, j, count)
                         : addFourAtATimeSse2(sines_, amplitude_, out, j, count);
                for (const int stop = std::min(j + 4, count); !broken && j < stop; ++j)
                    broken = !addSample(phases_, sines_, j, amplitude(), 1.0, out[j]);
            }
        }
#endif
        if (kernel_ == SineKernel::Scalar) {
            // std::sin's own samples need no closer look.
            for (; !broken && j < count; ++j) {
                const double v = sines_[j] * amplitude();
                if (!std::isfinite(v)) {
                    broken = true;
                    break;
                }
                out[j] += static_cast<float>(v);
            }
        }
        for (; !broken && j < count; ++j)
            broken = !addSample(phases_, sines_, j, amplitude(), 1.0, out[j]);
    }
    const double end = phase_ + t;
    phase_ = !broken && std::isfinite(end) ? std::fmod(end, kTwoPi) : 0.0;
    if (fading_)
        elapsed_ += n;
}

}  // namespace tavimbo
