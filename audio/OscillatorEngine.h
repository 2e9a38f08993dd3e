#pragma once

#include "audio/OscillatorVoice.h"
#include "audio/OutputStream.h"

#include <array>
#include <atomic>

namespace tavimbo {

// Sine voices mixed in floating point: the renderer an output stream plays
// for the built-in synthesizer.
//
// Threads: the owner's thread adds and removes voices while the stream that
// renders them is stopped; the render thread renders; any thread may set a
// voice's frequency and amplitude.
class OscillatorEngine : public StreamRenderer {
public:
    static constexpr int kMaxVoices = 16;

    explicit OscillatorEngine(int sampleRate = static_cast<int>(kStreamFormat.samplesPerSecond));
    ~OscillatorEngine() override;
    OscillatorEngine(const OscillatorEngine&) = delete;
    OscillatorEngine& operator=(const OscillatorEngine&) = delete;

    // A voice that cannot be obtained (or a 17th) shows "メモリが足りません。"
    // and is not added.
    bool addVoice();
    void removeVoice(int index);
    void removeAllVoices();
    int voiceCount() const { return voiceCount_.load(std::memory_order_relaxed); }
    const OscillatorVoice* voice(int index) const;

    // Voice numbers outside 0..voiceCount()-1 are ignored.
    void setVoiceFrequency(int index, double hz);
    void setVoiceAmplitude(int index, double amplitude);
    void trigger(int index);

    // Render thread: every voice in list order adds its next n samples.
    void render(float* mix, int n) override;

private:
    OscillatorVoice* voiceAt(int index) const;

    int sampleRate_;
    std::array<OscillatorVoice*, kMaxVoices> voices_{};
    std::atomic<int> voiceCount_{0};
};

}  // namespace tavimbo
