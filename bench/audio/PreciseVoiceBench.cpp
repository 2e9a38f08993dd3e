// One hop of the precise voice tracker as its worker runs it: the block
// pushed into the capture ring, the latest 2048 samples copied out as the
// owner's thread queues them, the YIN estimate and the median of three.
// us_per_hop is its time; a hop comes every 512 samples (11.6 ms).
//
// In turn with each hop, the same hop through aubio's "yinfast" pitch
// detector (libaubio, the FFT form of YIN by other hands: window 2048,
// hop 512, the same samples), as peer_us_per_hop. Both must hear the same
// notes on the voiced hops, or the benchmark fails. Built only where
// libaubio-dev is installed; without it the hop is a figure alone.

#include "audio/CaptureRing.h"
#include "audio/PreciseVoiceTracker.h"
#include "VoiceMaterial.h"

#include <benchmark/benchmark.h>

#ifdef TAVIMBO_HAVE_AUBIO
#include <aubio/aubio.h>
#endif

#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

namespace tavimbo {
namespace {

constexpr int kHop = PreciseVoiceTracker::kHopSamples;
constexpr int kWindow = YinPitchEstimator::kWindow;

void BM_PreciseVoiceHop(benchmark::State& state)
{
    // A vowel "a" at 196 Hz with vibrato, 2.4 s: 206 hops, read round and round.
    const std::vector<std::int16_t> voice = test::sungVowel("a", 196.0, 2.4, 0.5).samples;
    const int hops = static_cast<int>(voice.size()) / kHop;
    CaptureRing ring(2 * kHop, PreciseVoiceTracker::kRingBlocks);
    PreciseHopReader reader;
    std::vector<std::int16_t> window(kWindow);
#ifdef TAVIMBO_HAVE_AUBIO
    aubio_pitch_t* peer = new_aubio_pitch("yinfast", kWindow, kHop, 44100);
    aubio_pitch_set_unit(peer, "midi");
    fvec_t* in = new_fvec(kHop);
    fvec_t* out = new_fvec(1);
    std::chrono::nanoseconds peerSpent{0};
    int disagreements = 0;
#endif
    std::chrono::nanoseconds spent{0};
    int hop = 0;
    int compared = 0;
    for (auto _ : state) {
        const std::int16_t* block = voice.data() + static_cast<std::ptrdiff_t>(hop) * kHop;
        const auto begin = std::chrono::steady_clock::now();
        ring.push(block, 2 * kHop);
        for (int k = PreciseVoiceTracker::kWindowBlocks, j = 0; k >= 1; --k)
            for (int i = 0; i < kHop; ++i)
                window[static_cast<std::size_t>(j++)] = ring.sample(k, i);
        const PreciseHopReader::Report report = reader.read(window.data(), hop == 0);
        const auto ours = std::chrono::steady_clock::now();
        spent += ours - begin;
        benchmark::DoNotOptimize(report);
#ifdef TAVIMBO_HAVE_AUBIO
        const auto peerBegin = std::chrono::steady_clock::now();
        for (int i = 0; i < kHop; ++i)
            in->data[i] = static_cast<smpl_t>(block[i] / 32768.0);
        aubio_pitch_do(peer, in, out);
        peerSpent += std::chrono::steady_clock::now() - peerBegin;
        // Once both have a whole window of the vowel.
        if (hop >= 8 && report.note > 0.0) {
            ++compared;
            if (std::abs(report.note - out->data[0]) > 0.5)
                ++disagreements;
        }
#endif
        hop = (hop + 1) % hops;
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["us_per_hop"] = static_cast<double>(spent.count()) * 1e-3 / iterations;
#ifdef TAVIMBO_HAVE_AUBIO
    state.counters["peer_us_per_hop"] = static_cast<double>(peerSpent.count()) * 1e-3 / iterations;
    del_fvec(in);
    del_fvec(out);
    del_aubio_pitch(peer);
    if (disagreements > compared / 100)
        state.SkipWithError("aubio's yinfast heard other notes than the precise tracker");
#endif
    benchmark::DoNotOptimize(compared);
}
BENCHMARK(BM_PreciseVoiceHop)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tavimbo
