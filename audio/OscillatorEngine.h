#pragma once

#include "audio/AudioThread.h"
#include "audio/NoticeTarget.h"
#include "audio/OscillatorVoice.h"
#include "audio/RenderPass.h"
#include "audio/RingPosition.h"
#include "audio/WaveOutDevice.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace tavimbo {

// Sine voices mixed in floating point, converted to 16-bit and written into
// the looping ring of a WaveOutDevice by a render thread that wakes every
// period, a little ahead of the play position.
//
// Threads: the owner's thread constructs, starts, stops, adds voices and
// handles the done notices; the render thread runs the passes; any thread
// may set a voice's frequency and amplitude.
class OscillatorEngine {
public:
    static constexpr int kMaxVoices = 16;

    // Shows "メモリが足りません。" when its buffers cannot be obtained; such
    // an engine never starts.
    OscillatorEngine(NoticeTarget* owner, unsigned deviceId, int bytesPerBuffer, int bufferCount, int leadMs,
                     int periodMs);
    virtual ~OscillatorEngine();
    OscillatorEngine(const OscillatorEngine&) = delete;
    OscillatorEngine& operator=(const OscillatorEngine&) = delete;

    // Opens and queues the device from ring position 0 and starts the render
    // thread. Nothing happens when running or unusable; a device failure
    // leaves the engine stopped.
    void start();
    // Ends the render thread, then takes the buffers back and closes.
    void stop();
    bool isRunning() const { return running_.load(std::memory_order_relaxed); }
    bool isUsable() const { return usable_; }

    // With the header of each done notice: requeues it while running.
    void onBufferDone(WaveHeader* header);

    // Only while stopped. A voice that cannot be obtained (or a 17th)
    // shows "メモリが足りません。" and is not added.
    bool addVoice();
    void removeVoice(int index);
    void removeAllVoices();
    int voiceCount() const { return voiceCount_.load(std::memory_order_relaxed); }
    const OscillatorVoice* voice(int index) const;

    // Voice numbers outside 0..voiceCount()-1 are ignored.
    void setVoiceFrequency(int index, double hz);
    void setVoiceAmplitude(int index, double amplitude);
    void trigger(int index);

    // Render thread (or the owner's while stopped): one pass.
    int renderPass();
    // Render thread: the next n <= maxPass frames of the mix, as 16-bit.
    void renderSamples(std::int16_t* pcm, int n);
    // Passes run since construction (any thread).
    std::uint64_t passCount() const { return passes_.load(std::memory_order_relaxed); }

    double gain() const { return gain_; }
    const StreamSettings& settings() const { return settings_; }
    const WaveFormat& format() const { return format_; }
    WaveOutDevice& device() { return device_; }
    const RingPosition& writePosition() const { return writePos_; }
    const RingPosition& targetPosition() const { return targetPos_; }

protected:
    void setGain(double gain) { gain_ = gain; }

private:
    OscillatorVoice* voiceAt(int index) const;

    NoticeTarget* owner_;
    StreamSettings settings_;
    WaveFormat format_;
    WaveOutDevice device_;
    RingPosition writePos_;
    RingPosition targetPos_;
    float* mix_ = nullptr;
    std::int16_t* pcm_ = nullptr;
    bool usable_ = false;
    double gain_ = 1.0;
    std::atomic<bool> running_{false};
    std::atomic<std::uint64_t> passes_{0};
    std::array<OscillatorVoice*, kMaxVoices> voices_{};
    std::atomic<int> voiceCount_{0};
    AudioThread renderThread_;
};

}  // namespace tavimbo
