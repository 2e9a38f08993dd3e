#pragma once

#include "audio/AudioThread.h"
#include "audio/LatencyMode.h"
#include "audio/NoticeTarget.h"
#include "audio/OscillatorEngine.h"
#include "audio/OutputStream.h"
#include "audio/StreamedSoundPath.h"
#include "model/InstrumentModel.h"
#include "model/Scheduler.h"

#include <atomic>
#include <cstdint>

namespace tavimbo {

// The built-in synthesizer: one sine voice per instrument slot, streamed to
// the default output device at gain 0.5, and while it plays a 20 ms vibrato
// step (a repeating task of the scheduler: a thread of its own in the
// program) that moves the voices of the slots with vibrato on. Each slot's
// voice follows the model's frequency and amplitude.
//
// Threads: the UI thread constructs, adds instruments, starts, stops and
// passes the done notices; setVoiceFrequency/Amplitude come from any thread.
class SineSynth : public StreamedSoundPath, public VoiceControl {
public:
    static constexpr unsigned kDeviceId = kWaveMapper;
    static constexpr int kBytesPerBuffer = 32768;  // 16384 frames, 371.5 ms
    static constexpr int kBufferCount = 4;         // 1.486 s of ring
    static constexpr int kLeadMs = 80;             // beyond one period: 90 ms rendered ahead
    static constexpr int kPeriodMs = 10;
    static constexpr double kGain = 0.5;
    static constexpr auto kVibratoPeriod = std::chrono::milliseconds(20);

    // The options of the synthesizer's stream in a latency mode (Standard:
    // the constants above), playing on backend (empty: makeWaveBackend()).
    static StreamOptions streamOptions(LatencyMode mode, WaveBackendFactory backend = {});

    // Registers itself with m as its voice control; the vibrato steps on
    // scheduler. Both outlive the synthesizer. owner receives the device's
    // done notices; the stream plays on backend (empty: the sound card, or
    // what the installed factory makes).
    SineSynth(InstrumentModel& m, Scheduler& scheduler, NoticeTarget* owner, WaveBackendFactory backend = {});
    // Stops first if running; then unregisters.
    ~SineSynth() override;
    SineSynth(const SineSynth&) = delete;
    SineSynth& operator=(const SineSynth&) = delete;

    // How a new voice begins: with its fade-in (an instrument just added),
    // or as one long past it (the export's, as in a program that has been
    // running).
    enum class Onset { FadeIn, Settled };
    // A new slot (the next number) with its voice and the model's defaults
    // for range, then the voice at 110 Hz, silent while the hand rests in
    // the body. False while running (nothing added) and for a voice that
    // cannot be obtained, which has shown its message (the slot is still
    // made, and stays silent).
    bool addInstrument(std::int32_t range, Onset onset = Onset::FadeIn);
    int slotCount() const { return slotCount_.load(std::memory_order_relaxed); }


    void setVoiceFrequency(InstrumentSlot slot, double hz) override { voices_.setVoiceFrequency(slot, hz); }
    void setVoiceAmplitude(InstrumentSlot slot, double amplitude) override
    {
        voices_.setVoiceAmplitude(slot, amplitude);
    }
    void trigger(InstrumentSlot slot) { voices_.trigger(slot); }
    int voiceCount() const { return voices_.voiceCount(); }
    const OscillatorVoice* voice(int index) const { return voices_.voice(index); }

    bool isVibratoRunning() const { return vibrato_ != 0; }

    // The stream's parts, for tests and benchmarks.
    bool isUsable() const { return stream_.isUsable(); }
    int renderPass() { return stream_.renderPass(); }
    void renderSamples(std::int16_t* pcm, int n) { stream_.renderSamples(pcm, n); }
    std::uint64_t passCount() const { return stream_.passCount(); }
    double gain() const { return stream_.gain(); }
    WaveOutDevice& device() { return stream_.device(); }
    const RingPosition& writePosition() const { return stream_.writePosition(); }

private:
    // The vibrato starts before the stream (it runs even when the stream
    // could not start) and stops before it.
    void onStarting() override;
    void onStopping() override;

    OscillatorEngine voices_;
    InstrumentModel& model_;
    Scheduler& scheduler_;
    std::atomic<int> slotCount_{0};
    Scheduler::TaskId vibrato_ = 0;
};

}  // namespace tavimbo
