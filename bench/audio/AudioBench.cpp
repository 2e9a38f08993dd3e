// One render pass of the sine synthesizer with four voices, on the virtual
// device: the mix, the limit and conversion, and the write into the ring.
// ns_per_sample is the time of a pass divided by its samples; realtime_percent
// is the share of one core the passes take to keep up with 44100 Hz.

#include "audio/SineSynth.h"
#include "audio/VirtualWaveOutBackend.h"
#include "model/InstrumentModel.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace tavimbo {
namespace {

// Queues every finished buffer again at once, as the program's owner does.
class Requeuer : public NoticeTarget {
public:
    WaveOutDevice* device = nullptr;  // null: the notices are dropped
    void postNotice(int, WaveHeader* header) override
    {
        if (device)
            device->requeue(header);
    }
};

void BM_SineSynthPass(benchmark::State& state)
{
    const auto samples = static_cast<unsigned>(state.range(0));
    VirtualWaveOutScope scope;
    Requeuer owner;
    SineSynth synth(&owner);
    owner.device = &synth.device();
    const double frequencies[] = {220.0, 440.0, 880.0, 1760.0};
    for (double f : frequencies) {
        const int slot = synth.slotCount();
        synth.addInstrument(133);
        synth.setVoiceFrequency(slot, f);
        synth.trigger(slot);
    }
    synth.device().open(&owner);
    synth.device().queueAll();
    synth.device().restart();
    auto device = scope.last();
    // Past the fade-ins (at most 8000 samples), then the steady state.
    for (int i = 0; i < 20; ++i) {
        device->advance(882);
        synth.renderPass();
    }

    double rendered = 0.0;
    std::chrono::nanoseconds spent{0};
    for (auto _ : state) {
        device->advance(samples);  // the play position moves on by one pass
        const auto begin = std::chrono::steady_clock::now();
        rendered += synth.renderPass();
        spent += std::chrono::steady_clock::now() - begin;
    }

    const double nsPerSample = static_cast<double>(spent.count()) / rendered;
    state.counters["samples_per_pass"] = rendered / static_cast<double>(state.iterations());
    state.counters["ns_per_sample"] = nsPerSample;
    state.counters["realtime_percent"] = nsPerSample * 44100.0 * 1e-9 * 100.0;
    owner.device = nullptr;
    synth.device().reset();
    synth.device().close();
    model().setVoiceControl(nullptr);
}
BENCHMARK(BM_SineSynthPass)->Arg(441)->Arg(882);

}  // namespace
}  // namespace tavimbo
