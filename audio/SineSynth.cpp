#include "audio/SineSynth.h"

namespace tavimbo {

namespace {
std::atomic<SineSynth*> g_instance{nullptr};
}  // namespace

StreamOptions SineSynth::streamOptions(LatencyMode mode)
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
                          .backend = {}},
                         mode);
}

SineSynth::SineSynth(NoticeTarget* owner)
    : StreamedSoundPath(owner, streamOptions(LatencyMode::Standard), &SineSynth::streamOptions, voices_)
{
    stream_.setGain(kGain);
    g_instance.store(this, std::memory_order_release);
    model().setVoiceControl(this);
}

SineSynth::~SineSynth()
{
    stop();
    if (model().voiceControl() == this)
        model().setVoiceControl(nullptr);
    SineSynth* self = this;
    g_instance.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
}

SineSynth* SineSynth::instance()
{
    return g_instance.load(std::memory_order_acquire);
}

void SineSynth::addInstrument(std::int32_t range)
{
    const int slot = slotCount();
    if (slot >= kSlotCapacity || isRunning())
        return;
    voices_.addVoice();
    model().createSlot(slot, range);
    setVoiceFrequency(slot, model().frequency(slot));
    setVoiceAmplitude(slot, model().amplitude(slot));
    trigger(slot);
    slotCount_.store(slot + 1, std::memory_order_relaxed);
}

void SineSynth::onStarting()
{
    // The vibrato thread: every 20 ms, one vibrato step over the slots.
    vibrato_.start(kVibratoPeriod, AudioThread::Pacing::FixedRate, ThreadPriority::Highest,
                   [this] { model().vibratoTick(slotCount()); });
}

void SineSynth::onStopping()
{
    vibrato_.stop();
}

}  // namespace tavimbo
