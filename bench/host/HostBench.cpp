// The plug-in host on the virtual device, which moves only when the
// benchmark advances it.
//
// BM_PluginHostPass: one render pass of the host's stream with four
// Sorbilan instances (the built Sorbilan.so, program 5) sounding 16 voices
// each: the delivery, every instance's processReplacing, the mix, the limit
// and conversion, and the write into the ring. ns_per_sample is the time of a
// pass divided by its samples; realtime_percent is the share of one core the
// passes take to keep up with 44100 Hz. After each pass the same four
// instances render a block of as many frames again, called directly as the
// host calls them (blocks_ns_per_sample, blocks_realtime_percent): the work
// the host hands on, measured interleaved with the pass, so that the pass
// over the blocks is the host's own cost, and a shared machine's load falls
// on both alike.
//
// BM_SendMidiContended: sendMidi from one or two threads while a render
// thread empties the pool, pass after pass.

#include "audio/VirtualWaveOutBackend.h"
#include "host/PluginHost.h"
#include "model/MidiDefs.h"
#include "plugin/SamplerPlugin.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <thread>

namespace tavimbo {
namespace {

constexpr int kInstances = 4;
constexpr int kProgram = 5;
constexpr int kVoices = sorbilan::SamplerPlugin::kVoiceCount;
constexpr int kLowestNote = 62;  // 16 notes a semitone apart, 62..77
constexpr int kFull = midi::kMaxControllerValue;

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

// A host with Sorbilan in slots 0..3, resumed, on program 5, and its device
// opened and queued as a start does, without the render thread: whoever
// holds it runs the passes.
class SorbilanHost {
public:
    bool open()
    {
        for (int slot = 0; slot < kInstances; ++slot) {
            if (!host.loadPlugin(slot, SORBILAN_PATH))
                return false;
            host.resumePlugin(slot);
            host.setProgram(slot, kProgram);
        }
        WaveOutDevice& ring = host.stream().device();
        if (!ring.open(&owner_) || !ring.queueAll())
            return false;
        ring.restart();
        owner_.device = &ring;
        device = scope_.last();
        // The first pass puts the write position renderAhead frames past the
        // play position, where every later pass finds it.
        pass(PluginHost::kBlockSize);
        return true;
    }

    ~SorbilanHost()
    {
        owner_.device = nullptr;
        host.stop();
    }

    // The device plays frames, then the host renders as many.
    int pass(unsigned frames)
    {
        device->advance(frames);
        return host.renderPass();
    }

private:
    VirtualWaveOutScope scope_;  // before the host: its device plays here
    Requeuer owner_;

public:
    PluginHost host{&owner_};
    std::shared_ptr<VirtualWaveOutBackend> device;
};

// The voices of the instance in a slot that play inside their sample: held,
// and read before the sample's last stored frame. The instance's object is
// the module's SamplerPlugin, built from the same header.
int soundingVoices(PluginHost& host, int slot)
{
    const auto* plugin = static_cast<const sorbilan::SamplerPlugin*>(host.instance(slot)->effect()->object);
    const sorbilan::Sample& sample = plugin->samples().sample(plugin->liveSampleIndex());
    const double frames = static_cast<double>(sample.storedSize()) / std::max(sample.format().blockAlign, 1);
    int sounding = 0;
    for (int v = 0; v < kVoices; ++v)
        if (plugin->voice(v).held && plugin->voice(v).phase < frames)
            ++sounding;
    return sounding;
}

int fewestSoundingVoices(PluginHost& host)
{
    int fewest = kVoices;
    for (int slot = 0; slot < kInstances; ++slot)
        fewest = std::min(fewest, soundingVoices(host, slot));
    return fewest;
}

// Starts all 16 voices of every instance again from the beginning of the
// sample, at full volume and expression: all sound off (which frees the
// voices within 2 ms, well inside the pass) and the controllers in one pass, the 16 note-ons of each
// instance (a whole pool) in the next. Sent before the device moves, the
// messages fall on the first frame of their pass.
void restartVoices(SorbilanHost& h, unsigned frames)
{
    for (int slot = 0; slot < kInstances; ++slot) {
        const int control = midi::status(midi::kControlChange, slot);
        h.host.sendMidi(control, midi::cc::kAllSoundOff, 0);
        h.host.sendMidi(control, midi::cc::kVolume, kFull);
        h.host.sendMidi(control, midi::cc::kExpression, kFull);
    }
    h.pass(frames);
    for (int slot = 0; slot < kInstances; ++slot)
        for (int v = 0; v < kVoices; ++v)
            h.host.sendMidi(midi::status(midi::kNoteOn, slot), kLowestNote + v, midi::kMaxVelocity);
    h.pass(frames);
}

void BM_PluginHostPass(benchmark::State& state)
{
    const auto samples = static_cast<unsigned>(state.range(0));
    SorbilanHost h;
    if (!h.open()) {
        state.SkipWithError("Sorbilan.so did not load or the device did not open");
        return;
    }
    restartVoices(h, samples);
    if (fewestSoundingVoices(h.host) != kVoices) {
        state.SkipWithError("not every instance plays 16 voices");
        return;
    }

    // The highest note reads the 2.4 s sample 1.19 times as fast, so every
    // voice still sounds 1 s after its start (the pass and the direct
    // blocks each move it on); the voices start again then, outside the
    // measurement, after the count of those still sounding.
    constexpr unsigned kFramesPerStart = 44100;
    unsigned sinceStart = 0;
    int fewestSounding = kVoices;
    double quietestDb = std::numeric_limits<double>::max();
    double rendered = 0.0;
    double passes = 0.0;
    std::chrono::nanoseconds spent{0};
    std::chrono::nanoseconds blocks{0};
    for (auto _ : state) {
        if (sinceStart >= kFramesPerStart) {
            state.PauseTiming();
            fewestSounding = std::min(fewestSounding, fewestSoundingVoices(h.host));
            restartVoices(h, samples);
            sinceStart = 0;
            state.ResumeTiming();
        }
        h.device->advance(samples);  // the play position moves on by one pass
        const auto begin = std::chrono::steady_clock::now();
        const int frames = h.host.renderPass();
        const auto passed = std::chrono::steady_clock::now();
        for (int slot = 0; slot < kInstances; ++slot) {
            PluginInstance* instance = h.host.instance(slot);
            vst::AEffect* effect = instance->effect();
            effect->processReplacing(effect, instance->inputs(), instance->outputs(), frames);
        }
        blocks += std::chrono::steady_clock::now() - passed;
        spent += passed - begin;
        rendered += frames;
        quietestDb = std::min(quietestDb, h.host.stream().levelDb());
        passes += 1.0;
        sinceStart += 2 * samples;
    }
    fewestSounding = std::min(fewestSounding, fewestSoundingVoices(h.host));

    const double nsPerSample = static_cast<double>(spent.count()) / rendered;
    const double blocksNsPerSample = static_cast<double>(blocks.count()) / rendered;
    state.counters["samples_per_pass"] = rendered / passes;
    state.counters["ns_per_sample"] = nsPerSample;
    state.counters["realtime_percent"] = nsPerSample * 44100.0 * 1e-9 * 100.0;
    state.counters["blocks_ns_per_sample"] = blocksNsPerSample;
    state.counters["blocks_realtime_percent"] = blocksNsPerSample * 44100.0 * 1e-9 * 100.0;
    // Every measured pass: the fewest voices an instance had sounding, and
    // the lowest peak of the mix (dB before the limit).
    state.counters["min_voices"] = fewestSounding;
    state.counters["min_peak_db"] = quietestDb;
    if (fewestSounding != kVoices || quietestDb == OutputStream::kSilenceDb)
        state.SkipWithError("a measured pass did not play 16 voices in every instance");
}
BENCHMARK(BM_PluginHostPass)->Arg(441)->Arg(882);

// What reaches the plug-ins: every event list the host hands over is counted
// on its way to Sorbilan's own dispatcher.
std::atomic<std::int64_t> g_delivered{0};
vst::DispatcherProc g_sorbilanDispatcher = nullptr;

std::intptr_t countingDispatcher(vst::AEffect* effect, std::int32_t opcode, std::int32_t index, std::intptr_t value,
                                 void* ptr, float opt)
{
    if (opcode == vst::effProcessEvents && ptr)
        g_delivered.fetch_add(static_cast<const vst::VstEvents*>(ptr)->numEvents, std::memory_order_relaxed);
    return g_sorbilanDispatcher(effect, opcode, index, value, ptr, opt);
}

// One run of the senders: the host, and a render thread that advances the
// device by 441 frames and runs a pass, again and again without sleeping,
// so the pool empties far more often than the program's 10 ms period would.
// A sender in a tight loop still outruns a pool of 64 records a pass, so
// many of its messages take the dropping path; the counters say how many.
// delivered_per_pass counts every pass of the run, also those before the
// first message and after the last.
//
// Four Sorbilan instances, the plug-in the program hosts, so that the events
// take the real delivery path; the messages are volume changes, which start
// no voice, so a pass holds the pool lock for the delivery and four silent
// blocks and the figure is the lock's rather than the voices' (those are
// BM_PluginHostPass's).
struct SenderRun {
    SorbilanHost h;
    std::atomic<bool> stopping{false};
    std::int64_t passes = 0;
    std::thread renderer;

    void render()
    {
        while (!stopping.load(std::memory_order_relaxed)) {
            h.pass(441);
            ++passes;
        }
    }
};
std::unique_ptr<SenderRun> g_run;

void BM_SendMidiContended(benchmark::State& state)
{
    if (state.thread_index() == 0) {
        g_run = std::make_unique<SenderRun>();
        if (g_run->h.open()) {
            for (int slot = 0; slot < kInstances; ++slot) {
                vst::AEffect* effect = g_run->h.host.instance(slot)->effect();
                g_sorbilanDispatcher = effect->dispatcher;
                effect->dispatcher = countingDispatcher;
            }
            g_delivered.store(0);
            g_run->renderer = std::thread([] { g_run->render(); });
        } else {
            state.SkipWithError("Sorbilan.so did not load or the device did not open");
        }
    }
    const benchmark::IterationCount count = state.max_iterations;
    PluginHost* host = nullptr;  // known once the loop starts, after thread 0's setup
    // The sender's channels take turns over the four instances, so that no
    // event list fills before the pool does.
    benchmark::IterationCount i = 0;
    std::chrono::steady_clock::time_point begin;
    std::chrono::steady_clock::time_point end;
    for (auto _ : state) {
        if (i == 0) {
            host = &g_run->h.host;
            begin = std::chrono::steady_clock::now();
        }
        host->sendMidi(midi::status(midi::kControlChange, static_cast<int>(i & 3)), midi::cc::kVolume,
                      static_cast<int>((i >> 2) & midi::kDataMask));
        if (++i == count)
            end = std::chrono::steady_clock::now();
    }
    // Each sender's own time per message; items_per_second is all of them.
    if (i > 0)
        state.counters["ns_per_message"] = benchmark::Counter(
            static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(end - begin).count()) /
                static_cast<double>(i),
            benchmark::Counter::kAvgThreads);
    state.SetItemsProcessed(state.iterations());

    if (state.thread_index() == 0) {
        if (g_run->renderer.joinable()) {
            g_run->stopping.store(true);
            g_run->renderer.join();
            g_run->h.pass(441);  // delivers what the last messages queued
            const double sent = static_cast<double>(state.iterations()) * state.threads();
            const auto delivered = static_cast<double>(g_delivered.load());
            // Dropped: sent and never delivered, for a full pool or a full list.
            state.counters["delivered"] = delivered;
            state.counters["dropped"] = sent - delivered;
            state.counters["dropped_percent"] = 100.0 * (sent - delivered) / sent;
            state.counters["delivered_per_pass"] = delivered / static_cast<double>(g_run->passes + 1);
            for (int slot = 0; slot < kInstances; ++slot)
                g_run->h.host.instance(slot)->effect()->dispatcher = g_sorbilanDispatcher;
        }
        g_run.reset();
    }
}
BENCHMARK(BM_SendMidiContended)->Threads(1)->Threads(2)->UseRealTime();

}  // namespace
}  // namespace tavimbo
