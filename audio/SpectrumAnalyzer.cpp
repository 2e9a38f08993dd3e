/*
 * Estimates the note and level of the sound in a capture ring. buildFrame() copies the latest
 * samples through a Hamming window into re_ and im_; analyse() transforms and weights them in
 * place, then refines the bin it finds by looking near its second harmonic. Since analyse()
 * overwrites the frame, buildFrame() must run before each call. If setup fails, usable_ stays
 * false and analyse() returns a note of -1.
 */
#include "audio/SpectrumAnalyzer.h"

#include "audio/AudioMemory.h"
#include "model/MessageSeam.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace tavimbo {

namespace {
constexpr double kSampleScale = 1.0 / 32768.0;  // 16-bit samples to +-1

double* allocateDoubles(int count)
{
    return static_cast<double*>(allocateZeroed(static_cast<std::size_t>(count) * sizeof(double)));
}
}  // namespace

SpectrumAnalyzer::SpectrumAnalyzer(const CaptureRing& ring, int n)
    : ring_(ring), n_(n), hi_(n / 2)
{
    if (!fft_.setSize(n)) {
        showMessage("メモリが足りません。");
        return;
    }
    re_ = allocateDoubles(n);
    im_ = allocateDoubles(n);
    window_ = allocateDoubles(n);
    weights_ = allocateDoubles(n);
    spectrum_ = allocateDoubles(n / 2);
    if (!re_ || !im_ || !window_ || !weights_ || !spectrum_) {
        showMessage("メモリが足りません。");
        return;
    }
    usable_ = true;
    fft_.hamming(n, window_);
    // An exponent of 0 makes every weight 1.0. usable_ has to be set by now, or setWeighting()
    // would return without filling the table.
    setWeighting(n - 1, 0.0);
}

SpectrumAnalyzer::~SpectrumAnalyzer()
{
    releaseZeroed(re_);
    releaseZeroed(im_);
    releaseZeroed(window_);
    releaseZeroed(weights_);
    releaseZeroed(spectrum_);
}

void SpectrumAnalyzer::setRange(int lo, int hi)
{
    // A reversed range leaves the previous one in force; others are clipped to the n_ / 2 bins
    // that spectrum_ holds.
    if (hi < lo)
        return;
    lo_ = std::max(lo, 0);
    hi_ = std::min(hi, n_ / 2);
}

void SpectrumAnalyzer::setWeighting(int cutoff, double exponent)
{
    if (cutoff <= 0 || cutoff >= n_) {
        showMessage("LPFのパラメータ指定が不正です");
        return;
    }
    if (!usable_)
        return;
    // Flat below the cutoff, then falling: with cutoff 100 and exponent 2, bin 200 gets (100 /
    // 200)^2 = 0.25.
    for (int i = 0; i < n_; ++i)
        weights_[i] = i < cutoff ? 1.0 : std::pow(static_cast<double>(cutoff) / i, exponent);
}

void SpectrumAnalyzer::buildFrame()
{
    if (!usable_)
        return;
    // The latest n_ samples: whole blocks when n_ is a multiple of the block,
    // else the oldest block is entered part way.
    const int perBlock = std::max(ring_.samplesPerBlock(), 1);
    // Rounded up: 1000 samples from blocks of 300 take 4 blocks, the oldest entered at 1200 - 1000
    // = 200.
    const int blocks = (n_ + perBlock - 1) / perBlock;
    int i = blocks * perBlock - n_;
    int j = 0;
    for (int k = blocks; k >= 1; --k) {
        for (; i < perBlock; ++i, ++j) {
            re_[j] = ring_.sample(k, i) * window_[j] * kSampleScale;
            im_[j] = 0.0;
        }
        i = 0;
    }
}

VoiceEstimate SpectrumAnalyzer::analyse()
{
    if (!usable_)
        return {-1.0, -std::numeric_limits<double>::infinity()};
    fft_.transform(false, re_, im_);
    for (int i = std::max(lo_, 0); i < std::min(hi_, n_); ++i) {
        re_[i] *= weights_[i];
        im_[i] *= weights_[i];
    }
    fft_.spectrum(lo_, hi_, false, re_, im_, spectrum_, result_);
    const int bin2 = secondHarmonicBin(spectrum_, n_ / 2, result_.bin, lo_, hi_);
    // The second harmonic lies an octave above the note, hence the 12 semitones taken off. A bin
    // spans about half as many semitones up there, so the estimate is finer.
    return {noteOfBin(bin2, kSampleRate, n_) - 12.0, result_.level};
}

int SpectrumAnalyzer::secondHarmonicBin(const double* spectrum, int bins, int bin, int lo, int hi)
{
    // Bin 40 gives 75 up to but not including 85, unless lo, hi or bins cut it shorter.
    const int from = std::max(2 * bin - 5, lo);
    const int to = std::min({2 * bin + 5, hi, bins});
    // The level at from is read only when the window holds a second bin to
    // compare it with; from may then lie past hi, even past the spectrum.
    if (to - from < 2)
        return from;
    int best = from;
    for (int i = from + 1; i < to; ++i) {
        // The strict comparison keeps the lowest bin among equals.
        if (spectrum[i] > spectrum[best])
            best = i;
    }
    return best;
}

int SpectrumAnalyzer::binOfNote(double note, double sampleRate, int n)
{
    // Written as a negated range so that NaN is refused too.
    if (!(note >= 0.0 && note <= 127.0))
        return 0;
    const double hz = 440.0 * std::pow(2.0, (note - 69.0) / 12.0);
    // Rounds to the nearest bin: note 69 at 44100 Hz with n 4096 is 440 * 4096 / 44100 = 40.87, so
    // bin 41.
    return static_cast<int>(std::floor(hz * n / sampleRate + 0.5));
}

double SpectrumAnalyzer::noteOfBin(int bin, double sampleRate, int n)
{
    // Bin 0 has no logarithm, and bins from n / 2 up are not in the spectrum.
    if (bin <= 0 || bin >= n / 2)
        return -1.0;
    return 69.0 + 12.0 * std::log2(bin * sampleRate / (440.0 * n));
}

}  // namespace tavimbo
