#pragma once

#include "audio/CaptureRing.h"
#include "audio/Fft.h"

namespace tavimbo {

// What one analysis heard: the sung note (MIDI numbers, A4 = 69 = 440 Hz,
// fractional) and the level in decibels of the strongest bin. The tracker
// treats a level of -50 or less as no pitch.
struct VoiceEstimate {
    double note = -1.0;
    double level = 0.0;
};

// The pitch analysis of the microphone input: the latest N samples of a
// capture ring, Hamming-windowed, transformed, tilted by a low-pass weighting
// and searched for the strongest bin within a range; the note is then read
// from the strongest bin near twice that one, the second harmonic of a voice,
// which halves the error of the bin grid.
//
// Threads: the owner's thread constructs, sets the range and the weighting
// and builds each frame from the ring; a worker thread analyses the frame.
// The caller keeps the two apart: no frame is built while one is analysed.
class SpectrumAnalyzer {
public:
    static constexpr double kSampleRate = 44100.0;

    // ring outlives the analyzer. n is a power of two and a multiple of the
    // ring's block (the tracker uses 16384 over blocks of 2048 samples).
    // Shows "メモリが足りません。" when the tables or arrays are not there; the
    // analyzer is then not usable and analyses nothing.
    SpectrumAnalyzer(const CaptureRing& ring, int n);
    virtual ~SpectrumAnalyzer();
    SpectrumAnalyzer(const SpectrumAnalyzer&) = delete;
    SpectrumAnalyzer& operator=(const SpectrumAnalyzer&) = delete;

    bool isUsable() const { return usable_; }
    int size() const { return n_; }

    // The searched bins lo .. hi-1, lo at least 0, hi at most N/2; a range
    // with hi below lo is ignored.
    void setRange(int lo, int hi);
    int lo() const { return lo_; }
    int hi() const { return hi_; }

    // The tilt applied to every bin before the search: 1 below cutoff,
    // (cutoff/i)^exponent from cutoff up. A cutoff outside 1 .. N-1 shows
    // "LPFのパラメータ指定が不正です" and keeps the weights as they were.
    void setWeighting(int cutoff, double exponent);
    // 0 for an i outside 0 .. N-1 or an analyzer that is not usable.
    double weight(int i) const { return usable_ && i >= 0 && i < n_ ? weights_[i] : 0.0; }

    // Owner's thread, every N samples: the frame from the latest N / block
    // samples blocks of the ring, oldest first, windowed, scaled to +-1.
    void buildFrame();

    // Worker thread, after buildFrame: transforms the frame in place and
    // estimates the note.
    VoiceEstimate analyse();

    // The bin whose level is highest among 2 bin - 5 .. 2 bin + 4, clamped
    // to lo .. hi-1 (the lowest of equal ones). When fewer than two bins are
    // left, 2 bin - 5 clamped up to lo, even if that lies beyond hi.
    // spectrum holds bins values.
    static int secondHarmonicBin(const double* spectrum, int bins, int bin, int lo, int hi);

    // The bin nearest a note (0 for a note outside 0 .. 127), and the note
    // of a bin (-1 for a bin outside 1 .. N/2 - 1).
    static int binOfNote(double note, double sampleRate, int n);
    static double noteOfBin(int bin, double sampleRate, int n);

    // The frame (before analyse) or the transform (after), the window, the
    // decibel spectrum (N/2 bins) and the coarse peak of the last analysis;
    // the arrays are null when the analyzer is not usable.
    const double* frame() const { return re_; }
    const double* window() const { return window_; }
    const double* spectrum() const { return spectrum_; }
    const PitchResult& result() const { return result_; }

private:
    const CaptureRing& ring_;
    int n_;
    bool usable_ = false;
    int lo_ = 0;
    int hi_;
    Fft fft_;
    double* re_ = nullptr;
    double* im_ = nullptr;
    double* window_ = nullptr;
    double* weights_ = nullptr;
    double* spectrum_ = nullptr;  // decibels, N/2 bins
    PitchResult result_;
};

}  // namespace tavimbo
