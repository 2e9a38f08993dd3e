// The block as a plain VST 2 host measures it: each library loaded with
// dlopen and driven through its effect record alone (open, rate, block
// size, resume, program 0), 16 notes (60 to 75, velocity 100) struck and
// held, and then block after block of 882 frames, each preceded by an event
// list, with only the processReplacing call timed. Sorbilan and Debian's
// Kars (dpf-plugins-vst) take their blocks in turn, so that a shared
// machine's load falls on both alike. Counters: us_per_block for Sorbilan,
// kars_us_per_block for Kars.
//   BM_PlainHostHeldChord/<width>      struck once and held for the whole
//                                      run, so that most blocks find every
//                                      voice past its sample's end;
//   BM_PlainHostSoundingChord/<width>  struck again every 64 blocks (all
//                                      sound off, then the notes 128
//                                      frames on), so that every voice
//                                      reads its sample.
// Width 2 lets Sorbilan take the fastest loops the machine has (or those
// the run's TAVIMBO_VECTOR_WIDTH allows), 1 keeps it to SSE2 and 0 to plain
// C++: TAVIMBO_VECTOR_WIDTH is set so while the library loads, which it
// must do afresh.

#include "host/VstInterface.h"

#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int kFrames = 882;
constexpr float kRate = 44100.0f;
constexpr int kFirstNote = 60;
constexpr int kNotes = 16;
constexpr const char* kPeerPath = "/usr/lib/vst/Kars-vst.so";
constexpr const char* kWidthVariable = "TAVIMBO_VECTOR_WIDTH";
// Host opcodes a plug-in may ask besides the interface's version.
constexpr std::int32_t kAudioMasterGetSampleRate = 16;
constexpr std::int32_t kAudioMasterGetBlockSize = 17;

extern "C" std::intptr_t plainHost(vst::AEffect*, std::int32_t opcode, std::int32_t, std::intptr_t, void*, float)
{
    switch (opcode) {
    case vst::audioMasterVersion:
        return vst::kInterfaceVersion;
    case kAudioMasterGetSampleRate:
        return static_cast<std::intptr_t>(kRate);
    case kAudioMasterGetBlockSize:
        return kFrames;
    default:
        return 0;
    }
}

// One plug-in library as a plain host holds it, with its own two outputs.
class PlainPlugin {
public:
    // width, when not null, is TAVIMBO_VECTOR_WIDTH while the library loads.
    PlainPlugin(const char* path, const char* width)
    {
        const char* before = std::getenv(kWidthVariable);
        const std::string kept = before ? before : "";
        if (width)
            setenv(kWidthVariable, width, 1);
        handle_ = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (width && before)
            setenv(kWidthVariable, kept.c_str(), 1);
        else if (width)
            unsetenv(kWidthVariable);
        if (!handle_)
            return;
        auto entry = reinterpret_cast<vst::EntryProc>(dlsym(handle_, "VSTPluginMain"));
        if (!entry)
            entry = reinterpret_cast<vst::EntryProc>(dlsym(handle_, "main"));
        effect_ = entry ? entry(&plainHost) : nullptr;
        if (!effect_ || effect_->magic != vst::kEffectMagic || effect_->numOutputs < 1) {
            effect_ = nullptr;
            return;
        }
        // As many outputs as the record announces (Kars has one, Sorbilan two).
        buffers_.assign(static_cast<std::size_t>(effect_->numOutputs), std::vector<float>(kFrames));
        for (auto& buffer : buffers_)
            outputs_.push_back(buffer.data());
        dispatch(vst::effOpen, 0, nullptr, 0.0f);
        dispatch(vst::effSetSampleRate, 0, nullptr, kRate);
        dispatch(vst::effSetBlockSize, kFrames, nullptr, 0.0f);
        dispatch(vst::effMainsChanged, 1, nullptr, 0.0f);
        dispatch(vst::effSetProgram, 0, nullptr, 0.0f);
    }

    ~PlainPlugin()
    {
        if (effect_) {
            dispatch(vst::effMainsChanged, 0, nullptr, 0.0f);
            dispatch(vst::effClose, 0, nullptr, 0.0f);
        }
        if (handle_)
            dlclose(handle_);
    }

    PlainPlugin(const PlainPlugin&) = delete;
    PlainPlugin& operator=(const PlainPlugin&) = delete;

    bool isLoaded() const { return effect_ != nullptr; }

    void processEvents(vst::VstEvents* list) { dispatch(vst::effProcessEvents, 0, list, 0.0f); }

    // One block; returns the time processReplacing took.
    std::chrono::nanoseconds process()
    {
        const auto begin = std::chrono::steady_clock::now();
        effect_->processReplacing(effect_, nullptr, outputs_.data(), kFrames);
        const auto end = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(outputs_[0][0]);
        return end - begin;
    }

    float peak() const
    {
        float most = 0.0f;
        for (const auto& buffer : buffers_)
            for (float value : buffer)
                most = std::max(most, std::abs(value));
        return most;
    }

private:
    std::intptr_t dispatch(std::int32_t opcode, std::intptr_t value, void* ptr, float opt)
    {
        return effect_->dispatcher(effect_, opcode, 0, value, ptr, opt);
    }

    void* handle_ = nullptr;
    vst::AEffect* effect_ = nullptr;
    std::vector<std::vector<float>> buffers_;
    std::vector<float*> outputs_;
};

const char* const kWidths[] = {"scalar", "sse2", nullptr};

// The loops Sorbilan takes at a width, as it chooses them: the widest the
// CPU has, narrowed by the width set, or for the fastest by the run's own
// TAVIMBO_VECTOR_WIDTH.
const char* loopsAt(std::size_t width)
{
    const char* set = kWidths[width] ? kWidths[width] : std::getenv(kWidthVariable);
    const std::string narrowed = set ? set : "";
    if (narrowed == "scalar")
        return "plain";
#if defined(__x86_64__)
    if (narrowed != "sse2" && __builtin_cpu_supports("avx2"))
        return "avx2";
    return "sse2";
#else
    return "plain";
#endif
}

// Plays the chord through both, block for block. restrikeEvery > 0: every
// so many blocks the block begins with all sound off and strikes the chord
// again 128 frames in, after the fade.
void playHeldChord(benchmark::State& state, int restrikeEvery)
{
    const auto width = static_cast<std::size_t>(state.range(0));
    // The library must load afresh for the width to take effect.
    if (void* loaded = dlopen(SORBILAN_PATH, RTLD_NOW | RTLD_NOLOAD)) {
        dlclose(loaded);
        state.SkipWithError("Sorbilan.so is loaded already: the width cannot take effect");
        return;
    }
    PlainPlugin sorbilan(SORBILAN_PATH, kWidths[width]);
    if (!sorbilan.isLoaded()) {
        state.SkipWithError("Sorbilan.so did not load");
        return;
    }
    if (!std::filesystem::exists(kPeerPath)) {
        state.SkipWithError("not on this machine: Kars (dpf-plugins-vst) is not installed");
        return;
    }
    PlainPlugin kars(kPeerPath, nullptr);
    if (!kars.isLoaded()) {
        state.SkipWithError("Kars-vst.so did not load");
        return;
    }

    std::vector<vst::VstMidiEvent> strike, restrike{vst::makeMidiEvent(0xB0, 120, 0)};
    for (int i = 0; i < kNotes; ++i) {
        strike.push_back(vst::makeMidiEvent(0x90, static_cast<unsigned char>(kFirstNote + i), 100));
        restrike.push_back(vst::makeMidiEvent(0x90, static_cast<unsigned char>(kFirstNote + i), 100, 128));
    }
    // 17 events: a list of its own length, as any host may send.
    struct List {
        std::int32_t numEvents;
        std::intptr_t reserved;
        vst::VstEvent* events[kNotes + 1];
    };
    auto listOf = [](std::vector<vst::VstMidiEvent>& events) {
        List list{};
        for (auto& event : events)
            list.events[list.numEvents++] = reinterpret_cast<vst::VstEvent*>(&event);
        return list;
    };
    List chord = listOf(strike), again = listOf(restrike);
    auto* chordList = reinterpret_cast<vst::VstEvents*>(&chord);
    auto* againList = reinterpret_cast<vst::VstEvents*>(&again);
    vst::VstEvents empty{};
    // Both must sound within the first 16 blocks.
    float ourPeak = 0.0f, peerPeak = 0.0f;
    for (int block = 0; block < 16; ++block) {
        sorbilan.processEvents(block == 0 ? chordList : &empty);
        sorbilan.process();
        kars.processEvents(block == 0 ? chordList : &empty);
        kars.process();
        ourPeak = std::max(ourPeak, sorbilan.peak());
        peerPeak = std::max(peerPeak, kars.peak());
    }
    if (ourPeak < 1e-3f || peerPeak < 1e-3f) {
        state.SkipWithError("the chord did not sound");
        return;
    }

    std::chrono::nanoseconds ours{0}, peer{0};
    std::int64_t block = 0;
    for (auto _ : state) {
        vst::VstEvents* events = restrikeEvery > 0 && ++block % restrikeEvery == 0 ? againList : &empty;
        sorbilan.processEvents(events);
        ours += sorbilan.process();
        kars.processEvents(events);
        peer += kars.process();
    }
    const double blocks = static_cast<double>(state.iterations());
    state.counters["us_per_block"] = static_cast<double>(ours.count()) * 1e-3 / blocks;
    state.counters["kars_us_per_block"] = static_cast<double>(peer.count()) * 1e-3 / blocks;
    state.SetLabel(loopsAt(width));
}

// Struck once and held to the end of the run.
void BM_PlainHostHeldChord(benchmark::State& state) { playHeldChord(state, 0); }

// Struck again every 64 blocks (1.28 s, before the highest note's sample
// ends at 1.51 s), so that every voice reads its sample.
void BM_PlainHostSoundingChord(benchmark::State& state) { playHeldChord(state, 64); }

}  // namespace

BENCHMARK(BM_PlainHostHeldChord)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainHostSoundingChord)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
