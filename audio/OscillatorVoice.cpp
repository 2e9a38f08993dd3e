#include "audio/OscillatorVoice.h"

#include "model/Truncate.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tavimbo {

namespace {
constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr double kFadeDepth = 13.815510558;  // ln 10^6: the fade starts 120 dB down
}  // namespace

OscillatorVoice::OscillatorVoice(int sampleRate, SineKernel kernel)
    : sampleRate_(sampleRate),
      kernel_(isSineKernelAvailable(kernel) ? kernel : SineKernel::Scalar),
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
    for (int done = 0; !broken && done < n; done += kChunk) {
        const int count = std::min(kChunk, n - done);
        sineRamp(kernel_, phase_, t, increment, chunk_, count);
        float* out = mix + done;
        int j = 0;
        if (fading_) {
            // The samples of this chunk that lie before the end of the fade.
            const long long left = static_cast<long long>(fadeLength_) - elapsed_ - done;
            const int faded = static_cast<int>(std::clamp<long long>(left, 0, count));
            for (; j < faded; ++j) {
                const int h = elapsed_ + done + j;
                const double v = chunk_[j] * amplitude() * std::exp((h - fadeLength_) * fadeRate_);
                if (!std::isfinite(v)) {
                    broken = true;
                    break;
                }
                out[j] += static_cast<float>(v);
            }
            if (!broken && faded < count)
                fading_ = false;
        }
        for (; !broken && j < count; ++j) {
            const double v = chunk_[j] * amplitude();
            if (!std::isfinite(v)) {
                broken = true;
                break;
            }
            out[j] += static_cast<float>(v);
        }
    }
    const double end = phase_ + t;
    phase_ = !broken && std::isfinite(end) ? std::fmod(end, kTwoPi) : 0.0;
    if (fading_)
        elapsed_ += n;
}

}  // namespace tavimbo
