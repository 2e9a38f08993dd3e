// One render pass of the built Sorbilan.so (loaded through the program's
// loader): 882 frames with all 16 voices sounding. The audio of one pass
// lasts 20 ms, so four instances use 4 x (time per pass) / 20 ms of a core.

#include "host/PluginHost.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

void sendChord(vst::AEffect* effect, vst::VstEvents& list, std::vector<vst::VstMidiEvent>& events)
{
    list.numEvents = 0;
    for (std::size_t i = 0; i < events.size(); ++i)
        list.events[list.numEvents++] = reinterpret_cast<vst::VstEvent*>(&events[i]);
    effect->dispatcher(effect, vst::effProcessEvents, 0, 0, &list, 0.0f);
}

void BM_ProcessReplacing16Voices(benchmark::State& state)
{
    tavimbo::PluginHost host;
    if (!host.loadPlugin(0, SORBILAN_PATH)) {
        state.SkipWithError("Sorbilan.so did not load");
        return;
    }
    host.resumePlugin(0);
    host.setProgram(0, static_cast<int>(state.range(0)));
    tavimbo::PluginInstance* instance = host.instance(0);
    vst::AEffect* effect = instance->effect();

    // All notes off, then 16 notes spread over an octave around the root.
    std::vector<vst::VstMidiEvent> restart{vst::makeMidiEvent(0xB0, 123, 0)};
    std::vector<vst::VstMidiEvent> chord;
    for (int i = 0; i < vst::kHostEventCapacity; ++i)
        chord.push_back(vst::makeMidiEvent(0x90, static_cast<unsigned char>(62 + i), 100));
    vst::VstEvents& list = instance->eventList();

    constexpr int kPassesPerChord = 32;  // 0.64 s, well inside every sample
    int pass = 0;
    for (auto _ : state) {
        if (pass % kPassesPerChord == 0) {
            sendChord(effect, list, restart);
            effect->processReplacing(effect, instance->inputs(), instance->outputs(), 1);
            sendChord(effect, list, chord);
        }
        effect->processReplacing(effect, instance->inputs(), instance->outputs(), tavimbo::PluginHost::kBlockSize);
        benchmark::DoNotOptimize(instance->outputs()[0][0]);
        ++pass;
    }
}

}  // namespace

// Program 0 (the coo) and program 5 (the meow).
BENCHMARK(BM_ProcessReplacing16Voices)->Arg(0)->Arg(5)->Unit(benchmark::kMicrosecond);
