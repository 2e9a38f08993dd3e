// One pitch analysis as the tracker runs it: the frame built from the last
// eight blocks of the capture ring (16384 samples, 371.5 ms) and analysed:
// transform, tilt, spectrum and second-harmonic search. ms_per_analysis is
// the time of one buildFrame + analyse; a new frame comes every 371.5 ms.

#include "audio/CaptureRing.h"
#include "audio/SpectrumAnalyzer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace tavimbo {
namespace {

void BM_VoiceAnalysis(benchmark::State& state)
{
    constexpr int kFrame = 16384;
    constexpr int kBlockBytes = 4096;
    CaptureRing ring(kBlockBytes, 128);
    SpectrumAnalyzer analyzer(ring, kFrame);
    analyzer.setRange(31, 584);
    analyzer.setWeighting(31, 1.0);

    // A voice at 220 Hz with three harmonics.
    std::vector<std::int16_t> voice(kFrame);
    for (int t = 0; t < kFrame; ++t) {
        const double phase = 2.0 * std::numbers::pi * 220.0 * t / 44100.0;
        const double v = std::sin(phase) + 0.5 * std::sin(2 * phase) + 0.33 * std::sin(3 * phase);
        voice[static_cast<std::size_t>(t)] = static_cast<std::int16_t>(std::lround(12000.0 * v));
    }
    for (int at = 0; at < kFrame; at += kBlockBytes / 2)
        ring.push(voice.data() + at, kBlockBytes);

    std::chrono::nanoseconds spent{0};
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        analyzer.buildFrame();
        VoiceEstimate heard = analyzer.analyse();
        spent += std::chrono::steady_clock::now() - begin;
        benchmark::DoNotOptimize(heard);
    }
    state.counters["ms_per_analysis"] =
        static_cast<double>(spent.count()) * 1e-6 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_VoiceAnalysis)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tavimbo
