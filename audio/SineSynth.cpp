#include "audio/SineSynth.h"

namespace tavimbo {

namespace {
std::atomic<SineSynth*> g_instance{nullptr};

StreamOptions sineStreamOptions()
{
    StreamOptions o;
    o.deviceId = SineSynth::kDeviceId;
    o.bytesPerBuffer = SineSynth::kBytesPerBuffer;
    o.bufferCount = SineSynth::kBufferCount;
    o.leadMs = SineSynth::kLeadMs;
    o.periodMs = SineSynth::kPeriodMs;
    o.priority = ThreadPriority::AboveNormal;
    o.idlePass = IdlePass::MoveToTarget;
    return o;
}
}  // namespace

SineSynth::SineSynth(NoticeTarget* owner) : stream_(owner, sineStreamOptions(), voices_)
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
    setVoiceAmplitude(slot, model().volume(slot) * model().expression(slot));
    trigger(slot);
    slotCount_.store(slot + 1, std::memory_order_relaxed);
}

void SineSynth::start()
{
    if (isRunning())
        return;
    // The vibrato thread: every 20 ms, one vibrato step over the slots.
    vibrato_.start(kVibratoPeriod, AudioThread::Pacing::FixedRate, ThreadPriority::Highest,
                   [this] { model().vibratoTick(slotCount()); });
    stream_.start();
}

void SineSynth::stop()
{
    vibrato_.stop();
    stream_.stop();
}

}  // namespace tavimbo
