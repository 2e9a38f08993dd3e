#pragma once

namespace tavimbo {

// The strongest bin of a spectrum and its level (linear magnitude, or
// 10 log10 of it).
struct PitchResult {
    double level = 0.0;
    int bin = 0;
};

// In-place radix-2 complex FFT of a power-of-two size, with its sine and
// bit-reversal tables, the Hamming window and the magnitude spectrum.
//
// Threads: setSize allocates and belongs to the owner's thread (the
// constructor of whoever owns the transform); transform, hamming and
// spectrum only compute and may run on any one thread at a time.
class Fft {
public:
    // Level given to bins that are outside the searched range, and to a
    // silent bin, in the decibel spectrum: the lowest double, short of -inf.
    static constexpr double kFloorDecibels = -1.7e308;

    Fft() = default;
    virtual ~Fft();
    Fft(const Fft&) = delete;
    Fft& operator=(const Fft&) = delete;

    // Prepares the tables for n points. n must be a power of two, at least 4;
    // otherwise false and the prepared size stays as it was. When the tables
    // cannot be obtained: false, and nothing is prepared (size() is -1).
    bool setSize(int n);
    int size() const { return size_; }

    // Forward: X[k] = sum over j of x[j] e^(-2 pi i jk/n), unscaled.
    // Inverse: the conjugate twiddles, then every value divided by n, so a
    // forward transform followed by the inverse gives back the input.
    // re and im hold size() values each. Nothing happens when unprepared.
    void transform(bool inverse, double* re, double* im) const;

    // out (size() values) is zeroed, then its first n values (n at most
    // size()) are the Hamming window of length n.
    void hamming(int n, double* out) const;

    // Magnitudes 2|X[i]|/N of bins lo..hi-1 (hi at most N/2) into out, which
    // holds N/2 values; the bins outside hold 0 (linear) or kFloorDecibels.
    // result gets the strongest bin (the lowest of equal ones; 0 when every
    // bin is silent) and its level: the magnitude, or 10 log10 of it (-inf
    // for silence).
    void spectrum(int lo, int hi, bool linear, const double* re, const double* im, double* out,
                  PitchResult& result) const;

    // sin(2 pi k/n) for k = 0 .. n + n/4 - 1; cos(2 pi k/n) is entry k + n/4.
    const double* sineTable() const { return sine_; }
    // i with its log2(n) bits reversed, i = 0 .. n-1.
    int bitReversed(int i) const { return bitReversal_[i]; }

private:
    void release();

    int size_ = -1;
    double* sine_ = nullptr;
    int* bitReversal_ = nullptr;
};

}  // namespace tavimbo
