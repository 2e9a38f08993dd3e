#pragma once

#include "audio/Fft.h"

#include <cstdint>

namespace tavimbo {

// What one window of the voice sounded like: its fundamental (0 when it is
// not periodic enough to have one), the same as a note number (MIDI
// numbering with a fraction, -1 when unvoiced), how aperiodic it is at the
// chosen period (the normalised difference there: 0 for a perfectly
// periodic window, about 1 for noise) and its level in dB against a
// full-scale sine (a sine of peak amplitude A reads 20 log10 A; silence
// reads minus infinity).
struct YinReading {
    double hz = 0.0;
    double note = -1.0;
    double aperiodicity = 1.0;
    double level = 0.0;
    bool isVoiced() const { return hz > 0.0; }
};

// The fundamental of one window of 2048 samples at 44100 Hz (46.4 ms) by the
// YIN method: the difference of the window with itself delayed, normalised
// by its cumulative mean, searched for the smallest period between 60 and
// 1600 Hz whose dip is nearly as deep as the deepest one, and refined by a
// parabola through the raw difference around it. The difference's
// cross term is one autocorrelation of a 2048-point transform, so a window
// costs two transforms and a few passes over 736 lags.
//
// Why "nearly as deep as the deepest" rather than YIN's first dip under a
// fixed threshold: a vowel whose second harmonic is 10 dB or more above its
// fundamental has a shallow dip at half its period (2 / (1 + k^2) for a
// second harmonic k times the first), which a fixed threshold of 0.1 to 0.15
// takes for the period; the dip at the true period is far deeper. A window
// of a note an octave higher is periodic at half the lag, and its dips there
// and at the full lag are equally deep, so it still reads as the higher note.
//
// Threads: constructed on the owner's thread (it allocates); estimate runs on
// any one thread at a time and only computes.
class YinPitchEstimator {
public:
    static constexpr int kWindow = 2048;
    static constexpr double kSampleRate = 44100.0;
    static constexpr double kLowestHz = 60.0;
    static constexpr double kHighestHz = 1600.0;
    // The lags searched: 44100 / 1600 = 27.6 down to 27, 44100 / 60 = 735.
    static constexpr int kShortestLag = 27;
    static constexpr int kLongestLag = 735;
    static constexpr int kFirstSearchedLag = kShortestLag / 2;
    // Samples summed for each lag: what is left of the window once the
    // longest lag and one more for the parabola are taken off it.
    static constexpr int kIntegration = kWindow - kLongestLag - 1;
    // A dip is a candidate when no deeper than the deepest one by more than
    // this, and a window is voiced when the chosen dip is at most
    // kVoicedLimit (breath through a vowel's formants comes down to 0.253,
    // noise stays above 0.4); one that follows a voiced window stays voiced
    // up to kHeldLimit, so that a choir or a rough voice, whose dips rise
    // and fall about 0.3, is not heard as stopping and starting.
    static constexpr double kDipTolerance = 0.05;
    // How far above the deepest a dip's bottom is looked for.
    static constexpr double kDipExtent = 0.15;
    static constexpr double kVoicedLimit = 0.25;
    static constexpr double kHeldLimit = 0.35;
    // A dip deeper than kOctaveFloor is passed over when the dip at twice its
    // lag is kOctaveRatio times deeper still: the window repeats far better
    // over the double lag, so the shorter one is half its period (a second
    // harmonic 16 dB or more above the fundamental, whose dip at half the
    // period falls under the tolerance). A note an octave higher repeats as
    // well over one lag as over two (worse over two, with vibrato), and a
    // clean tone's dips are all under the floor.
    static constexpr double kOctaveFloor = 0.002;
    static constexpr double kOctaveRatio = 4.0;

    // Shows "メモリが足りません。" when its arrays are not there; it then
    // reads every window as unvoiced silence.
    YinPitchEstimator();
    ~YinPitchEstimator();
    YinPitchEstimator(const YinPitchEstimator&) = delete;
    YinPitchEstimator& operator=(const YinPitchEstimator&) = delete;

    bool isUsable() const { return usable_; }

    // samples: kWindow 16-bit values, oldest first. The window is voiced
    // when its chosen dip is at most voicedLimit.
    YinReading estimate(const std::int16_t* samples, double voicedLimit = kVoicedLimit);

    // After estimate: the normalised difference of lags 0 .. kLongestLag + 1
    // (1 at lag 0), null when not usable.
    const double* normalisedDifference() const { return normalised_; }

    static double noteOfHz(double hz);

private:
    double dipDepth(int lag) const;
    bool repeatsBetterAtTwice(int lag) const;

    Fft fft_;
    bool usable_ = false;
    double* block_ = nullptr;  // every array below, in one allocation
    double* re_ = nullptr;
    double* im_ = nullptr;
    double* energy_ = nullptr;      // prefix sums of the squared samples, kWindow + 1
    double* difference_ = nullptr;  // kLongestLag + 2
    double* normalised_ = nullptr;  // kLongestLag + 2
};

}  // namespace tavimbo
