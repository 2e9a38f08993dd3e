// Event handling and voice rendering of SamplerPlugin. Everything here runs
// on the host's render thread (effProcessEvents, then processReplacing) and
// allocates nothing.

#include "plugin/SamplerPlugin.h"

#include "plugin/VoiceRender.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace sorbilan {

namespace {

// A release keeps 1 - f / kReleaseSpeed of its level each frame of 44100 Hz,
// f the note's frequency: a note of 110000 Hz would vanish in one frame.
constexpr double kReleaseSpeed = 110000.0;
constexpr double kReleaseRate = 44100.0;
constexpr double kGainScale = midi::kMaxVelocity * 32768.0;

// The sustain pedal is down at values from 64 up.
constexpr int kPedalDownFrom = 64;
// All sound off fades every voice to silence within 2 ms; at most 2^20
// frames even at a rate no host has (2 ms at 524 MHz).
constexpr double kFadeSeconds = 0.002;
constexpr double kLongestFade = 1048576.0;

// The release level kept each output frame at hostRate, so that a release
// lasts as long in seconds at every rate.
double releaseDecay(double frequency, double hostRate)
{
    const double decay = 1.0 - frequency / kReleaseSpeed;
    if (hostRate == kReleaseRate)
        return decay;
    // A decay of 0 or below ends the release in its first frame at 44100 Hz;
    // 0 does the same at any rate.
    return std::pow(std::max(decay, 0.0), kReleaseRate / hostRate);
}

}  // namespace

std::intptr_t SamplerPlugin::processEvents(const vst::VstEvents* list)
{
    nextEvent_ = 0;
    blockPosition_ = 0;
    eventCount_ = 0;
    if (!list || list->numEvents <= 0)
        return 1;
    const std::int32_t n = std::min<std::int32_t>(list->numEvents, kEventCapacity);
    for (std::int32_t i = 0; i < n; ++i) {
        const vst::VstEvent* event = vst::eventAt(list, i);
        if (!event || event->type != vst::kVstMidiType)
            continue;
        std::memcpy(&events_[static_cast<std::size_t>(eventCount_++)], event, sizeof(vst::VstMidiEvent));
    }
    return 1;
}

void SamplerPlugin::processReplacing(float** outputs, std::int32_t frames)
{
    if (!outputs || !outputs[0] || !outputs[1] || frames <= 0)
        return;
    float* left = outputs[0];
    float* right = outputs[1];
    std::fill(left, left + frames, 0.0f);
    std::fill(right, right + frames, 0.0f);

    std::int64_t i = 0;
    std::int64_t remaining = frames;
    while (remaining > 0) {
        const bool pending = nextEvent_ < eventCount_;
        std::int64_t segment = remaining;
        if (pending) {
            const std::int64_t until = events_[static_cast<std::size_t>(nextEvent_)].deltaFrames - blockPosition_;
            segment = std::clamp<std::int64_t>(until, 0, remaining);
        }
        renderSegment(left + i, right + i, segment);
        blockPosition_ += segment;
        i += segment;
        remaining -= segment;
        if (pending)
            applyEvent(events_[static_cast<std::size_t>(nextEvent_++)]);
    }
}

void SamplerPlugin::renderSegment(float* left, float* right, std::int64_t frames)
{
    if (frames <= 0)
        return;
    const Sample& sample = samples_.sample(liveSampleIndex());
    const double bendOffset = static_cast<double>(bendRange()) * bend_.load(std::memory_order_relaxed) /
                              static_cast<double>(midi::kPitchBendCentre);
    // Sample frames read per output frame at the sample's root; 1 when the
    // sample was made at the host's rate.
    const double hostRate = sampleRate();
    const std::int32_t fileRate = sample.format().sampleRate;
    const double ownRate = fileRate > 0 ? static_cast<double>(fileRate) : static_cast<double>(kDefaultSampleRate);
    const double rateRatio = ownRate / hostRate;
    const double loudness = static_cast<double>(volume()) * static_cast<double>(expression());
    const std::uint64_t sampleFrames = sample.frameCount();

    std::array<VoiceRun, kVoiceCount> runs;
    std::array<SamplerVoice*, kVoiceCount> owners{};
    int count = 0;
    for (SamplerVoice& v : voices_) {
        if (v.isFree())
            continue;
        const double frequency = noteFrequency(v.note + bendOffset);
        VoiceRun& run = runs[static_cast<std::size_t>(count)];
        run.phase = v.phase;
        run.step = frequency / sample.rootFrequency() * rateRatio;
        run.level = v.level;
        run.decay = releaseDecay(frequency, hostRate);
        run.baseGain = v.velocity * loudness / kGainScale;
        run.releasing = v.releasing;
        run.fadeLeft = v.fadeLeft;
        run.fadeLength = v.fadeLength;
        run.sounding = true;
        owners[static_cast<std::size_t>(count++)] = &v;
    }

    // A host may hand one buffer for both sides, which then receives every
    // value twice, frame by frame.
    const auto leftAt = reinterpret_cast<std::uintptr_t>(left);
    const auto rightAt = reinterpret_cast<std::uintptr_t>(right);
    const auto bytes = static_cast<std::uintptr_t>(frames) * sizeof(float);
    const bool apart = leftAt + bytes <= rightAt || rightAt + bytes <= leftAt;
    if (apart && sample.format().bitsPerSample == 16 && sample.format().channels == 1) {
        // Both sides sound the same: one is rendered and copied.
        const Mono16Data data{sample.data(), std::min<std::uint64_t>(sampleFrames, sample.storedSize() / 2),
                              sampleFrames};
        addMono16Voices(runs.data(), count, data, left, frames);
        std::copy(left, left + frames, right);
    } else {
        // 8-bit data, two channels or one buffer, frame by frame.
        std::array<VoiceRun*, kVoiceCount> silent;
        int silentCount = 0;
        for (int i = 0; i < count; ++i) {
            VoiceRun& run = runs[static_cast<std::size_t>(i)];
            if (isSilentHeld(run, sampleFrames)) {
                silent[static_cast<std::size_t>(silentCount++)] = &run;
                continue;
            }
            addTestedFrames(run, sampleFrames, frames,
                            [&](std::int64_t j, std::uint64_t p, double t, double gain) {
                                const double l0 = sample.value(p, 0);
                                const double r0 = sample.value(p, 1);
                                left[j] += static_cast<float>((l0 + (sample.value(p + 1, 0) - l0) * t) * gain);
                                right[j] += static_cast<float>((r0 + (sample.value(p + 1, 1) - r0) * t) * gain);
                            });
        }
        advanceSilentVoices(silent.data(), silentCount, frames);
    }

    for (int i = 0; i < count; ++i) {
        const VoiceRun& run = runs[static_cast<std::size_t>(i)];
        SamplerVoice& v = *owners[static_cast<std::size_t>(i)];
        v.phase = run.phase;
        v.level = run.level;
        v.releasing = run.releasing;
        v.fadeLeft = run.fadeLeft;
    }
}

void SamplerPlugin::applyEvent(const vst::VstMidiEvent& event)
{
    const int status = event.midiData[0] & midi::kStatusMask;
    const std::int32_t d1 = event.midiData[1] & midi::kDataMask;
    const std::int32_t d2 = event.midiData[2] & midi::kDataMask;
    switch (status) {
    case midi::kNoteOff:
        noteOff(d1);
        break;
    case midi::kNoteOn:
        if (d2 == 0)
            noteOff(d1);
        else
            noteOn(d1, d2);
        break;
    case midi::kControlChange:
        controlChange(d1, d2);
        break;
    case midi::kPitchBend:
        bend_.store(d2 * 128 + d1 - midi::kPitchBendCentre, std::memory_order_relaxed);
        break;
    default:
        break;
    }
}

void SamplerPlugin::noteOn(std::int32_t note, std::int32_t velocity)
{
    // The pedal lets go of a note struck anew: its earlier sound decays
    // under the new one.
    for (SamplerVoice& v : voices_)
        if (v.sustained && v.note == note)
            startRelease(v);
    // With every voice busy the note is dropped; no voice is taken over.
    for (SamplerVoice& v : voices_) {
        if (v.isFree()) {
            v.held = true;
            v.releasing = false;
            v.note = note;
            v.velocity = velocity;
            v.phase = 0.0;
            return;
        }
    }
}

void SamplerPlugin::noteOff(std::int32_t note)
{
    for (SamplerVoice& v : voices_)
        if (v.held && v.note == note)
            keyUp(v);
}

// A key comes up: the voice decays, or the pedal holds it.
void SamplerPlugin::keyUp(SamplerVoice& v)
{
    v.held = false;
    if (pedalDown_)
        v.sustained = true;
    else
        startRelease(v);
}

void SamplerPlugin::startRelease(SamplerVoice& v)
{
    v.held = false;
    v.sustained = false;
    v.releasing = true;
    v.level = 1.0;
}

// Every key comes up, as with a note off of each held note.
void SamplerPlugin::allNotesOff()
{
    for (SamplerVoice& v : voices_)
        if (v.held)
            keyUp(v);
}

// Every sounding voice fades to silence within 2 ms at the host's rate,
// from wherever it stands (a release goes on decaying under the fade); a
// voice already fading goes on with its fade.
void SamplerPlugin::allSoundOff()
{
    const auto length = static_cast<std::int32_t>(std::clamp(kFadeSeconds * sampleRate(), 1.0, kLongestFade));
    for (SamplerVoice& v : voices_) {
        if (v.isFree() || v.isFading())
            continue;
        v.held = false;
        v.sustained = false;
        v.fadeLeft = length;
        v.fadeLength = length;
    }
}

void SamplerPlugin::setPedal(bool down)
{
    pedalDown_ = down;
    if (down)
        return;
    for (SamplerVoice& v : voices_)
        if (v.sustained)
            startRelease(v);
}

void SamplerPlugin::controlChange(std::int32_t controller, std::int32_t value)
{
    switch (controller) {
    case midi::cc::kVolume:
        volume_.store(static_cast<float>(value) / midi::kMaxControllerValue, std::memory_order_relaxed);
        break;
    case midi::cc::kExpression:
        expression_.store(static_cast<float>(value) / midi::kMaxControllerValue, std::memory_order_relaxed);
        break;
    case midi::cc::kSustainPedal:
        setPedal(value >= kPedalDownFrom);
        break;
    case midi::cc::kAllSoundOff:
        allSoundOff();
        break;
    case midi::cc::kAllNotesOff:
        allNotesOff();
        break;
    case midi::cc::kRpnCoarse:
        rpn_.numberHigh = value;
        break;
    case midi::cc::kRpnFine:
        rpn_.numberLow = value;
        break;
    case midi::cc::kDataEntry:
        rpn_.entryHigh = value;
        break;
    case midi::cc::kDataEntryFine:
        rpn_.entryLow = 0;
        break;
    default:
        break;
    }
    // The range is set once the whole RPN 0,0 with both data entries has
    // arrived, in any order.
    if (rpn_.numberHigh == 0 && rpn_.numberLow == 0 && rpn_.entryHigh >= 0 && rpn_.entryLow >= 0) {
        bendRange_.store(rpn_.entryHigh, std::memory_order_relaxed);
        rpn_ = RpnState{};
    }
}

}  // namespace sorbilan
