#include "audio/YinPitchEstimator.h"

#include "audio/AudioMemory.h"
#include "model/MessageSeam.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace tavimbo {

namespace {
constexpr double kSampleScale = 1.0 / 32768.0;
constexpr int kLags = YinPitchEstimator::kLongestLag + 2;  // 0 .. longest + 1
static_assert(YinPitchEstimator::kIntegration + YinPitchEstimator::kLongestLag + 1 == YinPitchEstimator::kWindow,
              "the longest lag and its right neighbour stay inside the window");
}  // namespace

YinPitchEstimator::YinPitchEstimator()
{
    constexpr std::size_t kDoubles = 2 * kWindow + (kWindow + 1) + 2 * kLags;
    if (!fft_.setSize(kWindow) || !(block_ = static_cast<double*>(allocateZeroed(kDoubles * sizeof(double))))) {
        showMessage("メモリが足りません。");
        return;
    }
    re_ = block_;
    im_ = re_ + kWindow;
    energy_ = im_ + kWindow;
    difference_ = energy_ + kWindow + 1;
    normalised_ = difference_ + kLags;
    usable_ = true;
}

YinPitchEstimator::~YinPitchEstimator()
{
    releaseZeroed(block_);
}

double YinPitchEstimator::noteOfHz(double hz)
{
    return hz > 0.0 ? 69.0 + 12.0 * std::log2(hz / 440.0) : -1.0;
}

double YinPitchEstimator::dipDepth(int lag) const
{
    // The vertex of the parabola through the lag and its neighbours: a
    // period that falls between two lags dips deeper than either shows.
    const double a = normalised_[lag - 1], b = normalised_[lag], c = normalised_[lag + 1];
    const double bend = a - 2.0 * b + c;
    if (bend <= 0.0)
        return b;
    return std::clamp(b - 0.125 * (a - c) * (a - c) / bend, 0.0, b);
}

bool YinPitchEstimator::repeatsBetterAtTwice(int lag) const
{
    const double v = dipDepth(lag);
    if (v <= kOctaveFloor || 2 * lag + 1 > kLongestLag)
        return false;
    // The double lag's dip, allowing for 3 % of vibrato and a lag either side.
    const int reach = std::max(1, 2 * lag * 3 / 100);
    int deepest = 2 * lag;
    for (int l = 2 * lag - reach; l <= std::min(2 * lag + reach, kLongestLag); ++l)
        if (normalised_[l] < normalised_[deepest])
            deepest = l;
    return dipDepth(deepest) * kOctaveRatio < v;
}

YinReading YinPitchEstimator::estimate(const std::int16_t* samples, double voicedLimit)
{
    YinReading reading;
    reading.level = -std::numeric_limits<double>::infinity();
    if (!usable_)
        return reading;

    // The window newest first, so that the summed head is the newest
    // kIntegration samples: a note is read once it has sounded for that
    // long and one period more, not for the whole window. x in the imaginary
    // part, its head in the real part: one transform gives both spectra.
    energy_[0] = 0.0;
    for (int j = 0; j < kWindow; ++j) {
        const double x = samples[kWindow - 1 - j] * kSampleScale;
        im_[j] = x;
        re_[j] = j < kIntegration ? x : 0.0;
        energy_[j + 1] = energy_[j] + x * x;
    }
    if (energy_[kWindow] <= 0.0)
        return reading;
    reading.level = 10.0 * std::log10(2.0 * energy_[kWindow] / kWindow);

    fft_.transform(false, re_, im_);
    // A = (Z[k] + conj Z[n-k]) / 2 is the head's spectrum, B = (Z[k] - conj
    // Z[n-k]) / 2i the window's; conj(A) B is the spectrum of their
    // correlation r(lag) = sum of head[j] x[j + lag]. Bins k and n-k are
    // done together, as each needs the other's old value.
    for (int k = 0; k <= kWindow / 2; ++k) {
        const int m = (kWindow - k) & (kWindow - 1);
        const double zr = re_[k], zi = im_[k], wr = re_[m], wi = im_[m];
        const auto product = [](double pr, double pi, double qr, double qi, double& outRe, double& outIm) {
            const double ar = 0.5 * (pr + qr), ai = 0.5 * (pi - qi);   // A
            const double br = 0.5 * (pi + qi), bi = -0.5 * (pr - qr);  // B
            outRe = ar * br + ai * bi;  // conj(A) B
            outIm = ar * bi - ai * br;
        };
        product(zr, zi, wr, wi, re_[k], im_[k]);
        if (m != k)
            product(wr, wi, zr, zi, re_[m], im_[m]);
    }
    fft_.transform(true, re_, im_);

    // d(lag) = sum of (x[j] - x[j + lag])^2 over the head, and its
    // cumulative mean normalised form.
    const double head = energy_[kIntegration];
    difference_[0] = 0.0;
    normalised_[0] = 1.0;
    double running = 0.0;
    for (int lag = 1; lag < kLags; ++lag) {
        const double shifted = energy_[lag + kIntegration] - energy_[lag];
        const double d = std::max(head + shifted - 2.0 * re_[lag], 0.0);
        difference_[lag] = d;
        running += d;
        normalised_[lag] = running > 0.0 ? d * lag / running : 1.0;
    }

    // The search starts an octave above the range, so that a tone above it
    // is heard as no note rather than as its octave below.
    double deepest = std::numeric_limits<double>::infinity();
    for (int lag = kFirstSearchedLag; lag <= kLongestLag; ++lag)
        deepest = std::min(deepest, normalised_[lag]);
    reading.aperiodicity = deepest;
    // A dip starts at the first lag within the tolerance of the deepest;
    // its bottom is where the raw difference is least over the next tenth
    // of the lag (while the dip lasts), so that neither the ripples noise
    // leaves on a dip's side, which may touch the tolerance alone, nor the
    // slope the normalisation adds to a shallow dip moves the period.
    int chosen = 0;
    for (int lag = kFirstSearchedLag; lag <= kLongestLag && chosen == 0;) {
        if (normalised_[lag] > deepest + kDipTolerance) {
            ++lag;
            continue;
        }
        int bottom = lag;
        const int reach = std::min(kLongestLag, lag + std::max(2, lag / 10));
        for (int l = lag; l <= reach && normalised_[l] <= deepest + kDipExtent; ++l)
            if (difference_[l] < difference_[bottom])
                bottom = l;
        if (!repeatsBetterAtTwice(bottom))
            chosen = bottom;
        for (lag = bottom + 1; lag <= kLongestLag && normalised_[lag] <= deepest + kDipTolerance; ++lag) {
        }
    }
    if (chosen < kShortestLag || normalised_[chosen] > voicedLimit)
        return reading;
    reading.aperiodicity = normalised_[chosen];

    const double a = difference_[chosen - 1], b = difference_[chosen], c = difference_[chosen + 1];
    const double bend = a - 2.0 * b + c;
    const double shift = bend > 0.0 ? std::clamp(0.5 * (a - c) / bend, -1.0, 1.0) : 0.0;
    reading.hz = kSampleRate / (chosen + shift);
    reading.note = noteOfHz(reading.hz);
    return reading;
}

}  // namespace tavimbo
