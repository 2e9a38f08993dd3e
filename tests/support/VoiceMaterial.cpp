#include "VoiceMaterial.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <numbers>
#include <random>
#include <sstream>

namespace tavimbo::test {

namespace {

constexpr double kRate = 44100.0;
constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr int kTableSize = 4096;
// Harmonics are made up to here: a voice's energy above it does not move
// its pitch, and the table then never aliases.
constexpr double kTopHz = 8000.0;

struct Formant {
    double hz;
    double bandwidth;
};

// Adult formants (first three) of five vowels.
std::array<Formant, 3> formantsOf(const std::string& vowel)
{
    if (vowel == "a")
        return {{{730, 90}, {1090, 110}, {2440, 160}}};
    if (vowel == "e")
        return {{{530, 70}, {1840, 100}, {2480, 160}}};
    if (vowel == "i")
        return {{{270, 60}, {2290, 100}, {3010, 160}}};
    if (vowel == "o")
        return {{{570, 80}, {840, 90}, {2410, 160}}};
    return {{{300, 60}, {870, 90}, {2240, 160}}};  // "u"
}

// The gain at hz of a second-order resonance, 1 at 0 Hz.
double resonance(double hz, const Formant& f)
{
    const double a = f.hz * f.hz - hz * hz;
    const double b = f.bandwidth * hz;
    return f.hz * f.hz / std::sqrt(a * a + b * b);
}

// A timbre: the amplitude of each harmonic (index 0 the fundamental).
using Harmonics = std::vector<double>;

Harmonics vowelHarmonics(const std::string& vowel, double hz, double firstFormantHz)
{
    auto formants = formantsOf(vowel);
    // A first formant moved up pushes the second ahead of it, as a vowel's
    // second formant always lies some way above its first.
    if (firstFormantHz > 0.0) {
        formants[0].hz = firstFormantHz;
        formants[1].hz = std::max(formants[1].hz, firstFormantHz + 400.0);
    }
    Harmonics h;
    for (int k = 1; k * hz < kTopHz; ++k) {
        // A glottal source falling 12 dB an octave, radiated at the lips
        // (+6 dB an octave).
        double a = 1.0 / k;
        for (const Formant& f : formants)
            a *= resonance(k * hz, f);
        h.push_back(a);
    }
    return h;
}

// One period of the timbre, peak 1, in a table of kTableSize + 1 values.
std::vector<double> tableOf(const Harmonics& harmonics, std::mt19937& random)
{
    std::uniform_real_distribution<double> phase(0.0, kTwoPi);
    std::vector<double> phases(harmonics.size());
    for (double& p : phases)
        p = phase(random);
    std::vector<double> table(kTableSize + 1, 0.0);
    for (int i = 0; i < kTableSize; ++i) {
        double v = 0.0;
        for (std::size_t k = 0; k < harmonics.size(); ++k)
            v += harmonics[k] * std::sin(kTwoPi * static_cast<double>(k + 1) * i / kTableSize + phases[k]);
        table[static_cast<std::size_t>(i)] = v;
    }
    const double peak = *std::max_element(table.begin(), table.end(), [](double a, double b) {
        return std::abs(a) < std::abs(b);
    });
    for (double& v : table)
        v /= std::abs(peak) > 0.0 ? std::abs(peak) : 1.0;
    table[kTableSize] = table[0];
    return table;
}

// How a pitched clip moves: its base, vibrato, a slow drift and jitter.
struct Contour {
    double hz;
    double depthCents = 30.0;
    double rateHz = 5.5;
    double driftCents = 10.0;   // a slow wander over the clip
    double jitterCents = 3.0;   // a fast random wander
};

// Pitched sound from a table read along the contour, with an attack and a
// release of 30 ms, at peak amplitude, after leadSeconds of silence. noise
// adds white noise at that fraction of the amplitude (breath, bow noise).
VoiceClip pitched(std::string name, std::string family, const std::vector<double>& table, const Contour& c,
                  double seconds, double amplitude, std::mt19937& random, double leadSeconds = 0.0,
                  double noise = 0.0)
{
    VoiceClip clip;
    clip.name = std::move(name);
    clip.family = std::move(family);
    const auto lead = static_cast<std::size_t>(leadSeconds * kRate);
    const auto count = static_cast<std::size_t>(seconds * kRate);
    clip.samples.assign(lead + count, 0);
    clip.truthHz.assign(lead + count, 0.0F);
    std::normal_distribution<double> gauss(0.0, 1.0);
    std::uniform_real_distribution<double> start(0.0, 1.0);
    double phase = start(random);
    double vibratoPhase = kTwoPi * start(random);
    double jitter = 0.0;
    const double driftPhase = kTwoPi * start(random);
    const double ramp = 0.03 * kRate;
    for (std::size_t t = 0; t < count; ++t) {
        const double seconds_t = static_cast<double>(t) / kRate;
        jitter = 0.995 * jitter + 0.1 * gauss(random);
        const double cents = c.depthCents * std::sin(vibratoPhase) +
                             c.driftCents * std::sin(kTwoPi * 0.3 * seconds_t + driftPhase) +
                             c.jitterCents * jitter;
        const double hz = c.hz * std::pow(2.0, cents / 1200.0);
        vibratoPhase += kTwoPi * c.rateHz / kRate;
        const double at = phase * kTableSize;
        const auto i = static_cast<std::size_t>(at);
        const double v = table[i] + (at - static_cast<double>(i)) * (table[i + 1] - table[i]);
        phase += hz / kRate;
        phase -= std::floor(phase);
        const double envelope = std::min({1.0, static_cast<double>(t) / ramp, static_cast<double>(count - t) / ramp});
        const double s = amplitude * envelope * (v + noise * gauss(random));
        clip.samples[lead + t] = static_cast<std::int16_t>(std::lround(std::clamp(s, -1.0, 1.0) * 32767.0));
        // The attack and the release are pitched too, but too quiet in their
        // first milliseconds to be heard as a note: the truth starts and
        // ends where the envelope passes a tenth.
        clip.truthHz[lead + t] = envelope >= 0.1 ? static_cast<float>(hz) : 0.0F;
    }
    return clip;
}

double noteHz(double note)
{
    return 440.0 * std::pow(2.0, (note - 69.0) / 12.0);
}

std::string hzName(const char* what, double hz)
{
    char text[64];
    std::snprintf(text, sizeof text, "%s %.1f Hz", what, hz);
    return text;
}

// A biquad band-pass (constant peak gain), for breath.
struct BandPass {
    BandPass(double hz, double q)
    {
        const double w = kTwoPi * hz / kRate;
        const double alpha = std::sin(w) / (2.0 * q);
        const double a0 = 1.0 + alpha;
        b0 = alpha / a0;
        b2 = -alpha / a0;
        a1 = -2.0 * std::cos(w) / a0;
        a2 = (1.0 - alpha) / a0;
    }
    double operator()(double x)
    {
        const double y = b0 * x + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
    double b0, b2, a1, a2;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
};

// Unpitched sound: each sample from next(), scaled to an RMS of rms.
VoiceClip unpitched(std::string name, double seconds, double rms, const std::function<double()>& next)
{
    VoiceClip clip;
    clip.name = std::move(name);
    clip.family = "breath and noise";
    const auto count = static_cast<std::size_t>(seconds * kRate);
    std::vector<double> raw(count);
    double sum = 0.0;
    for (double& v : raw) {
        v = next();
        sum += v * v;
    }
    const double scale = sum > 0.0 ? rms / std::sqrt(sum / static_cast<double>(count)) : 0.0;
    clip.samples.resize(count);
    for (std::size_t t = 0; t < count; ++t)
        clip.samples[t] = static_cast<std::int16_t>(std::lround(std::clamp(raw[t] * scale, -1.0, 1.0) * 32767.0));
    clip.truthHz.assign(count, 0.0F);
    return clip;
}

double dbToAmplitude(double db)
{
    return std::pow(10.0, db / 20.0);
}

}  // namespace

double secondHarmonicRatio(const std::string& vowel, double hz, double firstFormantHz)
{
    const Harmonics h = vowelHarmonics(vowel, hz, firstFormantHz);
    return h.size() < 2 ? 0.0 : h[1] / h[0];
}

VoiceClip sungVowel(const std::string& vowel, double hz, double seconds, double amplitude, double depthCents,
                    double rateHz, double firstFormantHz, double leadSeconds)
{
    std::mt19937 random(static_cast<unsigned>(hz * 1000.0));
    Contour c{hz, depthCents, rateHz};
    return pitched(hzName(("vowel " + vowel).c_str(), hz), "sung vowel",
                   tableOf(vowelHarmonics(vowel, hz, firstFormantHz), random), c, seconds, amplitude, random,
                   leadSeconds, 0.01);
}

std::vector<VoiceClip> generatedVoiceClips()
{
    std::vector<VoiceClip> clips;
    std::mt19937 random(20261218);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const auto between = [&](double lo, double hi) { return lo + (hi - lo) * unit(random); };
    const char* vowels[] = {"a", "e", "i", "o", "u"};
    constexpr double kSeconds = 1.2;

    // Sung vowels from G2 to C6 (98 to 1047 Hz), every vowel, at levels
    // from -30 to -3 dB.
    for (int k = 0; k < 20; ++k) {
        const std::string vowel = vowels[k % 5];
        const double hz = noteHz(between(43.0, 84.0));
        Contour c{hz, between(15.0, 50.0), between(4.5, 6.5)};
        clips.push_back(pitched(hzName(("vowel " + vowel).c_str(), hz), "sung vowel",
                                tableOf(vowelHarmonics(vowel, hz, 0.0), random), c, kSeconds,
                                dbToAmplitude(between(-30.0, -3.0)), random, 0.0, 0.01));
    }
    // Vowels whose first formant sits on the second harmonic, which then is
    // 3 to 18 dB above the fundamental (the more, the higher the note: the
    // resonance narrows against the harmonics' spacing), from 110 to 700 Hz.
    for (int k = 0; k < 16; ++k) {
        const std::string vowel = vowels[k % 5];
        const double hz = noteHz(between(45.0, 77.0));
        const double f1 = 2.0 * hz * between(0.97, 1.03);
        Contour c{hz, between(15.0, 40.0), between(4.5, 6.5)};
        char name[64];
        std::snprintf(name, sizeof name, "vowel %s %.1f Hz, 2nd +%.0f dB", vowel.c_str(), hz,
                      20.0 * std::log10(secondHarmonicRatio(vowel, hz, f1)));
        clips.push_back(pitched(name, "strong 2nd harmonic", tableOf(vowelHarmonics(vowel, hz, f1), random), c,
                                kSeconds, dbToAmplitude(between(-24.0, -3.0)), random, 0.0, 0.01));
    }
    // Low male voices from 65 to 120 Hz: the formants lie on harmonics 3 to 12.
    for (int k = 0; k < 16; ++k) {
        const std::string vowel = vowels[k % 5];
        const double hz = between(65.0, 120.0);
        Contour c{hz, between(5.0, 25.0), between(4.5, 6.0)};
        clips.push_back(pitched(hzName(("low voice " + vowel).c_str(), hz), "low male voice",
                                tableOf(vowelHarmonics(vowel, hz, 0.0), random), c, kSeconds,
                                dbToAmplitude(between(-24.0, -3.0)), random, 0.0, 0.01));
    }
    // Bowed strings: a sawtooth's harmonics through a body that radiates
    // little below 250 Hz (a violin's low notes have a weak fundamental) and
    // resonates at 280, 460 and 2800 Hz; cello-like ones from 65 Hz with a
    // body at 110, 220 and 1500 Hz. Bow noise at -40 dB.
    for (int k = 0; k < 16; ++k) {
        const bool violin = k % 2 == 0;
        const double hz = violin ? noteHz(between(55.0, 91.0)) : noteHz(between(36.0, 67.0));
        const std::array<Formant, 3> body = violin
                                                ? std::array<Formant, 3>{{{280, 60}, {460, 80}, {2800, 900}}}
                                                : std::array<Formant, 3>{{{110, 40}, {220, 60}, {1500, 700}}};
        const double cut = violin ? 250.0 : 90.0;
        Harmonics h;
        for (int n = 1; n * hz < kTopHz; ++n) {
            const double f = n * hz;
            double a = 1.0 / n * (f * f / (f * f + cut * cut));
            for (const Formant& b : body)
                a *= 0.3 + resonance(f, b);
            h.push_back(a);
        }
        Contour c{hz, between(8.0, 25.0), between(5.0, 7.0), 5.0, 2.0};
        clips.push_back(pitched(hzName(violin ? "violin-like" : "cello-like", hz), "bowed string",
                                tableOf(h, random), c, kSeconds, dbToAmplitude(between(-24.0, -3.0)), random, 0.0,
                                0.01));
    }
    // Near-sines: whistles from 500 to 1600 Hz with a second harmonic at
    // -30 dB and breath at -35 dB; hums and pure tones from 60 Hz up.
    for (int k = 0; k < 12; ++k) {
        const bool whistle = k < 8;
        const double hz = whistle ? between(500.0, 1600.0) : std::exp(between(std::log(60.0), std::log(1600.0)));
        const Harmonics h = whistle ? Harmonics{1.0, 0.03} : Harmonics{1.0};
        Contour c{hz, whistle ? between(10.0, 30.0) : 0.0, 5.0, whistle ? 15.0 : 0.0, whistle ? 2.0 : 0.0};
        clips.push_back(pitched(hzName(whistle ? "whistle" : "sine", hz), "near-sine", tableOf(h, random), c,
                                kSeconds, dbToAmplitude(between(-24.0, -6.0)), random, 0.0, whistle ? 0.018 : 0.0));
    }

    // Breath: noise through the formants of a vowel, rising and falling;
    // noise white, pink-ish and rumbling; a quiet room; digital silence.
    for (int k = 0; k < 5; ++k) {
        const auto formants = formantsOf(vowels[k]);
        auto filters = std::make_shared<std::vector<BandPass>>();
        for (const Formant& f : formants)
            filters->emplace_back(f.hz, f.hz / f.bandwidth);
        auto gauss = std::make_shared<std::normal_distribution<double>>(0.0, 1.0);
        auto t = std::make_shared<double>(0.0);
        clips.push_back(unpitched(std::string("breath ") + vowels[k], kSeconds, dbToAmplitude(between(-30.0, -12.0)),
                                  [&random, filters, gauss, t] {
                                      const double x = (*gauss)(random);
                                      double y = 0.0;
                                      for (BandPass& f : *filters)
                                          y += f(x);
                                      *t += 1.0 / kRate;
                                      return y * (0.6 + 0.4 * std::sin(kTwoPi * 0.8 * *t));
                                  }));
    }
    {
        std::normal_distribution<double> gauss(0.0, 1.0);
        clips.push_back(unpitched("white noise", kSeconds, dbToAmplitude(-20.0), [&] { return gauss(random); }));
        double pink[3] = {0, 0, 0};
        clips.push_back(unpitched("pink-ish noise", kSeconds, dbToAmplitude(-20.0), [&] {
            const double w = gauss(random);
            pink[0] = 0.99765 * pink[0] + w * 0.0990460;
            pink[1] = 0.96300 * pink[1] + w * 0.2965164;
            pink[2] = 0.57000 * pink[2] + w * 1.0526913;
            return pink[0] + pink[1] + pink[2] + w * 0.1848;
        }));
        double brown = 0.0;
        clips.push_back(unpitched("rumble", kSeconds, dbToAmplitude(-24.0), [&] {
            brown = 0.995 * brown + gauss(random);
            return brown;
        }));
        clips.push_back(unpitched("quiet room", kSeconds, dbToAmplitude(-66.0), [&] { return gauss(random); }));
        clips.push_back(unpitched("silence", kSeconds, 0.0, [] { return 0.0; }));
    }
    return clips;
}

std::vector<VoiceClip> recordedVoiceClips(const std::string& dataFolder)
{
    std::vector<VoiceClip> clips;
    std::ifstream list(dataFolder + "/clips.txt");
    std::string line;
    while (std::getline(list, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string file;
        double note = 0.0;
        if (!(fields >> file >> note))
            continue;
        std::ifstream wav(dataFolder + "/" + file, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(wav)), std::istreambuf_iterator<char>());
        // 16-bit mono PCM at 44100 Hz: the "data" chunk after the header.
        const std::string text(bytes.begin(), bytes.end());
        const std::size_t data = text.find("data");
        if (bytes.size() < 44 || text.compare(0, 4, "RIFF") != 0 || data == std::string::npos)
            continue;
        VoiceClip clip;
        clip.name = file;
        clip.family = "recorded";
        clip.truthIsNote = true;
        const std::size_t from = data + 8;
        for (std::size_t i = from; i + 1 < bytes.size(); i += 2)
            clip.samples.push_back(static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[i]) |
                                                             (static_cast<std::uint8_t>(bytes[i + 1]) << 8)));
        // Pitched wherever the sound is above -40 dB in its 10 ms.
        clip.truthHz.assign(clip.samples.size(), 0.0F);
        constexpr std::size_t kSpan = 441;
        for (std::size_t at = 0; at + kSpan <= clip.samples.size(); at += kSpan) {
            double sum = 0.0;
            for (std::size_t i = at; i < at + kSpan; ++i)
                sum += static_cast<double>(clip.samples[i]) * clip.samples[i];
            if (std::sqrt(sum / kSpan) / 32768.0 > dbToAmplitude(-40.0))
                std::fill(clip.truthHz.begin() + static_cast<std::ptrdiff_t>(at),
                          clip.truthHz.begin() + static_cast<std::ptrdiff_t>(at + kSpan),
                          static_cast<float>(noteHz(note)));
        }
        clips.push_back(std::move(clip));
    }
    return clips;
}

double windowTruth(const VoiceClip& clip, std::size_t end, std::size_t length)
{
    if (end > clip.truthHz.size() || end < length)
        return -1.0;
    const auto first = clip.truthHz.begin() + static_cast<std::ptrdiff_t>(end - length);
    const auto last = clip.truthHz.begin() + static_cast<std::ptrdiff_t>(end);
    const auto pitchedCount = std::count_if(first, last, [](float hz) { return hz > 0.0F; });
    if (pitchedCount == 0)
        return 0.0;
    if (static_cast<std::size_t>(pitchedCount) < length)
        return -1.0;
    return clip.truthHz[end - length / 2];
}

double centsBetween(double truthHz, double heardHz)
{
    return 1200.0 * std::log2(heardHz / truthHz);
}

}  // namespace tavimbo::test
