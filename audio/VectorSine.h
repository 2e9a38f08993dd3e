#pragma once

namespace tavimbo {

// How the sine voices compute their sines: glibc's vector sine four lanes at
// a time (AVX2 and FMA), two lanes at a time (SSE), or std::sin one value at
// a time. The vector sines can differ from std::sin, and from each other, in
// the last bit of a double, so each one a machine can run is checked against
// std::sin on the 16-bit output the voices give.
enum class SineKernel { Scalar, TwoLanes, FourLanes };

// Whether this build and this CPU run the kernel (Scalar: always). The
// environment variable TAVIMBO_VECTOR_WIDTH, read at the first call, narrows
// what the CPU has, as on a machine without the wider instructions: "sse2"
// leaves out FourLanes, "scalar" both vector kernels.
bool isSineKernelAvailable(SineKernel kernel);
// "four_lanes", "two_lanes" or "scalar": how tests and benchmarks name it.
const char* sineKernelName(SineKernel kernel);
// The widest kernel a value of TAVIMBO_VECTOR_WIDTH lets run: "scalar"
// Scalar, "sse2" TwoLanes; null or anything else, FourLanes.
SineKernel widestKernelAllowedBy(const char* width);
// The fastest available kernel: FourLanes where the CPU has AVX2 and FMA,
// else TwoLanes on x86-64 with glibc, else Scalar.
SineKernel fastestSineKernel();

// Any thread, allocating nothing: n phases that step on from phase + t by
// increment, t growing by one increment a value, and their sines:
//   for i in 0..n-1: phases[i] = phase + t; sines[i] = sin(phases[i]); t += increment;
// The sums are those of that loop, bit for bit; only the sines come from
// the kernel, which must be one isSineKernelAvailable names.
void sineRamp(SineKernel kernel, double phase, double& t, double increment, double* phases, double* sines, int n);

}  // namespace tavimbo
