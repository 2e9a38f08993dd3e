// How fast a performance is exported to a wave file, as a multiple of real
// time: a minute of melody (a note every 250 ms over two octaves, a rest
// every eighth note, the vibrato on) through each sound source, at normal
// speed, in both latency modes, into a file in the temporary folder.
// realtime_multiple is the seconds of sound written per second of wall time.
#include "app/WaveExport.h"
#include "model/InstrumentModel.h"
#include "model/PitchTable.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

using namespace tavimbo;

std::unique_ptr<RecordBuffer> minuteOfMelody()
{
    InstrumentModel m;
    m.createSlot(0, kDefaultRange);
    auto b = std::make_unique<RecordBuffer>();
    for (int i = 0; i < 240; ++i) {
        PerformanceRecord r;
        r.dt = i == 0 ? 0 : 250;
        const bool rest = i % 8 == 7;
        r.x = rest ? canvas::kBodyCentreX : m.handXForNote(0, kLowestNote + (i * 5) % 25, 0.0);
        r.y = canvas::kNoteLineY;
        r.volumeY = i == 0 ? canvas::kVolumeHandLoudest : -1.0;
        b->append(r);
    }
    return b;
}

void BM_Export(benchmark::State& state)
{
    const auto performance = minuteOfMelody();
    ExportSettings s;
    s.source = static_cast<OutputMode>(state.range(0));
    s.latency = state.range(1) ? LatencyMode::Low : LatencyMode::Standard;
    s.pluginPath = SORBILAN_PATH;
    const std::string out = "/tmp/tavimbo_export_bench_" + std::to_string(getpid()) + ".wav";
    const double seconds = static_cast<double>(exportFrames(*performance, s)) / 44100.0;
    for (auto _ : state) {
        if (exportPerformance(*performance, s, out) != ExportResult::Written) {
            state.SkipWithError("the export failed");
            break;
        }
    }
    std::remove(out.c_str());
    state.counters["audio_seconds"] = seconds;
    state.counters["realtime_multiple"] =
        benchmark::Counter(seconds, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_Export)
    ->ArgNames({"source", "low_latency"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({2, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
