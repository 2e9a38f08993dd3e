// One render pass of 882 frames with 16 voices sounding, played in turn,
// pass for pass, through several renders in one benchmark, so that a shared
// machine's load falls on all of them alike:
//   BM_ProcessReplacing16Voices  the built Sorbilan.so, loaded through the
//                                program's loader, labelled with the loops
//                                its voices take; beside it Debian's Kars
//                                synth (dpf-plugins-vst), loaded and driven
//                                the same way, 16 held notes of one voice
//                                each (kars_ns_per_voice_frame), and the
//                                render Sorbilan had before it was rewritten
//                                for speed (the tests' reference) over the
//                                same shipped samples
//                                (reference_ns_per_voice_frame);
//   BM_LoopsRender16Voices       Sorbilan's render as objects, with each of
//                                its four-voice loops (plain C++, SSE2,
//                                AVX2), beside Kars.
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
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int kVoices = 16;
constexpr int kFrames = tavimbo::PluginHost::kBlockSize;
constexpr int kPassesPerChord = 32;  // 0.64 s, well inside every sample
// The pass that ends a chord: all sound off frees the voices within 2 ms.
constexpr int kRestartFrames = 96;
constexpr const char* kPeerPath = "/usr/lib/vst/Kars-vst.so";

// All sound off, then 16 notes spread over an octave around the root.
std::vector<vst::VstMidiEvent> restartEvents() { return {vst::makeMidiEvent(0xB0, 120, 0)}; }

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

// One render the chord is played through: its effect record's two calls,
// and the time its passes took.
struct Player {
    std::function<void(vst::VstEvents*)> processEvents;
    std::function<void(int)> process;
    std::chrono::nanoseconds spent{0};
};

// Plays the chord through every player in turn, pass for pass: every 32
// passes the notes stop (a pass of kRestartFrames) and start again. Counters:
// ns_per_voice_frame for the first player, <name>_ns_per_voice_frame for
// the others.
void playChord(benchmark::State& state, std::vector<std::pair<std::string, Player*>> players)
{
    std::vector<vst::VstMidiEvent> restart = restartEvents();
    std::vector<vst::VstMidiEvent> chord = chordEvents();
    vst::VstEvents restartList = listOf(restart);
    vst::VstEvents chordList = listOf(chord);
    vst::VstEvents empty{};
    int pass = 0;
    for (auto _ : state) {
        for (auto& [name, player] : players) {
            const auto begin = std::chrono::steady_clock::now();
            if (pass % kPassesPerChord == 0) {
                player->processEvents(&restartList);
                player->process(kRestartFrames);
                player->processEvents(&chordList);
            } else if (pass % kPassesPerChord == 1) {
                player->processEvents(&empty);
            }
            player->process(kFrames);
            player->spent += std::chrono::steady_clock::now() - begin;
        }
        ++pass;
    }
    const double voiceFrames = static_cast<double>(state.iterations()) * kVoices * kFrames;
    for (auto& [name, player] : players)
        state.counters[name.empty() ? "ns_per_voice_frame" : name + "_ns_per_voice_frame"] =
            static_cast<double>(player->spent.count()) / voiceFrames;
}

// A plug-in library loaded into a slot of the host, at the host's rate and
// block size.
class Library {
public:
    Library(tavimbo::PluginHost& host, int slot, const char* path, int program)
    {
        if (!host.loadPlugin(slot, path))
            return;
        host.resumePlugin(slot);
        host.setProgram(slot, program);
        instance_ = host.instance(slot);
        vst::AEffect* effect = instance_->effect();
        player.processEvents = [effect](vst::VstEvents* list) {
            effect->dispatcher(effect, vst::effProcessEvents, 0, 0, list, 0.0f);
        };
        player.process = [this, effect](int frames) {
            effect->processReplacing(effect, instance_->inputs(), instance_->outputs(), frames);
            benchmark::DoNotOptimize(instance_->outputs()[0][0]);
        };
    }

    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    bool isLoaded() const { return instance_ != nullptr; }

    // Outside the timing: the chord again, which must sound within 16 passes.
    bool soundsTheChord()
    {
        std::vector<vst::VstMidiEvent> chord = chordEvents();
        vst::VstEvents chordList = listOf(chord);
        player.processEvents(&chordList);
        float peak = 0.0f;
        for (int pass = 0; pass < 16; ++pass) {
            player.process(kFrames);
            for (int c = 0; c < instance_->numOutputs(); ++c)
                for (int i = 0; i < kFrames; ++i)
                    peak = std::max(peak, std::abs(instance_->outputs()[c][i]));
        }
        return peak >= 1e-3f;
    }

    Player player;

private:
    tavimbo::PluginInstance* instance_ = nullptr;
};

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

// Anything with processEvents(list) and processReplacing(outputs, frames),
// into buffers of its own.
template <typename Render>
struct ObjectPlayer {
    explicit ObjectPlayer(Render& render) : left(kFrames), right(kFrames)
    {
        player.processEvents = [&render](vst::VstEvents* list) { render.processEvents(list); };
        player.process = [this, &render](int frames) {
            float* outputs[] = {left.data(), right.data()};
            render.processReplacing(outputs, frames);
            benchmark::DoNotOptimize(left[0]);
        };
    }

    ObjectPlayer(const ObjectPlayer&) = delete;
    ObjectPlayer& operator=(const ObjectPlayer&) = delete;

    std::vector<float> left, right;
    Player player;
};

const char* loopsName(sorbilan::VoiceLoops loops)
{
    const char* names[] = {"plain", "sse2", "avx2"};
    return names[static_cast<int>(loops)];
}

// Kars beside the measured render where it is installed; the figures of
// the measured render stand without it.
bool hasPeer() { return std::filesystem::exists(kPeerPath); }

void BM_ProcessReplacing16Voices(benchmark::State& state)
{
    const int program = static_cast<int>(state.range(0));
    tavimbo::PluginHost host;
    Library sorbilan(host, 0, SORBILAN_PATH, program);
    if (!sorbilan.isLoaded()) {
        state.SkipWithError("Sorbilan.so did not load");
        return;
    }
    std::vector<std::pair<std::string, Player*>> players{{"", &sorbilan.player}};
    std::optional<Library> kars;
    if (hasPeer()) {
        kars.emplace(host, 1, kPeerPath, 0);
        if (!kars->isLoaded()) {
            state.SkipWithError("Kars-vst.so did not load");
            return;
        }
        players.emplace_back("kars", &kars->player);
    }
    const auto plugin = shippedSampler(program);
    sorbilan::reference::ReferenceSampler old(*plugin);
    ObjectPlayer<sorbilan::reference::ReferenceSampler> reference(old);
    players.emplace_back("reference", &reference.player);

    playChord(state, players);
    // The library's loops, as this copy of the same objects finds them in
    // the same process (the same CPU, the same environment).
    state.SetLabel(loopsName(sorbilan::fastestVoiceLoops()));
    if (!sorbilan.soundsTheChord() || (kars && !kars->soundsTheChord()))
        state.SkipWithError("the chord did not sound");
}

// Sorbilan's render as objects, with the four-voice loops of the second
// argument: 0 plain C++, 1 SSE2 (as on a machine without AVX2), 2 AVX2.
void BM_LoopsRender16Voices(benchmark::State& state)
{
    const auto loops = static_cast<sorbilan::VoiceLoops>(state.range(1));
    if (!sorbilan::voiceLoopsAvailable(loops)) {
        state.SkipWithError("not on this machine: the CPU does not run these loops");
        return;
    }
    const auto plugin = shippedSampler(static_cast<int>(state.range(0)));
    ObjectPlayer<sorbilan::SamplerPlugin> render(*plugin);
    std::vector<std::pair<std::string, Player*>> players{{"", &render.player}};
    tavimbo::PluginHost host;
    std::optional<Library> kars;
    if (hasPeer()) {
        kars.emplace(host, 0, kPeerPath, 0);
        if (kars->isLoaded())
            players.emplace_back("kars", &kars->player);
    }
    sorbilan::useVoiceLoops(loops);
    playChord(state, players);
    sorbilan::useVoiceLoops(sorbilan::fastestVoiceLoops());
    state.SetLabel(loopsName(loops));
}

}  // namespace

// Program 0 (the coo) and program 5 (the meow); each with every loop.
BENCHMARK(BM_ProcessReplacing16Voices)->Arg(0)->Arg(5)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoopsRender16Voices)
    ->ArgsProduct({{0, 5}, {0, 1, 2}})
    ->Unit(benchmark::kMicrosecond);
