#include "plugin/VoiceRender.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

#if defined(__x86_64__)
#include <immintrin.h>
#define SORBILAN_X86_VECTOR 1
#endif

namespace sorbilan {

namespace {

static_assert(std::endian::native == std::endian::little, "wave data is read as native 16-bit values");

// Frames rendered between two looks at where each voice stands; bounds the
// rounding a run of read positions can gather (see plainFrames) and the
// vector loop's buffer (4 KB).
constexpr std::int64_t kChunk = 256;

double heldValue(const unsigned char* bytes, std::int32_t frame)
{
    std::int16_t value;
    std::memcpy(&value, bytes + 2 * static_cast<std::ptrdiff_t>(frame), sizeof value);
    return value;
}

// Frames from now, at most most, in which the voice needs no test: both
// frames it reads lie inside the held data and a release stays at or above
// its floor. Conservative: a frame near either limit is left to the tested
// loop.
std::int64_t plainFrames(const VoiceRun& v, const Mono16Data& data, std::int64_t most)
{
    // Read position p needs p + 1 < heldFrames, so the position stays below
    // heldFrames - 1 (and the index fits 32 bits). Each added step rounds by
    // at most half a unit in the last place of a position below 2^30, and
    // kChunk of them stay far below the half frame kept in hand, so the
    // positions as added stay below the limit when the exact ones stay
    // below limit - 0.5.
    constexpr double kPositionLimit = 1073741824.0;  // 2^30
    static_assert(kChunk * (kPositionLimit / 9007199254740992.0) < 0.25);
    if (data.heldFrames < 2 || !(v.step >= 0.0) || !(v.phase >= 0.0) || v.fadeLeft > 0)
        return 0;
    const double limit = std::min(static_cast<double>(data.heldFrames - 1), kPositionLimit);
    const double room = limit - v.phase - 0.5;
    if (!(room > 0.0))
        return 0;
    const double steps = room / v.step;  // +inf for a step of 0
    std::int64_t n = steps >= static_cast<double>(most) ? most : static_cast<std::int64_t>(steps) + 1;
    if (v.releasing) {
        // The level after i frames is level x decay^i to within i x 2^-53 of
        // itself; a millionth of a level in hand (and one frame) covers that
        // and the error of the logarithms.
        if (!(v.decay > 0.0 && v.decay < 1.0 && v.level > 0.0))
            return 0;
        const double above = std::log(kReleaseFloor * (1.0 + 1e-6) / v.level) / std::log(v.decay);
        if (!(above >= 2.0))
            return 0;
        if (above < static_cast<double>(n) + 1.0)
            n = static_cast<std::int64_t>(above) - 1;
    }
    return n;
}

void addTestedMono16Frames(VoiceRun& v, const Mono16Data& data, float* out, std::int64_t frames)
{
    auto value = [&](std::uint64_t f) -> double {
        if (f >= data.heldFrames)
            return 0.0;
        return heldValue(data.bytes, static_cast<std::int32_t>(f));
    };
    addTestedFrames(v, data.sampleFrames, frames, [&](std::int64_t j, std::uint64_t p, double t, double gain) {
        const double a = value(p);
        out[j] += static_cast<float>((a + (value(p + 1) - a) * t) * gain);
    });
}

// One voice over frames that plainFrames allowed.
template <bool kReleasing>
void addPlainFrames(VoiceRun& v, const Mono16Data& data, float* out, std::int64_t frames)
{
    double phase = v.phase;
    double level = v.level;
    double gain = v.baseGain;
    for (std::int64_t j = 0; j < frames; ++j) {
        if constexpr (kReleasing) {
            level *= v.decay;
            gain = level * v.baseGain;
        }
        const auto p = static_cast<std::int32_t>(phase);
        const double t = phase - static_cast<double>(p);
        const double a = heldValue(data.bytes, p);
        const double b = heldValue(data.bytes, p + 1);
        out[j] += static_cast<float>((a + (b - a) * t) * gain);
        phase += v.step;
    }
    v.phase = phase;
    if constexpr (kReleasing)
        v.level = level;
}

void addPlainFrames(VoiceRun& v, const Mono16Data& data, float* out, std::int64_t frames)
{
    if (v.releasing)
        addPlainFrames<true>(v, data, out, frames);
    else
        addPlainFrames<false>(v, data, out, frames);
}

// Four voices side by side over frames that plainFrames allowed for each.
// A held voice runs as a release of level 1 that keeps 1 each frame: its
// gain, 1 x baseGain, is its base gain exactly. A lane without a voice
// (null) reads frame 0 at gain 0 and adds +0 or -0, which leaves every sum
// that began at +0.0f as it is.
struct FourLanes {
    double phase[4], step[4], level[4], decay[4], baseGain[4];

    explicit FourLanes(VoiceRun* const v[4])
    {
        for (int i = 0; i < 4; ++i) {
            const bool used = v[i] != nullptr;
            phase[i] = used ? v[i]->phase : 0.0;
            step[i] = used ? v[i]->step : 0.0;
            level[i] = used && v[i]->releasing ? v[i]->level : 1.0;
            decay[i] = used && v[i]->releasing ? v[i]->decay : 1.0;
            baseGain[i] = used ? v[i]->baseGain : 0.0;
        }
    }

    void storeInto(VoiceRun* const v[4]) const
    {
        for (int i = 0; i < 4; ++i) {
            if (!v[i])
                continue;
            v[i]->phase = phase[i];
            if (v[i]->releasing)
                v[i]->level = level[i];
        }
    }
};

void addFourPortable(VoiceRun* const v[4], const Mono16Data& data, float* out, std::int64_t frames)
{
    FourLanes lanes(v);
    for (std::int64_t j = 0; j < frames; ++j) {
        float sum = out[j];
        for (int i = 0; i < 4; ++i) {
            lanes.level[i] *= lanes.decay[i];
            const double gain = lanes.level[i] * lanes.baseGain[i];
            const double phase = lanes.phase[i];
            const auto p = static_cast<std::int32_t>(phase);
            const double t = phase - static_cast<double>(p);
            const double a = heldValue(data.bytes, p);
            const double b = heldValue(data.bytes, p + 1);
            sum += static_cast<float>((a + (b - a) * t) * gain);
            lanes.phase[i] = phase + lanes.step[i];
        }
        out[j] = sum;
    }
    lanes.storeInto(v);
}

// Silent voices: 16 lanes of positions and steps, unused lanes stepping by
// 0, each moved on by one addition a frame (the additions of a
// frame-by-frame render, so the positions come out the same to the bit).
struct SilentLanes {
    alignas(32) double phase[16] = {};
    alignas(32) double step[16] = {};

    SilentLanes(VoiceRun* const* voices, int count)
    {
        for (int i = 0; i < count; ++i) {
            phase[i] = voices[i]->phase;
            step[i] = voices[i]->step;
        }
    }

    void storeInto(VoiceRun* const* voices, int count) const
    {
        for (int i = 0; i < count; ++i)
            voices[i]->phase = phase[i];
    }
};

// The lanes in registers: the loops over them are unrolled, or each
// addition would wait for the one before it through memory.
void advancePortable(SilentLanes& lanes, int count, std::int64_t frames)
{
    for (int first = 0; first < count; first += 4) {
        double p0 = lanes.phase[first], p1 = lanes.phase[first + 1];
        double p2 = lanes.phase[first + 2], p3 = lanes.phase[first + 3];
        const double s0 = lanes.step[first], s1 = lanes.step[first + 1];
        const double s2 = lanes.step[first + 2], s3 = lanes.step[first + 3];
        for (std::int64_t j = 0; j < frames; ++j) {
            p0 += s0;
            p1 += s1;
            p2 += s2;
            p3 += s3;
        }
        lanes.phase[first] = p0;
        lanes.phase[first + 1] = p1;
        lanes.phase[first + 2] = p2;
        lanes.phase[first + 3] = p3;
    }
}

#ifdef SORBILAN_X86_VECTOR

void advanceSse2(SilentLanes& lanes, std::int64_t frames)
{
    __m128d p[8], s[8];
    for (int k = 0; k < 8; ++k) {
        p[k] = _mm_load_pd(lanes.phase + 2 * k);
        s[k] = _mm_load_pd(lanes.step + 2 * k);
    }
    for (std::int64_t j = 0; j < frames; ++j) {
#pragma GCC unroll 8
        for (int k = 0; k < 8; ++k)
            p[k] = _mm_add_pd(p[k], s[k]);
    }
    for (int k = 0; k < 8; ++k)
        _mm_store_pd(lanes.phase + 2 * k, p[k]);
}

__attribute__((target("avx2"))) void advanceAvx2(SilentLanes& lanes, std::int64_t frames)
{
    __m256d p[4], s[4];
    for (int k = 0; k < 4; ++k) {
        p[k] = _mm256_load_pd(lanes.phase + 4 * k);
        s[k] = _mm256_load_pd(lanes.step + 4 * k);
    }
    for (std::int64_t j = 0; j < frames; ++j) {
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k)
            p[k] = _mm256_add_pd(p[k], s[k]);
    }
    for (int k = 0; k < 4; ++k)
        _mm256_store_pd(lanes.phase + 4 * k, p[k]);
    _mm256_zeroupper();  // as at the end of addFourAvx2
}

// Adds the buffer of four floats a frame (lane i from voice i) to out,
// voice after voice, four frames at a time.
void addLanesInOrder(const float* values, float* out, std::int64_t frames)
{
    std::int64_t j = 0;
    for (; j + 4 <= frames; j += 4) {
        __m128 v0 = _mm_load_ps(values + 4 * j);
        __m128 v1 = _mm_load_ps(values + 4 * j + 4);
        __m128 v2 = _mm_load_ps(values + 4 * j + 8);
        __m128 v3 = _mm_load_ps(values + 4 * j + 12);
        _MM_TRANSPOSE4_PS(v0, v1, v2, v3);  // now v0 holds lane 0 of frames j..j+3
        __m128 sum = _mm_loadu_ps(out + j);
        sum = _mm_add_ps(sum, v0);
        sum = _mm_add_ps(sum, v1);
        sum = _mm_add_ps(sum, v2);
        sum = _mm_add_ps(sum, v3);
        _mm_storeu_ps(out + j, sum);
    }
    for (; j < frames; ++j) {
        float sum = out[j];
        for (int i = 0; i < 4; ++i)
            sum += values[4 * j + i];
        out[j] = sum;
    }
}

// The 16-bit values of frames p and p + 1 as the low and high halves of 32
// bits, as wave data holds them.
std::int32_t heldPair(const unsigned char* bytes, std::int32_t p)
{
    std::int32_t pair;
    std::memcpy(&pair, bytes + 2 * static_cast<std::ptrdiff_t>(p), sizeof pair);
    return pair;
}

// As addFourPortable, two voices in each of two 128-bit vectors (SSE2, which
// every x86-64 has): the same IEEE operations, lane by lane. The four floats
// of each frame go to a buffer that is then added in voice order.
void addFourSse2(VoiceRun* const v[4], const Mono16Data& data, float* out, std::int64_t frames)
{
    alignas(16) float values[kChunk * 4];
    FourLanes lanes(v);
    __m128d phase01 = _mm_loadu_pd(lanes.phase), phase23 = _mm_loadu_pd(lanes.phase + 2);
    __m128d level01 = _mm_loadu_pd(lanes.level), level23 = _mm_loadu_pd(lanes.level + 2);
    const __m128d step01 = _mm_loadu_pd(lanes.step), step23 = _mm_loadu_pd(lanes.step + 2);
    const __m128d decay01 = _mm_loadu_pd(lanes.decay), decay23 = _mm_loadu_pd(lanes.decay + 2);
    const __m128d gain01 = _mm_loadu_pd(lanes.baseGain), gain23 = _mm_loadu_pd(lanes.baseGain + 2);
    for (std::int64_t j = 0; j < frames; ++j) {
        level01 = _mm_mul_pd(level01, decay01);
        level23 = _mm_mul_pd(level23, decay23);
        const __m128i p01 = _mm_cvttpd_epi32(phase01);
        const __m128i p23 = _mm_cvttpd_epi32(phase23);
        const __m128d t01 = _mm_sub_pd(phase01, _mm_cvtepi32_pd(p01));
        const __m128d t23 = _mm_sub_pd(phase23, _mm_cvtepi32_pd(p23));
        const __m128i pairs = _mm_set_epi32(heldPair(data.bytes, _mm_cvtsi128_si32(_mm_shuffle_epi32(p23, 1))),
                                            heldPair(data.bytes, _mm_cvtsi128_si32(p23)),
                                            heldPair(data.bytes, _mm_cvtsi128_si32(_mm_shuffle_epi32(p01, 1))),
                                            heldPair(data.bytes, _mm_cvtsi128_si32(p01)));
        const __m128i a = _mm_srai_epi32(_mm_slli_epi32(pairs, 16), 16);
        const __m128i b = _mm_srai_epi32(pairs, 16);
        const __m128d a01 = _mm_cvtepi32_pd(a), a23 = _mm_cvtepi32_pd(_mm_shuffle_epi32(a, 0xEE));
        const __m128d b01 = _mm_cvtepi32_pd(b), b23 = _mm_cvtepi32_pd(_mm_shuffle_epi32(b, 0xEE));
        const __m128d s01 =
            _mm_mul_pd(_mm_add_pd(a01, _mm_mul_pd(_mm_sub_pd(b01, a01), t01)), _mm_mul_pd(level01, gain01));
        const __m128d s23 =
            _mm_mul_pd(_mm_add_pd(a23, _mm_mul_pd(_mm_sub_pd(b23, a23), t23)), _mm_mul_pd(level23, gain23));
        _mm_store_ps(values + 4 * j, _mm_movelh_ps(_mm_cvtpd_ps(s01), _mm_cvtpd_ps(s23)));
        phase01 = _mm_add_pd(phase01, step01);
        phase23 = _mm_add_pd(phase23, step23);
    }
    _mm_storeu_pd(lanes.phase, phase01);
    _mm_storeu_pd(lanes.phase + 2, phase23);
    _mm_storeu_pd(lanes.level, level01);
    _mm_storeu_pd(lanes.level + 2, level23);
    lanes.storeInto(v);
    addLanesInOrder(values, out, frames);
}

// As addFourSse2, one voice in each lane of a 256-bit vector. The four
// pairs of values are four loads, not one gather instruction: on a 2.0 GHz
// Xeon with AVX-512 the gather made this loop take twice as long, and four
// loads cost no more where the gather is quick.
__attribute__((target("avx2"))) void addFourAvx2(VoiceRun* const v[4], const Mono16Data& data, float* out,
                                                 std::int64_t frames)
{
    alignas(16) float values[kChunk * 4];
    FourLanes lanes(v);
    __m256d phase = _mm256_loadu_pd(lanes.phase);
    __m256d level = _mm256_loadu_pd(lanes.level);
    const __m256d step = _mm256_loadu_pd(lanes.step);
    const __m256d decay = _mm256_loadu_pd(lanes.decay);
    const __m256d baseGain = _mm256_loadu_pd(lanes.baseGain);
    for (std::int64_t j = 0; j < frames; ++j) {
        level = _mm256_mul_pd(level, decay);
        const __m256d gain = _mm256_mul_pd(level, baseGain);
        const __m128i p = _mm256_cvttpd_epi32(phase);
        const __m256d t = _mm256_sub_pd(phase, _mm256_cvtepi32_pd(p));
        const __m128i pairs =
            _mm_set_epi32(heldPair(data.bytes, _mm_extract_epi32(p, 3)), heldPair(data.bytes, _mm_extract_epi32(p, 2)),
                          heldPair(data.bytes, _mm_extract_epi32(p, 1)), heldPair(data.bytes, _mm_cvtsi128_si32(p)));
        const __m256d a = _mm256_cvtepi32_pd(_mm_srai_epi32(_mm_slli_epi32(pairs, 16), 16));
        const __m256d b = _mm256_cvtepi32_pd(_mm_srai_epi32(pairs, 16));
        const __m256d s = _mm256_mul_pd(_mm256_add_pd(a, _mm256_mul_pd(_mm256_sub_pd(b, a), t)), gain);
        _mm_store_ps(values + 4 * j, _mm256_cvtpd_ps(s));
        phase = _mm256_add_pd(phase, step);
    }
    _mm256_storeu_pd(lanes.phase, phase);
    _mm256_storeu_pd(lanes.level, level);
    // The compiler leaves the upper halves of the vector registers as they
    // are here; until they are cleared, every SSE instruction after this
    // (the in-order add, the rest of the render, the host's mix, other
    // plug-ins) runs with a false dependency on them on some Intel CPUs,
    // which made the SSE2 loops twice as slow on a Xeon.
    _mm256_zeroupper();
    lanes.storeInto(v);
    addLanesInOrder(values, out, frames);
}

VoiceLoops detectFastest()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? VoiceLoops::avx2 : VoiceLoops::sse2;
}

#else

VoiceLoops detectFastest() { return VoiceLoops::portable; }

#endif

// Found once, as the library loads (g_loops below asks first), so that no
// render waits for it.
VoiceLoops widestLoops()
{
    static const VoiceLoops widest =
        std::min(detectFastest(), widestLoopsAllowedBy(std::getenv("TAVIMBO_VECTOR_WIDTH")));
    return widest;
}

std::atomic<VoiceLoops> g_loops{widestLoops()};

void advance(SilentLanes& lanes, int count, std::int64_t frames)
{
    switch (g_loops.load(std::memory_order_relaxed)) {
#ifdef SORBILAN_X86_VECTOR
    case VoiceLoops::avx2:
        advanceAvx2(lanes, frames);
        return;
    case VoiceLoops::sse2:
        advanceSse2(lanes, frames);
        return;
#endif
    default:
        advancePortable(lanes, count, frames);
        return;
    }
}

void addFour(VoiceRun* const v[4], const Mono16Data& data, float* out, std::int64_t frames)
{
    switch (g_loops.load(std::memory_order_relaxed)) {
#ifdef SORBILAN_X86_VECTOR
    case VoiceLoops::avx2:
        addFourAvx2(v, data, out, frames);
        return;
    case VoiceLoops::sse2:
        addFourSse2(v, data, out, frames);
        return;
#endif
    default:
        addFourPortable(v, data, out, frames);
        return;
    }
}

// The voices gathered for a run of four, in voice order; added before any
// later voice.
class Quartet {
public:
    Quartet(const Mono16Data& data, float* out, std::int64_t frames) : data_(data), out_(out), frames_(frames) {}
    ~Quartet() { flush(); }

    void add(VoiceRun& v)
    {
        lanes_[count_++] = &v;
        if (count_ == 4)
            flush();
    }

    void flush()
    {
        if (count_ == 1)
            addPlainFrames(*lanes_[0], data_, out_, frames_);
        else if (count_ > 1)
            addFour(lanes_, data_, out_, frames_);
        count_ = 0;
        lanes_[0] = lanes_[1] = lanes_[2] = lanes_[3] = nullptr;
    }

private:
    const Mono16Data& data_;
    float* out_;
    std::int64_t frames_;
    VoiceRun* lanes_[4] = {};
    int count_ = 0;
};

}  // namespace

void advanceSilentVoices(VoiceRun* const* voices, int count, std::int64_t frames)
{
    for (int done = 0; done < count; done += 16) {
        const int n = std::min(count - done, 16);
        SilentLanes lanes(voices + done, n);
        advance(lanes, n, frames);
        lanes.storeInto(voices + done, n);
    }
}

void addMono16Voices(VoiceRun* runs, int count, const Mono16Data& data, float* out, std::int64_t frames)
{
    for (std::int64_t done = 0; done < frames; done += kChunk) {
        const std::int64_t n = std::min(frames - done, kChunk);
        float* chunk = out + done;
        VoiceRun* silent[16];
        int silentCount = 0;
        Quartet quartet(data, chunk, n);
        for (int i = 0; i < count; ++i) {
            VoiceRun& v = runs[i];
            if (!v.sounding)
                continue;
            if (isSilentHeld(v, data.sampleFrames) && silentCount < 16) {
                silent[silentCount++] = &v;
                continue;
            }
            const std::int64_t plain = plainFrames(v, data, n);
            if (plain == n) {
                quartet.add(v);
                continue;
            }
            quartet.flush();
            addPlainFrames(v, data, chunk, plain);
            addTestedMono16Frames(v, data, chunk + plain, n - plain);
        }
        advanceSilentVoices(silent, silentCount, n);
    }
}

VoiceLoops widestLoopsAllowedBy(const char* width)
{
    const std::string_view name = width ? width : "";
    if (name == "scalar")
        return VoiceLoops::portable;
    if (name == "sse2")
        return VoiceLoops::sse2;
    return VoiceLoops::avx2;
}

bool voiceLoopsAvailable(VoiceLoops loops) { return loops <= widestLoops(); }

VoiceLoops fastestVoiceLoops() { return widestLoops(); }

void useVoiceLoops(VoiceLoops loops) { g_loops.store(std::min(loops, widestLoops()), std::memory_order_relaxed); }

}  // namespace sorbilan
