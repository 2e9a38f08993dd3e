// The play update's arithmetic runs on every mouse move and replayed entry.
#include "model/InstrumentModel.h"
#include "model/PitchTable.h"

#include <benchmark/benchmark.h>

namespace {

void BM_FrequencyAndNearestNote(benchmark::State& state)
{
    tavimbo::InstrumentModel m;
    m.createSlot(0, 133);
    double x = 100;
    for (auto _ : state) {
        x = x > 380 ? 100 : x + 0.7;
        m.setPitchHand(0, x, 100);
        m.applyDistance(0, m.distanceFromBody(0));
        benchmark::DoNotOptimize(tavimbo::nearest(m.frequency(0)));
    }
}
BENCHMARK(BM_FrequencyAndNearestNote);

}  // namespace
