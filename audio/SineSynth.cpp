/*
 * Plays the model's instruments as sine voices through the inherited stream, with a repeating
 * vibrato task beside it. The constructor registers the object as the model's voice control and
 * the destructor withdraws it. Instruments are added only while stopped, and slot numbers follow
 * the order of adding.
 */
#include "audio/SineSynth.h"

#include <utility>

namespace tavimbo {

StreamOptions SineSynth::streamOptions(LatencyMode mode, WaveBackendFactory backend)
{
    return inLatencyMode({.deviceId = kDeviceId,
                          .bytesPerBuffer = kBytesPerBuffer,
                          .bufferCount = kBufferCount,
                          .leadMs = kLeadMs,
                          .periodMs = kPeriodMs,
                          .passLength = PassLength::TwoPeriods,
                          .priority = ThreadPriority::AboveNormal,
                          .idlePass = IdlePass::MoveToTarget,
                          .reportsLevel = false,
                          .buffering = WaveBuffering{},
                          .backend = std::move(backend)},
                         mode);
}

// voices_ goes to the base class before it is constructed, so the base constructor must not use it
// yet, only keep hold of it.
SineSynth::SineSynth(InstrumentModel& m, Scheduler& scheduler, NoticeTarget* owner, WaveBackendFactory backend)
    : StreamedSoundPath(owner, streamOptions(LatencyMode::Standard, std::move(backend)),
                        [](LatencyMode mode) { return streamOptions(mode); }, voices_),
      model_(m),
      scheduler_(scheduler)
{
    stream_.setGain(kGain);
    model_.setVoiceControl(this);
}

SineSynth::~SineSynth()
{
    // Stops while the members still exist, since the vibrato task captures this object and uses
    // model_.
    stop();
    // Another voice control may have registered since; that one is left in place.
    if (model_.voiceControl() == this)
        model_.setVoiceControl(nullptr);
}

bool SineSynth::addInstrument(std::int32_t range, Onset onset)
{
    const int slot = slotCount();
    if (slot >= kSlotCapacity || isRunning())
        return false;
    const bool added = voices_.addVoice();
    model_.createSlot(slot, range);
    setVoiceFrequency(slot, model_.frequency(slot));
    setVoiceAmplitude(slot, model_.amplitude(slot));
    if (onset == Onset::FadeIn)
        trigger(slot);
    // Raised even when addVoice() failed, because the model's slot exists by now and the next
    // instrument needs a new number.
    slotCount_.store(slot + 1, std::memory_order_relaxed);
    return added;
}

void SineSynth::onStarting()
{
    // Every 20 ms, one vibrato step over the slots.
    vibrato_ = scheduler_.every(kVibratoPeriod, [this] { model_.vibratoTick(slotCount()); });
}

void SineSynth::onStopping()
{
    // The id becomes 0 in the same step, which isVibratoRunning() reads as no task.
    scheduler_.cancel(std::exchange(vibrato_, 0));
}

}  // namespace tavimbo
