#pragma once

#include "audio/AudioThread.h"
#include "audio/NoticeTarget.h"
#include "audio/OscillatorEngine.h"
#include "model/InstrumentModel.h"

#include <atomic>
#include <cstdint>

namespace tavimbo {

// The built-in synthesizer: one sine voice per instrument slot on the
// default output device, output gain 0.5, and while it plays a 20 ms
// vibrato thread that moves the voices of the slots with vibrato on. Each
// slot's voice follows the model's frequency and amplitude. One per run.
//
// Threads: the UI thread constructs, adds instruments, starts, stops and
// passes the done notices; setVoiceFrequency/Amplitude come from any thread.
class SineSynth : public OscillatorEngine, public VoiceControl {
public:
    static constexpr unsigned kDeviceId = kWaveMapper;
    static constexpr int kBytesPerBuffer = 32768;  // 16384 frames, 371.5 ms
    static constexpr int kBufferCount = 4;         // 1.486 s of ring
    static constexpr int kLeadMs = 80;             // beyond one period: 90 ms rendered ahead
    static constexpr int kPeriodMs = 10;
    static constexpr double kGain = 0.5;
    static constexpr auto kVibratoPeriod = std::chrono::milliseconds(20);

    // Registers itself with model() as the voice control and as the
    // process-wide instance.
    explicit SineSynth(NoticeTarget* owner);
    // Stops first if running; then unregisters.
    ~SineSynth() override;

    static SineSynth* instance();

    // A new slot (the next number) with its voice and the model's defaults
    // for range, then the voice triggered at 110 Hz and amplitude 1.0.
    void addInstrument(std::int32_t range);
    int slotCount() const { return slotCount_.load(std::memory_order_relaxed); }

    // Starts the vibrato thread, then the stream (the vibrato runs even when
    // the stream could not start). Nothing happens when already running.
    void start();
    void stop();
    bool isRunning() const { return OscillatorEngine::isRunning(); }
    // The main dialog calls it for every done notice while the built-in
    // synthesizer is the output.
    void onBufferDone(WaveHeader* header) { OscillatorEngine::onBufferDone(header); }

    void setVoiceFrequency(InstrumentSlot slot, double hz) override;
    void setVoiceAmplitude(InstrumentSlot slot, double amplitude) override;

    bool isVibratoRunning() const { return vibrato_.isRunning(); }

private:
    std::atomic<int> slotCount_{0};
    AudioThread vibrato_;
};

}  // namespace tavimbo
