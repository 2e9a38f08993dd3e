/*
 * Plays sampled notes from MIDI events into a stereo pair, one voice at a time. processEvents
 * queues the events of a block; processReplacing then cuts the block at their frames, renders the
 * stretch before an event with renderSegment and hands the event to applyEvent. The note and
 * controller methods make no sound themselves: they change voice flags and MIDI state that the
 * next stretch reads. Voices add into the output as floats, so the order of voices and of the
 * arithmetic decides the exact bits.
 */
#include "ReferenceSampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace sorbilan::reference {

namespace {

constexpr double kReleaseFloor = 0.001;
constexpr double kReleaseSpeed = 110000.0;
constexpr double kReleaseRate = 44100.0;
constexpr double kGainScale = midi::kMaxVelocity * 32768.0;
constexpr double kPi = 3.14159265358979323846;

// Turns a play position into a frame index. From 9.0e18 up, and for NaN, it gives the largest
// value minus 1, so that the cast stays in range and the caller's p + 1 cannot wrap to frame 0.
std::uint64_t frameOf(double position)
{
    constexpr double kLimit = 9.0e18;
    return position < kLimit ? static_cast<std::uint64_t>(position) : std::numeric_limits<std::uint64_t>::max() - 1;
}

// The factor a released voice's level is multiplied by for a frame. At 44100 Hz a 440 Hz note gets
// 1 - 440 / 110000 = 0.996 and falls below 0.001 after 1724 frames, about 39 ms; higher notes die
// sooner. At other rates the power keeps the time the same: 88200 Hz takes the square root. The
// base is held at 0 or more because a negative one with a fractional exponent gives NaN.
double releaseDecay(double frequency, double hostRate)
{
    const double decay = 1.0 - frequency / kReleaseSpeed;
    if (hostRate == kReleaseRate)
        return decay;
    return std::pow(std::max(decay, 0.0), kReleaseRate / hostRate);
}

}  // namespace

// The sample set is held by reference, so it must outlive this object. The event buffer gets its
// full size here, and processEvents writes into it by index without growing it.
ReferenceSampler::ReferenceSampler(const SamplerPlugin& plugin)
    : samples_(plugin.samples()),
      sampleRate_(plugin.sampleRate()),
      sampleIndex_(plugin.liveSampleIndex()),
      volume_(plugin.volume()),
      expression_(plugin.expression()),
      bendRange_(plugin.bendRange()),
      events_(SamplerPlugin::kEventCapacity)
{
}

// Expression is left alone, so a value set by a controller event survives the call, while a
// controller's volume or bend range is overwritten. Voices already sounding go on with the new
// sample, as renderSegment looks it up afresh.
void ReferenceSampler::takeHostState(const SamplerPlugin& plugin)
{
    sampleRate_ = plugin.sampleRate();
    sampleIndex_ = plugin.liveSampleIndex();
    volume_ = plugin.volume();
    bendRange_ = plugin.bendRange();
}

// Replaces whatever was queued and restarts the block position, even for a null or empty list.
// Events are copied, so the host's list is not needed after the call.
std::intptr_t ReferenceSampler::processEvents(const vst::VstEvents* list)
{
    nextEvent_ = 0;
    blockPosition_ = 0;
    eventCount_ = 0;
    if (!list || list->numEvents <= 0)
        return 1;
    // The limit counts list entries before the type check, so entries of other types use up room
    // too.
    const std::int32_t n = std::min<std::int32_t>(list->numEvents, SamplerPlugin::kEventCapacity);
    for (std::int32_t i = 0; i < n; ++i) {
        const vst::VstEvent* event = vst::eventAt(list, i);
        if (!event || event->type != vst::kVstMidiType)
            continue;
        std::memcpy(&events_[static_cast<std::size_t>(eventCount_++)], event, sizeof(vst::VstMidiEvent));
    }
    return 1;
}

// Clears both outputs, then alternates stretches and events. With 64 frames and events at 10, 10
// and 40 the stretches are 10, 0, 30 and 24 frames long. On null outputs or no frames it returns
// with the queue untouched.
void ReferenceSampler::processReplacing(float** outputs, std::int32_t frames)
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
            // An event already behind the position gets an empty stretch and applies at once. One
            // at or past the end of the block gets all the remaining frames and applies after the
            // last of them; events behind it wait for the next call.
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

void ReferenceSampler::renderSegment(float* left, float* right, std::int64_t frames)
{
    if (frames <= 0)
        return;
    const Sample& sample = samples_.sample(sampleIndex_);
    const double bendOffset =
        static_cast<double>(bendRange_) * bend_ / static_cast<double>(midi::kPitchBendCentre);
    const double hostRate = sampleRate_;
    const std::int32_t fileRate = sample.format().sampleRate;
    // A sample that has not loaded may have no rate; the default keeps the step meaningful.
    const double ownRate = fileRate > 0 ? static_cast<double>(fileRate)
                                        : static_cast<double>(SamplerPlugin::kDefaultSampleRate);
    const double rateRatio = ownRate / hostRate;
    const double loudness = static_cast<double>(volume_) * static_cast<double>(expression_);
    const bool mono16 = sample.format().bitsPerSample == 16 && sample.format().channels == 1;
    const std::uint64_t sampleFrames = sample.frameCount();
    // Frames that the header declared but the file did not hold read as 0 through mono16Value. The
    // end of the sample is still judged by sampleFrames below.
    const std::uint64_t frameCount = mono16 ? std::min<std::uint64_t>(sampleFrames, sample.storedSize() / 2) : 0;
    const unsigned char* data = sample.data();
    auto mono16Value = [&](std::uint64_t f) -> double {
        if (f >= frameCount)
            return 0.0;
        return static_cast<std::int16_t>(static_cast<std::uint16_t>(data[2 * f] | (data[2 * f + 1] << 8)));
    };

    for (SamplerVoice& v : voices_) {
        if (v.isFree())
            continue;
        const double frequency = noteFrequency(v.note + bendOffset);
        // Frames of the sample to advance per output frame. An 880 Hz note on a sample with a 440
        // Hz root, recorded at 22050 Hz and played at 44100 Hz, gives 2 * 0.5 = 1.
        const double step = frequency / sample.rootFrequency() * rateRatio;
        // At full velocity and loudness 1 the sample value -32768 comes out as -1.0.
        const double baseGain = v.velocity * loudness / kGainScale;
        const double decay = releaseDecay(frequency, hostRate);
        double gain = baseGain;
        double phase = v.phase;
        double level = v.level;
        bool releasing = v.releasing;
        for (std::int64_t j = 0; j < frames; ++j) {
            if (releasing) {
                // The decay comes before the output, so the first released frame is already below
                // full level. It also runs on past the end of the sample, which lets a released
                // voice finish there.
                level *= decay;
                if (level < kReleaseFloor) {
                    releasing = false;
                    // A release that ends during a fade drops the rest of the fade as well.
                    v.fadeLeft = 0;
                    break;
                }
                gain = level * baseGain;
            }
            // A fade scales the gain by half a cosine falling to 0; the
            // voice is free the frame it reaches 0.
            double g = gain;
            if (v.fadeLeft > 0) {
                --v.fadeLeft;
                if (v.fadeLeft == 0) {
                    releasing = false;
                    break;
                }
                g = gain * (0.5 - 0.5 * std::cos(kPi * static_cast<double>(v.fadeLeft) /
                                                 static_cast<double>(v.fadeLength)));
            }
            const std::uint64_t p = frameOf(phase);
            // Past its end a sample is silent but the voice is not freed: a held note keeps its
            // voice until a note off or all sound off.
            if (p >= sampleFrames) {
                phase += step;
                continue;
            }
            const double t = phase - static_cast<double>(p);
            if (mono16) {
                const double a = mono16Value(p);
                // Linear interpolation between two frames. The frame after the last reads 0, so
                // the sound slopes to silence over the final step.
                const double s = (a + (mono16Value(p + 1) - a) * t) * g;
                left[j] += static_cast<float>(s);
                right[j] += static_cast<float>(s);
            } else {
                const double l0 = sample.value(p, 0);
                const double r0 = sample.value(p, 1);
                left[j] += static_cast<float>((l0 + (sample.value(p + 1, 0) - l0) * t) * g);
                right[j] += static_cast<float>((r0 + (sample.value(p + 1, 1) - r0) * t) * g);
            }
            phase += step;
        }
        // Both breaks above land here too, so the cleared releasing flag reaches the voice and
        // ends it.
        v.phase = phase;
        v.level = level;
        v.releasing = releasing;
    }
}

void ReferenceSampler::applyEvent(const vst::VstMidiEvent& event)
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
        bend_ = d2 * 128 + d1 - midi::kPitchBendCentre;
        break;
    default:
        break;
    }
}

// A note still sounding through the pedal is released first, so repeats under the pedal do not
// pile up at full level. The new note takes the first free voice; with none free it is dropped,
// and no voice is stolen.
void ReferenceSampler::noteOn(std::int32_t note, std::int32_t velocity)
{
    for (SamplerVoice& v : voices_) {
        if (v.sustained && v.note == note) {
            v.sustained = false;
            v.releasing = true;
            v.level = 1.0;
        }
    }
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

// Ends every held voice of the note, as two note ons without a note off between them hold two
// voices. With the pedal down they turn sustained and keep full level until the pedal rises or the
// note is struck again.
void ReferenceSampler::noteOff(std::int32_t note)
{
    for (SamplerVoice& v : voices_) {
        if (v.held && v.note == note) {
            v.held = false;
            if (pedalDown_) {
                v.sustained = true;
            } else {
                v.releasing = true;
                v.level = 1.0;
            }
        }
    }
}

// Going through noteOff keeps the pedal in force: with it down the notes stay sustained. Voices
// that share a note are let go together, and the loop then passes over them.
void ReferenceSampler::allNotesOff()
{
    for (SamplerVoice& v : voices_)
        if (v.held)
            noteOff(v.note);
}

void ReferenceSampler::controlChange(std::int32_t controller, std::int32_t value)
{
    switch (controller) {
    case midi::cc::kVolume:
        volume_ = static_cast<float>(value) / midi::kMaxControllerValue;
        break;
    case midi::cc::kExpression:
        expression_ = static_cast<float>(value) / midi::kMaxControllerValue;
        break;
    case midi::cc::kSustainPedal:
        pedalDown_ = value >= 64;
        if (!pedalDown_) {
            for (SamplerVoice& v : voices_) {
                if (v.sustained) {
                    v.sustained = false;
                    v.releasing = true;
                    v.level = 1.0;
                }
            }
        }
        break;
    case midi::cc::kAllSoundOff: {
        // 44100 Hz gives 88.2, cut to 88 frames. The lower bound keeps fadeLength, a divisor in
        // renderSegment, from being 0, and the upper one keeps the cast in range.
        const auto length = static_cast<std::int32_t>(std::clamp(0.002 * sampleRate_, 1.0, 1048576.0));
        for (SamplerVoice& v : voices_) {
            // A voice already fading is skipped, so repeating the message cannot start its fade
            // again from full gain.
            if (v.isFree() || v.fadeLeft > 0)
                continue;
            v.held = false;
            v.sustained = false;
            v.fadeLeft = length;
            v.fadeLength = length;
        }
        break;
    }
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
        // The fine value is not used; 0 just records that it came, as -1 stands for not yet
        // received.
        rpn_.entryLow = 0;
        break;
    default:
        break;
    }
    // Number 0/0 is the MIDI pitch bend range. It takes effect once both number halves and both
    // entry halves are in: 0, 0, 12, 0 sets 12 semitones. The reset then asks for all four again
    // before another change.
    if (rpn_.numberHigh == 0 && rpn_.numberLow == 0 && rpn_.entryHigh >= 0 && rpn_.entryLow >= 0) {
        bendRange_ = rpn_.entryHigh;
        rpn_ = RpnState{};
    }
}

}  // namespace sorbilan::reference
