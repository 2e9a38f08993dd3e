// One pitch analysis as the tracker runs it: the frame built from the last
// eight blocks of the capture ring (16384 samples, 371.5 ms) and analysed:
// transform, tilt, spectrum and second-harmonic search. ms_per_analysis is
// the time of one buildFrame + analyse; a new frame comes every 371.5 ms.
//
// In turn with each analysis, the same analysis written plainly over the
// same samples (reference_ms_per_analysis): a textbook radix-2 transform of
// std::complex values with a table of twiddles, then the same window, tilt,
// decibel spectrum and search. It does the same arithmetic in its plainest
// shape, so its cost follows the CPU's scalar double speed as the
// analysis's does; measured interleaved, the two share whatever load the
// machine has. It must hear the same bins, or the benchmark fails.
//
// A program of its own: the analyzer's time depends on where its arrays
// (128 KB each) lie. On a Xeon it took 0.93x the plain analysis in a fresh
// process, and 1.13x to 1.17x after the sine benchmarks had run in the same
// process and freed their large blocks, so that glibc placed the arrays
// elsewhere.

#include "audio/CaptureRing.h"
#include "audio/SpectrumAnalyzer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <utility>
#include <vector>

namespace tavimbo {
namespace {

constexpr int kFrame = 16384;
constexpr int kLowBin = 31;
constexpr int kHighBin = 584;

// The analysis of a frame of 16-bit samples, written plainly.
class PlainAnalysis {
public:
    explicit PlainAnalysis(int n) : n_(n), x_(static_cast<std::size_t>(n)), twiddle_(static_cast<std::size_t>(n / 2))
    {
        for (int i = 0; i < n; ++i)
            window_.push_back(0.54 - 0.46 * std::cos(2.0 * std::numbers::pi * i / (n - 1)));
        for (int k = 0; k < n / 2; ++k)
            twiddle_[static_cast<std::size_t>(k)] = std::polar(1.0, -2.0 * std::numbers::pi * k / n);
        spectrum_.resize(static_cast<std::size_t>(n / 2));
    }

    // The strongest bin of lo .. hi-1 and the strongest near twice it.
    std::pair<int, int> analyse(const std::vector<std::int16_t>& samples, int lo, int hi)
    {
        for (int i = 0; i < n_; ++i)
            x_[static_cast<std::size_t>(i)] = samples[static_cast<std::size_t>(i)] * window_[static_cast<std::size_t>(i)] / 32768.0;
        transform();
        int peak = 0;
        double strongest = 0.0;
        for (int i = lo; i < hi; ++i) {
            const double tilt = i < lo ? 1.0 : static_cast<double>(lo) / i;
            const double m = 2.0 / n_ * std::abs(x_[static_cast<std::size_t>(i)] * tilt);
            spectrum_[static_cast<std::size_t>(i)] = m > 0.0 ? 10.0 * std::log10(m) : -1.7e308;
            if (m > strongest) {
                strongest = m;
                peak = i;
            }
        }
        int second = std::max(2 * peak - 5, lo);
        for (int i = second + 1; i < std::min(2 * peak + 5, hi); ++i)
            if (spectrum_[static_cast<std::size_t>(i)] > spectrum_[static_cast<std::size_t>(second)])
                second = i;
        return {peak, second};
    }

private:
    void transform()
    {
        const std::size_t n = x_.size();
        for (std::size_t i = 1, j = 0; i < n; ++i) {
            std::size_t bit = n >> 1;
            for (; j & bit; bit >>= 1)
                j ^= bit;
            j ^= bit;
            if (i < j)
                std::swap(x_[i], x_[j]);
        }
        for (std::size_t length = 2; length <= n; length <<= 1) {
            const std::size_t stride = n / length;
            const std::size_t half = length / 2;
            for (std::size_t start = 0; start < n; start += length) {
                for (std::size_t k = 0; k < half; ++k) {
                    const std::complex<double> u = x_[start + k];
                    const std::complex<double> v = x_[start + k + half] * twiddle_[k * stride];
                    x_[start + k] = u + v;
                    x_[start + k + half] = u - v;
                }
            }
        }
    }

    int n_;
    std::vector<std::complex<double>> x_;
    std::vector<std::complex<double>> twiddle_;
    std::vector<double> window_;
    std::vector<double> spectrum_;
};

void BM_VoiceAnalysis(benchmark::State& state)
{
    constexpr int kBlockBytes = 4096;
    CaptureRing ring(kBlockBytes, 128);
    SpectrumAnalyzer analyzer(ring, kFrame);
    analyzer.setRange(kLowBin, kHighBin);
    analyzer.setWeighting(kLowBin, 1.0);
    PlainAnalysis plain(kFrame);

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
    std::chrono::nanoseconds plainSpent{0};
    std::pair<int, int> plainBins;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        analyzer.buildFrame();
        VoiceEstimate heard = analyzer.analyse();
        const auto analysed = std::chrono::steady_clock::now();
        plainBins = plain.analyse(voice, kLowBin, kHighBin);
        plainSpent += std::chrono::steady_clock::now() - analysed;
        spent += analysed - begin;
        benchmark::DoNotOptimize(heard);
        benchmark::DoNotOptimize(plainBins);
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["ms_per_analysis"] = static_cast<double>(spent.count()) * 1e-6 / iterations;
    state.counters["reference_ms_per_analysis"] = static_cast<double>(plainSpent.count()) * 1e-6 / iterations;
    const int second = SpectrumAnalyzer::secondHarmonicBin(analyzer.spectrum(), kFrame / 2, analyzer.result().bin,
                                                           kLowBin, kHighBin);
    if (plainBins != std::pair{analyzer.result().bin, second})
        state.SkipWithError("the plain analysis heard other bins than the analyzer");
}
BENCHMARK(BM_VoiceAnalysis)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tavimbo
