#pragma once

#include "audio/VectorSine.h"

#include <atomic>

namespace tavimbo {

// One sine oscillator with a fade-in after trigger. Frequency and amplitude
// are set from any thread; everything else belongs to the render thread
// while the engine runs and to the owner's thread while it is stopped.
class OscillatorVoice {
public:
    // kernel: how render computes its sines; one this machine does not run
    // gives Scalar.
    explicit OscillatorVoice(int sampleRate, SineKernel kernel = fastestSineKernel());
    virtual ~OscillatorVoice() = default;

    // Any thread. The frequency counts from the next pass on, the amplitude
    // from the next sample.
    void setFrequency(double hz) { frequency_.store(hz, std::memory_order_relaxed); }
    void setAmplitude(double amplitude) { amplitude_.store(amplitude, std::memory_order_relaxed); }
    double frequency() const { return frequency_.load(std::memory_order_relaxed); }
    double amplitude() const { return amplitude_.load(std::memory_order_relaxed); }

    // Phase back to 0 and a new fade-in: 20 ms for every octave between the
    // frequency and 20000 Hz, plus 20 ms, rising from 120 dB down.
    void trigger();

    // Render thread: adds the next n samples into mix. A frequency or an
    // amplitude that is not finite, or a phase that would overflow, silences
    // the pass from that sample on (a frequency: the whole pass), and the
    // phase starts again at 0, so the next good values sound at once.
    void render(float* mix, int n);

    double phase() const { return phase_; }
    int fadeLength() const { return fadeLength_; }
    double fadeRate() const { return fadeRate_; }
    int elapsed() const { return elapsed_; }
    bool isFading() const { return fading_; }
    SineKernel sineKernel() const { return kernel_; }

private:
    // Samples a pass takes at a time, sines first, then the mix: 4 KiB of
    // scratch a voice.
    static constexpr int kChunk = 256;

    int sampleRate_;
    SineKernel kernel_;
    std::atomic<double> frequency_{0.0};
    std::atomic<double> amplitude_{0.0};
    double phase_ = 0.0;  // radians, in [0, 2 pi)
    int fadeLength_;
    double fadeRate_;
    int elapsed_ = 0;
    bool fading_ = false;
    // The phases of a chunk and their sines; render thread only.
    double phases_[kChunk];
    double sines_[kChunk];
};

}  // namespace tavimbo
