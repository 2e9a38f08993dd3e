/*
 * Computes runs of evenly stepped phases and their sines, in a scalar loop or in vector loops
 * built only for x86-64 with glibc. A caller learns from the availability functions which kernel
 * the build, the CPU and the environment variable allow, then passes it to sineRamp, which does
 * not check again. Each loop sums the phases in the same order, so the kernel changes only how the
 * sines are taken.
 */
#include "audio/VectorSine.h"

#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <string_view>

#if defined(__x86_64__) && defined(__GLIBC__) && !defined(TAVIMBO_NO_LIBMVEC)
#define TAVIMBO_LIBMVEC 1
#include <immintrin.h>

// glibc's vector sines (libmvec, which libm's link script brings in as
// needed), by their vector-ABI names. Each lane is computed on its own, so a
// value's sine does not depend on its neighbours; arguments too large for
// the vector reduction, and those that are not finite, go to the scalar sin.
extern "C" {
__m128d _ZGVbN2v_sin(__m128d x);
__attribute__((target("avx2,fma"))) __m256d _ZGVdN4v_sin(__m256d x);
}
#endif

namespace tavimbo {

namespace {

// The phases are summed one after another, a few ahead of the sines that
// take them, so that the chain of additions runs while the sines compute.

void scalarRamp(double phase, double& t, double increment, double* phases, double* sines, int n)
{
    for (int i = 0; i < n; ++i) {
        phases[i] = phase + t;
        sines[i] = std::sin(phases[i]);
        t += increment;
    }
}

#ifdef TAVIMBO_LIBMVEC
void twoLaneRamp(double phase, double& t, double increment, double* phases, double* sines, int n)
{
    // A local sum can stay in a register; t is a reference to double and might alias the arrays
    // written below.
    double u = t;
    int i = 0;
    for (; i + 2 <= n; i += 2) {
        const double a0 = phase + u;
        // Stepped one addition at a time, since adding 2 * increment at once could round
        // differently from the scalar loop.
        u += increment;
        const double a1 = phase + u;
        u += increment;
        // The intrinsic takes the high lane first, so a0 lands in phases[i].
        const __m128d x = _mm_set_pd(a1, a0);
        _mm_storeu_pd(phases + i, x);
        _mm_storeu_pd(sines + i, _ZGVbN2v_sin(x));
    }
    if (i < n) {
        phases[i] = phase + u;
        u += increment;
        double last[2];
        // An odd last value takes the same vector sine with a zero beside it, not std::sin, which
        // could differ in the last bit.
        _mm_storeu_pd(last, _ZGVbN2v_sin(_mm_set_pd(0.0, phases[i])));
        sines[i] = last[0];
    }
    t = u;
}

// The attribute allows AVX2 code here in a build for plain x86-64; on a CPU without AVX2 and FMA
// the call would hit an illegal instruction.
__attribute__((target("avx2,fma"))) void fourLaneRamp(double phase, double& t, double increment, double* phases,
                                                       double* sines, int n)
{
    double u = t;
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const double a0 = phase + u;
        u += increment;
        const double a1 = phase + u;
        u += increment;
        const double a2 = phase + u;
        u += increment;
        const double a3 = phase + u;
        u += increment;
        const __m256d x = _mm256_set_pd(a3, a2, a1, a0);
        _mm256_storeu_pd(phases + i, x);
        _mm256_storeu_pd(sines + i, _ZGVdN4v_sin(x));
    }
    if (i < n) {
        // With n = 10, two blocks of four leave i = 8: values 8 and 9 are computed beside two
        // zeros, and only those two are copied out, so nothing is written past n.
        double rest[4] = {0.0, 0.0, 0.0, 0.0};
        for (int j = i; j < n; ++j) {
            phases[j] = phase + u;
            rest[j - i] = phases[j];
            u += increment;
        }
        _mm256_storeu_pd(rest, _ZGVdN4v_sin(_mm256_loadu_pd(rest)));
        for (int j = i; j < n; ++j)
            sines[j] = rest[j - i];
    }
    t = u;
}

bool hasAvx2AndFma()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}
#endif

bool isBuiltAndOnThisCpu(SineKernel kernel)
{
    switch (kernel) {
    case SineKernel::Scalar:
        return true;
#ifdef TAVIMBO_LIBMVEC
    case SineKernel::TwoLanes:
        return true;
    case SineKernel::FourLanes:
        return hasAvx2AndFma();
#else
    case SineKernel::TwoLanes:
    case SineKernel::FourLanes:
        return false;
#endif
    }
    return false;
}

}  // namespace

const char* sineKernelName(SineKernel kernel)
{
    switch (kernel) {
    case SineKernel::FourLanes: return "four_lanes";
    case SineKernel::TwoLanes: return "two_lanes";
    case SineKernel::Scalar: return "scalar";
    }
    return "?";
}

SineKernel widestKernelAllowedBy(const char* width)
{
    // A string_view must not be built from a null pointer, which getenv gives for an unset
    // variable.
    const std::string_view name = width ? width : "";
    if (name == "scalar")
        return SineKernel::Scalar;
    if (name == "sse2")
        return SineKernel::TwoLanes;
    return SineKernel::FourLanes;
}

bool isSineKernelAvailable(SineKernel kernel)
{
    static const SineKernel allowed = widestKernelAllowedBy(std::getenv("TAVIMBO_VECTOR_WIDTH"));
    // Relies on the enumerators standing from narrowest to widest: with "sse2" allowed is
    // TwoLanes, so FourLanes compares greater and is refused.
    return kernel <= allowed && isBuiltAndOnThisCpu(kernel);
}

SineKernel fastestSineKernel()
{
    for (SineKernel kernel : {SineKernel::FourLanes, SineKernel::TwoLanes})
        if (isSineKernelAvailable(kernel))
            return kernel;
    return SineKernel::Scalar;
}

void sineRamp(SineKernel kernel, double phase, double& t, double increment, double* phases, double* sines, int n)
{
    switch (kernel) {
#ifdef TAVIMBO_LIBMVEC
    case SineKernel::FourLanes:
        fourLaneRamp(phase, t, increment, phases, sines, n);
        return;
    case SineKernel::TwoLanes:
        twoLaneRamp(phase, t, increment, phases, sines, n);
        return;
#else
    case SineKernel::FourLanes:
    case SineKernel::TwoLanes:
#endif
    case SineKernel::Scalar:
        break;
    }
    scalarRamp(phase, t, increment, phases, sines, n);
}

}  // namespace tavimbo
