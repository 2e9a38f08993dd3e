#include "audio/OscillatorVoice.h"

#include "model/Truncate.h"

#include <cmath>
#include <numbers>

namespace tavimbo {

namespace {
constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr double kFadeDepth = 13.815510558;  // ln 10^6: the fade starts 120 dB down
}  // namespace

OscillatorVoice::OscillatorVoice(int sampleRate)
    : sampleRate_(sampleRate),
      fadeLength_(static_cast<int>(0.02 * sampleRate)),
      fadeRate_(kFadeDepth / fadeLength_)
{
}

void OscillatorVoice::trigger()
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

void OscillatorVoice::render(float* mix, int n)
{
    const double f = frequency();
    const double increment = f == 0.0 ? 0.0 : kTwoPi / (sampleRate_ / f);
    // A phase that is not finite would never leave the voice again (fmod
    // keeps it), so a pass that would make one adds nothing from there on
    // and the voice starts its turn again.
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

}  // namespace tavimbo
