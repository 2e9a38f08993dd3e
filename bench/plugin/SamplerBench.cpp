// One render pass of 882 frames with 16 voices sounding, three ways side by
// side in one run:
//   BM_ProcessReplacing16Voices  the built Sorbilan.so, loaded through the
//                                program's loader;
//   BM_ReferenceRender16Voices   the render Sorbilan had before it was
//                                rewritten for speed (the tests' reference),
//                                over the same shipped samples;
//   BM_LoopsRender16Voices       Sorbilan's render as objects, with each of
//                                its four-voice loops (plain C++, SSE2, AVX2);
//   BM_PeerKars16Voices          Debian's Kars synth (dpf-plugins-vst),
//                                loaded and driven the same way, 16 held
//                                notes of one voice each.
// ns_per_voice_frame is the time of a pass divided by 16 x 882. The audio of
// one pass lasts 20 ms, so four instances use 4 x (time per pass) / 20 ms of
// a core.

#include "host/PluginHost.h"
#include "plugin/SamplerPlugin.h"
#include "plugin/VoiceRender.h"
#include "ReferenceSampler.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kVoices = 16;
constexpr int kFrames = tavimbo::PluginHost::kBlockSize;
constexpr int kPassesPerChord = 32;  // 0.64 s, well inside every sample
constexpr const char* kPeerPath = "/usr/lib/vst/Kars-vst.so";

// All notes off, then 16 notes spread over an octave around the root.
std::vector<vst::VstMidiEvent> restartEvents() { return {vst::makeMidiEvent(0xB0, 123, 0)}; }

std::vector<vst::VstMidiEvent> chordEvents()
{
    std::vector<vst::VstMidiEvent> chord;
    for (int i = 0; i < kVoices; ++i)
        chord.push_back(vst::makeMidiEvent(0x90, static_cast<unsigned char>(62 + i), 100));
    return chord;
}

vst::VstEvents listOf(std::vector<vst::VstMidiEvent>& events)
{
    vst::VstEvents list{};
    for (std::size_t i = 0; i < events.size() && i < vst::kHostEventCapacity; ++i)
        list.events[list.numEvents++] = reinterpret_cast<vst::VstEvent*>(&events[i]);
    return list;
}

void reportPerVoiceFrame(benchmark::State& state, std::chrono::nanoseconds spent)
{
    const double voiceFrames = static_cast<double>(state.iterations()) * kVoices * kFrames;
    state.counters["ns_per_voice_frame"] = static_cast<double>(spent.count()) / voiceFrames;
}

// Plays the chord through anything with the effect record's calls: every
// 32 passes the notes stop (a pass of one frame) and start again.
template <typename ProcessEvents, typename Process>
void playChord(benchmark::State& state, ProcessEvents processEvents, Process process)
{
    std::vector<vst::VstMidiEvent> restart = restartEvents();
    std::vector<vst::VstMidiEvent> chord = chordEvents();
    vst::VstEvents restartList = listOf(restart);
    vst::VstEvents chordList = listOf(chord);
    vst::VstEvents empty{};
    int pass = 0;
    const auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (pass % kPassesPerChord == 0) {
            processEvents(&restartList);
            process(1);
            processEvents(&chordList);
        } else if (pass % kPassesPerChord == 1) {
            processEvents(&empty);
        }
        process(kFrames);
        ++pass;
    }
    reportPerVoiceFrame(state, std::chrono::steady_clock::now() - begin);
}

// A plug-in library through the program's loader, at the host's rate and
// block size.
void playLibrary(benchmark::State& state, const char* path, int program)
{
    tavimbo::PluginHost host;
    if (!host.loadPlugin(0, path)) {
        state.SkipWithError((std::string(path) + " did not load").c_str());
        return;
    }
    host.resumePlugin(0);
    host.setProgram(0, program);
    tavimbo::PluginInstance* instance = host.instance(0);
    vst::AEffect* effect = instance->effect();
    playChord(
        state, [&](vst::VstEvents* list) { effect->dispatcher(effect, vst::effProcessEvents, 0, 0, list, 0.0f); },
        [&](int frames) {
            effect->processReplacing(effect, instance->inputs(), instance->outputs(), frames);
            benchmark::DoNotOptimize(instance->outputs()[0][0]);
        });
    // Outside the timing: the chord again, which must sound within 16 passes.
    std::vector<vst::VstMidiEvent> chord = chordEvents();
    vst::VstEvents chordList = listOf(chord);
    effect->dispatcher(effect, vst::effProcessEvents, 0, 0, &chordList, 0.0f);
    float peak = 0.0f;
    for (int pass = 0; pass < 16; ++pass) {
        effect->processReplacing(effect, instance->inputs(), instance->outputs(), kFrames);
        for (int c = 0; c < instance->numOutputs(); ++c)
            for (int i = 0; i < kFrames; ++i)
                peak = std::max(peak, std::abs(instance->outputs()[c][i]));
    }
    if (peak < 1e-3f)
        state.SkipWithError("the chord did not sound");
}

void BM_ProcessReplacing16Voices(benchmark::State& state)
{
    playLibrary(state, SORBILAN_PATH, static_cast<int>(state.range(0)));
}

// Built from the same objects and the same shipped samples as the library.
extern "C" std::intptr_t versionOnlyHost(vst::AEffect*, std::int32_t opcode, std::int32_t, std::intptr_t, void*, float)
{
    return opcode == vst::audioMasterVersion ? vst::kInterfaceVersion : 0;
}

// A plug-in object over the shipped samples, at the host's rate.
std::unique_ptr<sorbilan::SamplerPlugin> shippedSampler(int program)
{
    const std::string folder = std::filesystem::path(SORBILAN_PATH).parent_path().string();
    auto plugin = std::make_unique<sorbilan::SamplerPlugin>(&versionOnlyHost, folder);
    plugin->dispatch(vst::effSetSampleRate, 0, 0, nullptr, tavimbo::PluginHost::kSampleRate);
    plugin->setProgram(program);
    return plugin;
}

void BM_ReferenceRender16Voices(benchmark::State& state)
{
    const auto plugin = shippedSampler(static_cast<int>(state.range(0)));
    sorbilan::reference::ReferenceSampler old(*plugin);
    std::vector<float> left(kFrames), right(kFrames);
    float* outputs[] = {left.data(), right.data()};
    playChord(
        state, [&](vst::VstEvents* list) { old.processEvents(list); },
        [&](int frames) {
            old.processReplacing(outputs, frames);
            benchmark::DoNotOptimize(left[0]);
        });
}

// Sorbilan's render as objects, with the four-voice loops of the second
// argument: 0 plain C++, 1 SSE2 (as on a machine without AVX2), 2 AVX2.
void BM_LoopsRender16Voices(benchmark::State& state)
{
    const auto loops = static_cast<sorbilan::VoiceLoops>(state.range(1));
    const auto plugin = shippedSampler(static_cast<int>(state.range(0)));
    std::vector<float> left(kFrames), right(kFrames);
    float* outputs[] = {left.data(), right.data()};
    sorbilan::useVoiceLoops(loops);
    playChord(
        state, [&](vst::VstEvents* list) { plugin->processEvents(list); },
        [&](int frames) {
            plugin->processReplacing(outputs, frames);
            benchmark::DoNotOptimize(left[0]);
        });
    sorbilan::useVoiceLoops(sorbilan::fastestVoiceLoops());
}

// Programs 0 and 5, each with the loops this machine has (asked here: the
// benchmarks are listed before the library's own start-up code may run).
void loopsArguments(benchmark::internal::Benchmark* b)
{
    int fastest = static_cast<int>(sorbilan::VoiceLoops::portable);
#if defined(__x86_64__)
    __builtin_cpu_init();
    fastest = static_cast<int>(__builtin_cpu_supports("avx2") ? sorbilan::VoiceLoops::avx2 : sorbilan::VoiceLoops::sse2);
#endif
    for (int program : {0, 5})
        for (int loops = 0; loops <= fastest; ++loops)
            b->Args({program, loops});
}

void BM_PeerKars16Voices(benchmark::State& state)
{
    if (!std::filesystem::exists(kPeerPath)) {
        state.SkipWithError("Kars-vst.so is not installed (dpf-plugins-vst)");
        return;
    }
    playLibrary(state, kPeerPath, 0);
}

}  // namespace

// Program 0 (the coo) and program 5 (the meow).
BENCHMARK(BM_ProcessReplacing16Voices)->Arg(0)->Arg(5)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReferenceRender16Voices)->Arg(0)->Arg(5)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoopsRender16Voices)->Apply(loopsArguments)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeerKars16Voices)->Unit(benchmark::kMicrosecond);
