// Both voice trackers on the same sound: sung vowels, vowels with a strong
// second harmonic, bowed strings, low male voices, near-sines, recordings,
// breath and noise (tests/support/VoiceMaterial). Prints the table side by
// side and holds the precise tracker to its goals; the standard tracker's
// figures are printed only, as what it hears is what it is built to hear.

#include "audio/CaptureRing.h"
#include "audio/PreciseVoiceTracker.h"
#include "audio/SpectrumAnalyzer.h"
#include "model/PlayEngine.h"
#include "VoiceMaterial.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace tavimbo {
namespace {

using test::VoiceClip;

// What one tracker made of one family's frames.
struct Tally {
    int voiced = 0;    // frames whose truth is pitched throughout
    int right = 0;     // within 50 cents of the truth
    int octave = 0;    // within 50 cents of one or two octaves off
    int other = 0;     // another wrong note
    int none = 0;      // no note on a pitched frame
    int unvoiced = 0;  // frames of nothing pitched
    int quiet = 0;     // of them, those that gave no note
    std::vector<double> cents;  // |error| of the frames with a note, where the truth is known in cents

    void count(double truthHz, double heardNote, bool truthIsNote)
    {
        const bool heard = heardNote > 0.0;
        if (truthHz == 0.0) {
            ++unvoiced;
            quiet += heard ? 0 : 1;
            return;
        }
        ++voiced;
        if (!heard) {
            ++none;
            return;
        }
        const double c = test::centsBetween(truthHz, 440.0 * std::pow(2.0, (heardNote - 69.0) / 12.0));
        if (std::abs(c) <= 50.0)
            ++right;
        else if (std::abs(std::abs(c) - 1200.0) <= 50.0 || std::abs(std::abs(c) - 2400.0) <= 50.0)
            ++octave;
        else
            ++other;
        if (!truthIsNote)
            cents.push_back(std::abs(c));
    }
    void add(const Tally& t)
    {
        voiced += t.voiced;
        right += t.right;
        octave += t.octave;
        other += t.other;
        none += t.none;
        unvoiced += t.unvoiced;
        quiet += t.quiet;
        cents.insert(cents.end(), t.cents.begin(), t.cents.end());
    }
    double share(int n) const { return voiced ? 100.0 * n / voiced : 0.0; }
    double quietShare() const { return unvoiced ? 100.0 * quiet / unvoiced : 0.0; }
    double medianCents() const
    {
        if (cents.empty())
            return 0.0;
        std::vector<double> sorted = cents;
        std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
        return sorted[sorted.size() / 2];
    }
};

// The standard tracker's frames: the latest 16384 samples every 4096
// (the program reads one every 16384; the offsets between cover where a
// frame may fall), heard as the voice report hears them.
Tally standardTally(const VoiceClip& clip)
{
    constexpr int kFrame = 16384;
    constexpr int kBlock = 2048;
    CaptureRing ring(2 * kBlock, 128);
    SpectrumAnalyzer analyzer(ring, kFrame);
    analyzer.setRange(31, 584);
    analyzer.setWeighting(31, 1.0);
    Tally tally;
    for (std::size_t end = kFrame; end <= clip.samples.size(); end += 2 * kBlock) {
        for (std::size_t at = end - kFrame; at < end; at += kBlock)
            ring.push(clip.samples.data() + at, 2 * kBlock);
        const double truth = test::windowTruth(clip, end, kFrame);
        if (truth < 0.0)
            continue;
        analyzer.buildFrame();
        const VoiceEstimate e = analyzer.analyse();
        tally.count(truth, voiceReportFor(e.note, e.level).pitchIndex >= 0 ? e.note : -1.0, clip.truthIsNote);
    }
    return tally;
}

// The precise tracker's hops from the clip's start, silence before it, each
// report held against the truth of the window before it: the median of
// three hops answers for the middle one.
Tally preciseTally(const VoiceClip& clip)
{
    constexpr std::size_t kWindow = YinPitchEstimator::kWindow;
    constexpr std::size_t kHop = PreciseVoiceTracker::kHopSamples;
    std::vector<std::int16_t> padded(kWindow, 0);
    padded.insert(padded.end(), clip.samples.begin(), clip.samples.end());
    PreciseHopReader reader;
    Tally tally;
    bool onset = true;
    for (std::size_t end = kHop; end <= clip.samples.size(); end += kHop) {
        const PreciseHopReader::Report r = reader.read(padded.data() + end, std::exchange(onset, false));
        const double truth = test::windowTruth(clip, end, kWindow + 2 * kHop);
        if (truth < 0.0)
            continue;
        tally.count(truth, voiceReportFor(r.note, r.level).pitchIndex >= 0 ? r.note : -1.0, clip.truthIsNote);
    }
    return tally;
}

std::vector<VoiceClip> allClips()
{
    std::vector<VoiceClip> clips = test::generatedVoiceClips();
    for (VoiceClip& c : test::recordedVoiceClips(TAVIMBO_VOICE_DATA))
        clips.push_back(std::move(c));
    return clips;
}

std::string row(const Tally& t)
{
    char text[128];
    if (t.voiced == 0)
        std::snprintf(text, sizeof text, "%5d  %43s  %5.1f", t.unvoiced, "", t.quietShare());
    else
        std::snprintf(text, sizeof text, "%5d  %5.1f %5.1f %5.1f %5.1f  %6s    %5s", t.voiced, t.share(t.right),
                      t.share(t.octave), t.share(t.other), t.share(t.none),
                      t.cents.empty() ? "-" : (std::to_string(std::lround(t.medianCents() * 10.0) / 10) + "." +
                                               std::to_string(std::lround(t.medianCents() * 10.0) % 10)).c_str(),
                      t.unvoiced ? (std::to_string(std::lround(t.quietShare() * 10.0) / 10) + "." +
                                    std::to_string(std::lround(t.quietShare() * 10.0) % 10)).c_str() : "");
    return text;
}

TEST(VoiceAccuracy, BothTrackersSideBySideAndThePreciseOneMeetsItsGoals)
{
    const std::vector<VoiceClip> clips = allClips();
    std::vector<std::string> order;
    std::map<std::string, std::pair<Tally, Tally>> families;
    for (const VoiceClip& clip : clips) {
        if (!families.count(clip.family))
            order.push_back(clip.family);
        const Tally s = standardTally(clip);
        const Tally p = preciseTally(clip);
        families[clip.family].first.add(s);
        families[clip.family].second.add(p);
        if (p.voiced && p.right < p.voiced)
            std::printf("  precise, %s: %d of %d right, %d octave, %d other, %d none\n", clip.name.c_str(), p.right,
                        p.voiced, p.octave, p.other, p.none);
        if (p.unvoiced && p.quiet < p.unvoiced)
            std::printf("  precise, %s: a note on %d of %d frames\n", clip.name.c_str(), p.unvoiced - p.quiet,
                        p.unvoiced);
    }
    std::printf("\n%-20s  %-58s  %-58s\n", "", "standard (16384-sample frames)", "precise (2048-sample windows, 512 hop)");
    std::printf("%-20s  %s  %s\n", "family", "frames  right  oct.  other none  median¢  no note%",
                "frames  right  oct.  other none  median¢  no note%");
    Tally standard, precise;
    for (const std::string& f : order) {
        const auto& [s, p] = families[f];
        std::printf("%-20s  %-58s  %-58s\n", f.c_str(), row(s).c_str(), row(p).c_str());
        standard.add(s);
        precise.add(p);
    }
    Tally standardVoiced = standard, preciseVoiced = precise;
    std::printf("%-20s  %-58s  %-58s\n", "all", row(standardVoiced).c_str(), row(preciseVoiced).c_str());
    std::printf("(right, octave, other, none: %% of pitched frames; median of |cents| where a note was given; "
                "no note: %% of unpitched frames that gave none)\n\n");

    EXPECT_GE(precise.share(precise.right), 97.0);
    EXPECT_LE(precise.share(precise.octave + precise.other), 2.0);
    EXPECT_LE(precise.medianCents(), 5.0);
    EXPECT_GE(precise.quietShare(), 99.0);
    RecordProperty("precise_right_percent", std::to_string(precise.share(precise.right)));
    RecordProperty("standard_right_percent", std::to_string(standard.share(standard.right)));
}

}  // namespace
}  // namespace tavimbo
