#pragma once

// Sound for the voice trackers' accuracy tests: sung vowels made from
// formants, bowed strings, low male voices, near-sines, breath and noise,
// each 44100 Hz mono 16-bit with its true fundamental at every sample, and
// the recordings kept under tests/data/voice. Made by code, from fixed seeds,
// so every run hears the same sound.
#include <cstdint>
#include <string>
#include <vector>

namespace tavimbo::test {

struct VoiceClip {
    std::string name;
    // The family the accuracy table counts it under: "sung vowel",
    // "strong 2nd harmonic", "bowed string", "low male voice", "near-sine",
    // "recorded", "breath and noise".
    std::string family;
    std::vector<std::int16_t> samples;
    // The fundamental in Hz at each sample; 0 where nothing is pitched.
    std::vector<float> truthHz;
    // For recordings: the pitch is known as a note only (its truth is that
    // note's frequency), so its cents are not counted in the median error.
    bool truthIsNote = false;
};

// Every generated clip, in a fixed order (about a minute of sound).
std::vector<VoiceClip> generatedVoiceClips();

// The recorded clips listed in dataFolder/clips.txt ("file note family" a
// line, "#" comments); empty when the folder has none.
std::vector<VoiceClip> recordedVoiceClips(const std::string& dataFolder);

// One vowel at hz for seconds, with vibrato of depthCents at rateHz, from the
// formants of the vowel ("a", "e", "i", "o", "u"), its first formant moved
// to firstFormantHz when that is above 0; amplitude is the peak, +-1 full
// scale. Silence of leadSeconds before it.
VoiceClip sungVowel(const std::string& vowel, double hz, double seconds, double amplitude, double depthCents = 30.0,
                    double rateHz = 5.5, double firstFormantHz = 0.0, double leadSeconds = 0.0);

// The ratio of the second harmonic's amplitude to the first's in the vowel
// sungVowel makes with these arguments.
double secondHarmonicRatio(const std::string& vowel, double hz, double firstFormantHz);

// The true fundamental of a window: the truth at its centre when every
// sample of it is pitched, 0 when none is, -1 when it straddles the two.
double windowTruth(const VoiceClip& clip, std::size_t end, std::size_t length);

// Cents from truth to heard (both in Hz, above 0).
double centsBetween(double truthHz, double heardHz);

}  // namespace tavimbo::test
