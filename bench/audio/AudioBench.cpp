// One render pass of the sine synthesizer on the virtual device: the mix of
// 4 or 16 voices between 220 and 1760 Hz past their fade-ins, the limit and
// conversion, and the write into the ring. ns_per_sample is the time of a
// pass divided by its samples; realtime_percent is the share of one core the
// passes take to keep up with 44100 Hz.
//
// BM_SineSynthPass (4 voices) and BM_SineSynthPass16Voices are the program's
// synthesizer, labelled with the sine kernel its voices took.
// BM_SineVoicesPass runs the same pass over voices with a given sine kernel.
// Each of them runs, pass for pass in turn with its own, a second stream of
// as many voices that call std::sin sample by sample, as the voice loop did
// before the sines were taken in chunks (reference_ns_per_sample): plain,
// well-understood work whose cost follows the CPU's scalar speed, and the
// loop every kernel is read against. Interleaved, the two share whatever
// load the machine has.

#include "audio/OscillatorVoice.h"
#include "audio/SineSynth.h"
#include "model/SteppedScheduler.h"
#include "audio/VectorSine.h"
#include "audio/VirtualWaveOutBackend.h"
#include "model/InstrumentModel.h"
#include "model/Truncate.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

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

// Voice i of count, spread evenly in pitch over three octaves.
double voiceFrequency(int i, int count)
{
    return 220.0 * std::exp2(3.0 * i / (count - 1));
}

double realtimePercent(double nsPerSample)
{
    return nsPerSample * 44100.0 * 1e-9 * 100.0;
}

// A stream whose passes are timed, opened on the device the scope made last
// (the stream's own): every finished buffer is queued again at once.
class TimedStream {
public:
    TimedStream(OutputStream& stream, VirtualWaveOutScope& scope) : stream_(stream)
    {
        owner_.device = &stream.device();
        stream.device().open(&owner_);
        stream.device().queueAll();
        stream.device().restart();
        device_ = scope.last();
        // Past the fade-ins (at most 8000 samples), then the steady state.
        for (int i = 0; i < 20; ++i) {
            device_->advance(882);
            stream.renderPass();
        }
    }

    ~TimedStream()
    {
        owner_.device = nullptr;
        stream_.device().reset();
        stream_.device().close();
    }
    TimedStream(const TimedStream&) = delete;
    TimedStream& operator=(const TimedStream&) = delete;

    // The play position moves on by samples, then one timed pass.
    void pass(unsigned samples)
    {
        device_->advance(samples);
        const auto begin = std::chrono::steady_clock::now();
        rendered_ += stream_.renderPass();
        spent_ += std::chrono::steady_clock::now() - begin;
    }

    double rendered() const { return rendered_; }
    double nsPerSample() const { return static_cast<double>(spent_.count()) / rendered_; }

private:
    OutputStream& stream_;
    Requeuer owner_;
    std::shared_ptr<VirtualWaveOutBackend> device_;
    double rendered_ = 0.0;
    std::chrono::nanoseconds spent_{0};
};

// The voice loop as it was before the sines were taken in chunks: std::sin
// of each sample's phase in turn, the arguments reaching hundreds of radians
// within a pass.
class OneAtATimeVoice {
public:
    explicit OneAtATimeVoice(int sampleRate) : sampleRate_(sampleRate) {}

    void setFrequency(double hz) { frequency_.store(hz, std::memory_order_relaxed); }
    void setAmplitude(double amplitude) { amplitude_.store(amplitude, std::memory_order_relaxed); }
    double frequency() const { return frequency_.load(std::memory_order_relaxed); }
    double amplitude() const { return amplitude_.load(std::memory_order_relaxed); }

    void trigger()
    {
        const double f = frequency();
        if (f == 0.0)
            fadeLength_ = 44100;
        else
            fadeLength_ = truncToInt32((std::log2(20000.0 / f) + 1.0) * sampleRate_ * 0.02);
        fadeRate_ = kFadeDepth / fadeLength_;
        elapsed_ = 0;
        phase_ = 0.0;
        fading_ = true;
    }

    void render(float* mix, int n)
    {
        const double f = frequency();
        const double increment = f == 0.0 ? 0.0 : kTwoPi / (sampleRate_ / f);
        bool broken = !std::isfinite(increment);
        double t = 0.0;
        for (int i = 0; !broken && i < n; ++i) {
            double v = std::sin(phase_ + t) * amplitude();
            if (fading_) {
                const int h = elapsed_ + i;
                if (h < fadeLength_)
                    v *= std::exp((h - fadeLength_) * fadeRate_);
                else
                    fading_ = false;
            }
            if (!std::isfinite(v)) {
                broken = true;
                break;
            }
            mix[i] += static_cast<float>(v);
            t += increment;
        }
        const double end = phase_ + t;
        phase_ = !broken && std::isfinite(end) ? std::fmod(end, kTwoPi) : 0.0;
        if (fading_)
            elapsed_ += n;
    }

private:
    static constexpr double kTwoPi = 2.0 * std::numbers::pi;
    static constexpr double kFadeDepth = 13.815510558;

    int sampleRate_;
    std::atomic<double> frequency_{0.0};
    std::atomic<double> amplitude_{0.0};
    double phase_ = 0.0;
    int fadeLength_ = 882;
    double fadeRate_ = kFadeDepth / 882;
    int elapsed_ = 0;
    bool fading_ = false;
};

// count voices at full amplitude, triggered, mixed in list order as the
// synthesizer's engine mixes them.
template <typename Voice>
class VoiceMix : public StreamRenderer {
public:
    template <typename... Extra>
    explicit VoiceMix(int count, Extra... extra)
    {
        for (int i = 0; i < count; ++i) {
            voices_.push_back(std::make_unique<Voice>(44100, extra...));
            voices_.back()->setFrequency(voiceFrequency(i, count));
            voices_.back()->setAmplitude(1.0);
            voices_.back()->trigger();
        }
    }

    void render(float* mix, int n) override
    {
        for (auto& voice : voices_)
            voice->render(mix, n);
    }

private:
    std::vector<std::unique_ptr<Voice>> voices_;
};

// A stream over count voices of a kind, with the synthesizer's options and
// gain.
template <typename Voice>
struct VoiceStream {
    template <typename... Extra>
    VoiceStream(NoticeTarget& owner, int count, Extra... extra)
        : voices(count, extra...), stream(&owner, SineSynth::streamOptions(LatencyMode::Standard), voices)
    {
        stream.setGain(SineSynth::kGain);
    }

    VoiceMix<Voice> voices;
    OutputStream stream;
};

// The passes of stream, each followed by one of as many voices calling
// std::sin a sample at a time, the play positions moving on by samples.
void measurePasses(benchmark::State& state, OutputStream& stream, VirtualWaveOutScope& scope, int voices,
                   unsigned samples)
{
    // Each stream takes the device made last, so the second is made after
    // the first has been opened.
    TimedStream measured(stream, scope);
    Requeuer unused;
    VoiceStream<OneAtATimeVoice> reference(unused, voices);
    TimedStream old(reference.stream, scope);
    for (auto _ : state) {
        measured.pass(samples);
        old.pass(samples);
    }
    state.counters["samples_per_pass"] = measured.rendered() / static_cast<double>(state.iterations());
    state.counters["ns_per_sample"] = measured.nsPerSample();
    state.counters["realtime_percent"] = realtimePercent(measured.nsPerSample());
    state.counters["reference_ns_per_sample"] = old.nsPerSample();
    state.counters["reference_realtime_percent"] = realtimePercent(old.nsPerSample());
}

void runSynthPass(benchmark::State& state, int voices)
{
    VirtualWaveOutScope scope;
    Requeuer owner;
    InstrumentModel model;
    SteppedScheduler clock;  // the vibrato's, never moved: the voices hold their pitch
    SineSynth synth(model, clock, &owner);
    for (int i = 0; i < voices; ++i) {
        const int slot = synth.slotCount();
        synth.addInstrument(133);
        synth.setVoiceFrequency(slot, voiceFrequency(i, voices));
        synth.setVoiceAmplitude(slot, 1.0);  // sounding, as a hand out of the body makes it
        synth.trigger(slot);
    }
    measurePasses(state, synth.stream(), scope, voices, static_cast<unsigned>(state.range(0)));
    state.SetLabel(sineKernelName(fastestSineKernel()));
}

// Argument: the samples a pass moves on.
void BM_SineSynthPass(benchmark::State& state)
{
    runSynthPass(state, 4);
}

void BM_SineSynthPass16Voices(benchmark::State& state)
{
    runSynthPass(state, 16);
}

// Arguments: the voice count, the samples a pass moves on.
void BM_SineVoicesPass(benchmark::State& state, SineKernel kernel)
{
    if (!isSineKernelAvailable(kernel)) {
        state.SkipWithError("not on this machine: the CPU does not run this kernel");
        return;
    }
    VirtualWaveOutScope scope;
    Requeuer owner;
    const auto voices = static_cast<int>(state.range(0));
    VoiceStream<OscillatorVoice> measured(owner, voices, kernel);
    measurePasses(state, measured.stream, scope, voices, static_cast<unsigned>(state.range(1)));
}

void passArgs(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"voices", "samples"});
    for (int voices : {4, 16})
        for (int samples : {441, 882})
            b->Args({voices, samples});
}

BENCHMARK(BM_SineSynthPass)->Arg(441)->Arg(882);
BENCHMARK(BM_SineSynthPass16Voices)->Arg(441)->Arg(882);
BENCHMARK_CAPTURE(BM_SineVoicesPass, scalar, SineKernel::Scalar)->Apply(passArgs);
BENCHMARK_CAPTURE(BM_SineVoicesPass, two_lanes, SineKernel::TwoLanes)->Apply(passArgs);
BENCHMARK_CAPTURE(BM_SineVoicesPass, four_lanes, SineKernel::FourLanes)->Apply(passArgs);

}  // namespace
}  // namespace tavimbo
