/*
 * Computes in-place transforms, a Hamming window and magnitude spectra for one prepared size.
 * setSize builds two tables; transform reorders its input by the bit-reversal table, then merges
 * ever longer blocks with factors from the sine table. hamming and spectrum work to the same size.
 * While no size is prepared, transform and hamming return without writing.
 */
#include "audio/Fft.h"

#include "audio/AudioMemory.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numbers>

namespace tavimbo {

namespace {
constexpr double kTwoPi = 2.0 * std::numbers::pi;

bool isPowerOfTwo(int n)
{
    return n > 0 && (n & (n - 1)) == 0;
}
}  // namespace

Fft::~Fft()
{
    release();
}

void Fft::release()
{
    releaseZeroed(sine_);
    releaseZeroed(bitReversal_);
    sine_ = nullptr;
    bitReversal_ = nullptr;
    // Also keeps setSize from taking a later request for the old size as already prepared.
    size_ = -1;
}

bool Fft::setSize(int n)
{
    if (n < 4 || !isPowerOfTwo(n))
        return false;
    if (n == size_)
        return true;
    // The old tables go first, so a failed allocation leaves nothing prepared rather than the
    // previous size.
    release();
    const int quarter = n / 4;
    const int half = n / 2;
    const auto count = static_cast<std::size_t>(n);
    // The extra quarter lets a cosine be read as the sine a quarter turn further on, without
    // wrapping the index.
    sine_ = static_cast<double*>(allocateZeroed((count + count / 4) * sizeof(double)));
    bitReversal_ = static_cast<int*>(allocateZeroed(count * sizeof(int)));
    if (!sine_ || !bitReversal_) {
        release();
        return false;
    }

    // Only the first quarter is computed, from whichever of sin and cos has
    // the smaller argument; the anchors are exact so that the symmetries
    // below give exact zeros and ones.
    for (int k = 0; k <= quarter; ++k) {
        if (k <= n / 8)
            sine_[k] = std::sin(kTwoPi * k / n);
        else
            sine_[k] = std::cos(kTwoPi * (quarter - k) / n);
    }
    sine_[0] = 0.0;
    if (n >= 8)
        sine_[n / 8] = std::sqrt(0.5);
    sine_[quarter] = 1.0;
    // Mirrors the first quarter into the second: for n = 8, entries 4 and 3 come from 0 and 1.
    for (int k = 0; k < quarter; ++k)
        sine_[half - k] = sine_[k];
    // Must run upwards: for n = 8 it fills 5 to 9, and entry 9 is taken from entry 5, written in
    // this same loop.
    for (int k = half + 1; k < n + quarter; ++k)
        sine_[k] = -sine_[k - half];

    int bits = 0;
    while ((1 << bits) < n)
        ++bits;
    for (int i = 0; i < n; ++i) {
        int reversed = 0;
        // With 3 bits, 1 (001) becomes 4 (100) and 3 (011) becomes 6 (110).
        for (int b = 0; b < bits; ++b)
            reversed |= ((i >> b) & 1) << (bits - 1 - b);
        bitReversal_[i] = reversed;
    }
    size_ = n;
    return true;
}

void Fft::transform(bool inverse, double* re, double* im) const
{
    const int n = size_;
    if (n < 4)
        return;
    for (int i = 0; i < n; ++i) {
        const int r = bitReversal_[i];
        // Swaps each pair once; without the test the second visit would undo the first.
        if (i < r) {
            std::swap(re[i], re[r]);
            std::swap(im[i], im[r]);
        }
    }
    const int quarter = n / 4;
    for (int k = 1; k < n; k *= 2) {
        // Stride through the sine table: for n = 8, the passes k = 1, 2, 4 use 4, 2, 1.
        const int step = n / (2 * k);
        for (int j = 0; j < k; ++j) {
            // (dx, dy) = x[m] e^(-i theta) forward, e^(+i theta) inverse.
            const double c = sine_[j * step + quarter];
            const double s = inverse ? -sine_[j * step] : sine_[j * step];
            for (int i = j; i < n; i += 2 * k) {
                const int m = i + k;
                const double dx = s * im[m] + c * re[m];
                const double dy = c * im[m] - s * re[m];
                // The far element is written first because it needs the near one's old value.
                re[m] = re[i] - dx;
                re[i] += dx;
                im[m] = im[i] - dy;
                im[i] += dy;
            }
        }
    }
    if (inverse) {
        const double scale = 1.0 / n;
        for (int i = 0; i < n; ++i) {
            re[i] *= scale;
            im[i] *= scale;
        }
    }
}

void Fft::hamming(int n, double* out) const
{
    if (size_ < 4)
        return;
    std::fill(out, out + size_, 0.0);
    // An n of 0 or less leaves the whole output zero.
    n = std::min(n, size_);
    if (n == 1) {
        out[0] = 1.0;  // the formula divides by n - 1
        return;
    }
    for (int i = 0; i < n; ++i)
        out[i] = 0.54 - 0.46 * std::cos(kTwoPi * i / (n - 1));
}

void Fft::spectrum(int lo, int hi, bool linear, const double* re, const double* im, double* out,
                   PitchResult& result) const
{
    const double floor = linear ? 0.0 : kFloorDecibels;
    // Unprepared, half is 0, so no bin is read or written and result reports silence at bin 0.
    const int half = std::max(size_, 0) / 2;
    hi = std::min(hi, half);
    const int first = std::max(lo, 0);  // a negative lo would read before re and im
    for (int i = 0; i < half; ++i) {
        if (i < first || i >= hi)
            out[i] = floor;
    }
    double max = 0.0;
    int peakBin = 0;
    // Scales a real sine of amplitude 1 that falls exactly on a bin to magnitude 1, which is 0 in
    // the decibel form.
    const double scale = 2.0 / size_;
    for (int i = first; i < hi; ++i) {
        const double m = scale * std::sqrt(re[i] * re[i] + im[i] * im[i]);
        if (m > max) {
            max = m;
            peakBin = i;
        }
        if (linear)
            out[i] = m;
        else
            out[i] = m > 0.0 ? 10.0 * std::log10(m) : kFloorDecibels;
    }
    if (linear)
        result.level = max;
    else
        result.level = max > 0.0 ? 10.0 * std::log10(max) : -std::numeric_limits<double>::infinity();
    result.bin = peakBin;
}

}  // namespace tavimbo
