#pragma once

// The inner loops of the sampler's voices over 16-bit mono data. A voice
// runs frame by frame with every range and release test only near the end
// of its data or of its release; elsewhere it runs without tests, and four
// such voices run side by side. Whatever runs, each output frame receives
// the voices' values as floats added in voice order, so the output is the
// same, bit for bit, as a frame-by-frame render. Render thread only;
// nothing here allocates.

#include <cmath>
#include <cstdint>
#include <limits>

namespace sorbilan {

// A release ends in the first frame its level falls below this.
constexpr double kReleaseFloor = 0.001;

// Frame index of a read position (position >= 0); positions too large to
// count read as past the end.
inline std::uint64_t frameOf(double position)
{
    constexpr double kLimit = 9.0e18;
    return position < kLimit ? static_cast<std::uint64_t>(position) : std::numeric_limits<std::uint64_t>::max() - 1;
}

// 16-bit little-endian mono data: frames below heldFrames hold two bytes
// each; frames from there up to sampleFrames read 0; beyond sampleFrames
// the sample has ended and nothing sounds.
struct Mono16Data {
    const unsigned char* bytes = nullptr;
    std::uint64_t heldFrames = 0;
    std::uint64_t sampleFrames = 0;
};

// The gain a fade keeps with left of its length frames to go: half a
// cosine from 1 (left = length) down to 0 (left = 0), so that neither its
// start nor its end is a step.
inline double fadeGain(std::int32_t left, std::int32_t length)
{
    constexpr double kPi = 3.14159265358979323846;
    return 0.5 - 0.5 * std::cos(kPi * static_cast<double>(left) / static_cast<double>(length));
}

// One voice through one segment: its read position, release level and
// fade, and the segment's step, release decay and gain at level 1.
struct VoiceRun {
    double phase = 0.0;
    double step = 0.0;
    double level = 1.0;  // used and updated only while releasing
    double decay = 1.0;
    double baseGain = 0.0;
    bool releasing = false;
    std::int32_t fadeLeft = 0;  // frames of a fade to go; 0 when not fading
    std::int32_t fadeLength = 0;
    bool sounding = true;  // false once the release has fallen below the floor or the fade has ended
};

// The voice has read past its sample's end, is neither releasing nor
// fading, and its read position never comes back: it adds nothing, and
// only its position moves on.
inline bool isSilentHeld(const VoiceRun& v, std::uint64_t sampleFrames)
{
    return v.sounding && !v.releasing && v.fadeLeft == 0 && !(v.step < 0.0) && frameOf(v.phase) >= sampleFrames;
}

// Moves each of count silent voices on by frames steps, one addition a
// frame as a frame-by-frame render adds them.
void advanceSilentVoices(VoiceRun* const* voices, int count, std::int64_t frames);

// The voice frame by frame with every test, for any data: addFrame(j, p,
// t, gain) adds output frame j, read between sample frames p and p + 1 at
// t (0 <= t < 1), for a p inside the sample's sampleFrames.
template <typename AddFrame>
void addTestedFrames(VoiceRun& v, std::uint64_t sampleFrames, std::int64_t frames, AddFrame addFrame)
{
    double gain = v.baseGain;
    double phase = v.phase;
    double level = v.level;
    for (std::int64_t j = 0; j < frames; ++j) {
        if (v.releasing) {
            level *= v.decay;
            if (level < kReleaseFloor) {
                v.releasing = false;  // free; nothing more to add
                v.fadeLeft = 0;
                v.sounding = false;
                break;
            }
            gain = level * v.baseGain;
        }
        double frameGain = gain;
        if (v.fadeLeft > 0) {
            if (--v.fadeLeft == 0) {
                v.releasing = false;  // faded out: free
                v.sounding = false;
                break;
            }
            frameGain = gain * fadeGain(v.fadeLeft, v.fadeLength);
        }
        const std::uint64_t p = frameOf(phase);
        if (p >= sampleFrames) {
            // Past the end everything reads 0. Skipping the reads also keeps
            // an infinite position (a root frequency of 0 Hz) from turning
            // 0 x infinity into NaN.
            phase += v.step;
            continue;
        }
        addFrame(j, p, phase - static_cast<double>(p), frameGain);
        phase += v.step;
    }
    v.phase = phase;
    v.level = level;
}

// Adds frames of the voices (in this order) into out, which the segment
// began at +0.0f; runs move on by frames, and a release that ends stops
// sounding.
void addMono16Voices(VoiceRun* runs, int count, const Mono16Data& data, float* out, std::int64_t frames);

// How four voices run side by side: in plain C++, in two SSE2 vectors (any
// x86-64) or in one AVX2 vector. The fastest the machine has runs unless a
// test or a benchmark chooses another; not while a render runs. The
// environment variable TAVIMBO_VECTOR_WIDTH, read once as the library
// loads, narrows what the machine has: "sse2" (no AVX2) or "scalar" (plain
// C++ only).
enum class VoiceLoops { portable, sse2, avx2 };
bool voiceLoopsAvailable(VoiceLoops loops);
VoiceLoops fastestVoiceLoops();
// The widest loops a value of TAVIMBO_VECTOR_WIDTH lets run: "scalar"
// portable, "sse2" sse2; null or anything else, avx2.
VoiceLoops widestLoopsAllowedBy(const char* width);
void useVoiceLoops(VoiceLoops loops);

}  // namespace sorbilan
