#pragma once

#include "audio/AudioThread.h"
#include "audio/LatencyMode.h"
#include "audio/NoticeTarget.h"
#include "audio/OscillatorEngine.h"
#include "audio/OutputStream.h"
#include "audio/StreamedSoundPath.h"
#include "model/InstrumentModel.h"

#include <atomic>
#include <cstdint>

namespace tavimbo {

// The built-in synthesizer: one sine voice per instrument slot, streamed to
// the default output device at gain 0.5, and while it plays a 20 ms vibrato
// thread that moves the voices of the slots with vibrato on. Each slot's
// voice follows the model's frequency and amplitude. One per run.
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
    // the constants above).
    static StreamOptions streamOptions(LatencyMode mode);

    // Registers itself with model() as the voice control and as the
    // process-wide instance.
    explicit SineSynth(NoticeTarget* owner);
    // Stops first if running; then unregisters.
    ~SineSynth() override;

    static SineSynth* instance();

    // A new slot (the next number) with its voice and the model's defaults
    // for range, then the voice triggered at 110 Hz, silent while the hand
    // rests in the body.
    void addInstrument(std::int32_t range);
    int slotCount() const { return slotCount_.load(std::memory_order_relaxed); }


    void setVoiceFrequency(InstrumentSlot slot, double hz) override { voices_.setVoiceFrequency(slot, hz); }
    void setVoiceAmplitude(InstrumentSlot slot, double amplitude) override
    {
        voices_.setVoiceAmplitude(slot, amplitude);
    }
    void trigger(InstrumentSlot slot) { voices_.trigger(slot); }
    int voiceCount() const { return voices_.voiceCount(); }
    const OscillatorVoice* voice(int index) const { return voices_.voice(index); }

    bool isVibratoRunning() const { return vibrato_.isRunning(); }

    // The stream's parts, for tests and benchmarks.
    bool isUsable() const { return stream_.isUsable(); }
    int renderPass() { return stream_.renderPass(); }
    void renderSamples(std::int16_t* pcm, int n) { stream_.renderSamples(pcm, n); }
    std::uint64_t passCount() const { return stream_.passCount(); }
    double gain() const { return stream_.gain(); }
    WaveOutDevice& device() { return stream_.device(); }
    const RingPosition& writePosition() const { return stream_.writePosition(); }

private:
    // The vibrato thread starts before the stream (it runs even when the
    // stream could not start) and stops before it.
    void onStarting() override;
    void onStopping() override;

    OscillatorEngine voices_;
    std::atomic<int> slotCount_{0};
    AudioThread vibrato_;
};

}  // namespace tavimbo
