/*
 * Holds the playing state of each instrument slot and turns it into what the voice plays. The
 * distance of the pitch hand from the body centre gives the frequency, and volume times expression
 * gives the amplitude, or zero while the pitch hand is in the mute rectangle. Setters for range,
 * tuning, volume and expression send the result to the voice at once, but those that move a hand
 * only store its position, so the caller must follow with applyDistance, pushAmplitude or
 * setExpression for the move to be heard.
 */
#include "InstrumentModel.h"

#include "PitchTable.h"
#include "Truncate.h"

#include <algorithm>
#include <cmath>

namespace tavimbo {

// The frequency is set to its default, not computed from the hand position set here.
void InstrumentState::reset()
{
    pitchHandX = canvas::kBodyCentreX;
    pitchHandY = canvas::kBodyCentreY;
    volumeHandX = canvas::kVolumeHandX;
    volumeHandY = canvas::kVolumeHandLoudest;
    range = kDefaultRange;
    fineTuning = kDefaultFineTuning;
    frequency = kDefaultFrequency;
    volume = 1.0;
    expression = 1.0;
    lastNote = -1;
    autoVibrato = true;
}

InstrumentModel::InstrumentModel() = default;

InstrumentState& InstrumentModel::state(InstrumentSlot slot)
{
    // A slot outside the tables lands on a scratch entry that nothing reads,
    // so a bad slot number can never write past the tables.
    if (slot < 0 || slot >= kSlotCapacity)
        return scratch_;
    return slots_[slot];
}

const InstrumentState& InstrumentModel::state(InstrumentSlot slot) const
{
    // Shares the slot check of the other overload; the cast changes nothing, as that one only
    // picks an entry.
    return const_cast<InstrumentModel*>(this)->state(slot);
}

void InstrumentModel::pushFrequency(InstrumentSlot slot, double hz)
{
    // Without a voice control the value is dropped; the stored state is the caller's concern.
    if (VoiceControl* v = voiceControl())
        v->setVoiceFrequency(slot, hz);
}

double InstrumentModel::amplitude(InstrumentSlot slot) const
{
    // A volume of 0.5 and an expression of 0.8 give 0.4. Muting leaves both stored values alone,
    // so leaving the rectangle brings the old level back at the next push.
    return isMuted(slot) ? 0.0 : volume(slot) * expression(slot);
}

void InstrumentModel::pushAmplitude(InstrumentSlot slot)
{
    if (VoiceControl* v = voiceControl())
        v->setVoiceAmplitude(slot, amplitude(slot));
}

void InstrumentModel::createSlot(InstrumentSlot slot, std::int32_t r)
{
    InstrumentState& s = state(slot);
    s.reset();
    // After the reset, which would put the default range back.
    store(s.range, r);
}

double InstrumentModel::pitchRange(InstrumentSlot slot) const
{
    return range(slot) * fineTuning(slot);
}

double distanceFromCentre(double x, double y)
{
    const double dx = x - canvas::kBodyCentreX;
    const double dy = y - canvas::kBodyCentreY;
    return std::sqrt(dx * dx + dy * dy);
}

// The square of the remaining share of the range: at the centre the whole span is added to the
// lowest frequency, halfway out a quarter of it, at the edge nothing. pitchRange must not be 0,
// since it divides.
double frequencyAtDistance(double d, double pitchRange)
{
    const double t = (pitchRange - d) / pitchRange;
    const double f = kLowestFrequency + kFrequencySpan * t * t;
    return f < kLowestFrequency ? kLowestFrequency : f;
}

double InstrumentModel::distanceFromBody(InstrumentSlot slot) const
{
    return distanceFromCentre(pitchHandX(slot), pitchHandY(slot));
}

bool InstrumentModel::isMuted(InstrumentSlot slot) const
{
    return isInMuteRectangle(pitchHandX(slot), pitchHandY(slot));
}

void InstrumentModel::applyDistance(InstrumentSlot slot, double d)
{
    const double f = frequencyAtDistance(d, pitchRange(slot));
    // The stored frequency is the steady one that vibratoTick bends around.
    store(state(slot).frequency, f);
    pushFrequency(slot, f);
}

std::int32_t InstrumentModel::distanceForFrequency(InstrumentSlot slot, double f) const
{
    // Below the lowest frequency the inverse has no real root; such a
    // frequency lands on the outer edge of the range instead.
    f = std::max(f, kLowestFrequency);
    const double L = pitchRange(slot);
    // Solves frequencyAtDistance for d: with a range of 400 and f a quarter of the span above the
    // lowest, 400 - 0.5 * 400 = 200. A frequency above the top of the span gives a negative
    // distance.
    const double d = L - std::sqrt((f - kLowestFrequency) / kFrequencySpan) * L;
    return truncToInt32(d);
}

std::int32_t InstrumentModel::handXForNote(InstrumentSlot slot, int pitchIndex, double cents) const
{
    // Holds for a hand at the height of the body centre, where the horizontal offset is the whole
    // distance.
    return distanceForFrequency(slot, frequencyOf(pitchIndex, cents)) + static_cast<std::int32_t>(canvas::kBodyCentreX);
}

void InstrumentModel::setRange(InstrumentSlot slot, std::int32_t r)
{
    store(state(slot).range, r);
    // The hand stays where it is, so its frequency has to follow the new range.
    applyDistance(slot, distanceFromBody(slot));
}

void InstrumentModel::setFineTuning(InstrumentSlot slot, std::int32_t thousandths)
{
    // 1000 leaves the range as it is; 1100 stretches a range of 400 to 440.
    store(state(slot).fineTuning, thousandths * 0.001);
    applyDistance(slot, distanceFromBody(slot));
}

void InstrumentModel::setVolume(InstrumentSlot slot, double percent)
{
    // 100 percent is a factor of 1.0; nothing is clamped here.
    store(state(slot).volume, percent * 0.01);
    pushAmplitude(slot);
}

void InstrumentModel::setExpression(InstrumentSlot slot, double e)
{
    store(state(slot).expression, e);
    pushAmplitude(slot);
}

double InstrumentModel::expressionFromVolumeHand(InstrumentSlot slot) const
{
    // Only computed; it reaches the voice when passed to setExpression.
    return expressionOfVolumeHand(volumeHandY(slot));
}

void InstrumentModel::stepVolumeHand(InstrumentSlot slot, bool up)
{
    double y = volumeHandY(slot);
    // Up means louder and a smaller y. A step that would pass either end stops on it.
    if (up) {
        y -= canvas::kVolumeHandStep;
        if (y < canvas::kVolumeHandLoudest)
            y = canvas::kVolumeHandLoudest;
    } else {
        y += canvas::kVolumeHandStep;
        if (y > canvas::kVolumeHandSilent)
            y = canvas::kVolumeHandSilent;
    }
    store(state(slot).volumeHandY, y);
}

void InstrumentModel::resetHands(InstrumentSlot slot, bool standardBody)
{
    InstrumentState& s = state(slot);
    store(s.pitchHandX, canvas::kBodyCentreX);
    store(s.pitchHandY, canvas::kBodyCentreY);
    store(s.volumeHandX, canvas::kVolumeHandX);
    // Only the position changes; the stored expression stays until it is set again.
    store(s.volumeHandY, standardBody ? canvas::kVolumeHandLoudest : canvas::kVolumeHandSilent);
}

void InstrumentModel::setPitchHand(InstrumentSlot slot, double x, double y)
{
    InstrumentState& s = state(slot);
    store(s.pitchHandX, x);
    store(s.pitchHandY, y);
}

void InstrumentModel::setVolumeHandY(InstrumentSlot slot, double y)
{
    store(state(slot).volumeHandY, y);
}

void InstrumentModel::setLastNote(InstrumentSlot slot, std::int32_t note)
{
    store(state(slot).lastNote, note);
}

void InstrumentModel::setAutoVibrato(InstrumentSlot slot, bool on)
{
    store(state(slot).autoVibrato, on);
}

void InstrumentModel::vibratoTick(int slotCount)
{
    // A quarter of a semitone, about 1.0145, so 440 Hz swings by about 6.4 Hz each way.
    static const double k = std::pow(2.0, 1.0 / 48.0);
    // One phase serves every slot, which keeps their vibratos in step.
    const double phase = vibratoPhase_.load(std::memory_order_relaxed);
    const int count = std::min(slotCount, kSlotCapacity);
    for (int i = 0; i < count; ++i) {
        if (!autoVibrato(i))
            continue;
        const double f = frequency(i);
        // Sent to the voice but not stored, so the next tick starts from the steady frequency and
        // the bends don't add up.
        pushFrequency(i, f + std::sin(phase) * f * (k - 1.0));
    }
    // At 0.3 radians a tick, one swing takes about 21 ticks. The separate load and store expect
    // one thread to do the ticking; two at once could lose a step.
    vibratoPhase_.store(phase + 0.3, std::memory_order_relaxed);
}

}  // namespace tavimbo
