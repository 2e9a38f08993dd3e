#include "host/PluginHost.h"

#include "model/MidiDefs.h"
#include "model/MessageSeam.h"

namespace tavimbo {

namespace {
// The plug-in's programs behind "猫声波" and "鳩声波".
constexpr int kCatProgram = 5;
constexpr int kDoveProgram = 0;
}  // namespace

std::string pluginFilePath(const std::string& dir)
{
    return dir + (!dir.empty() && dir.back() == '/' ? "" : "/") + "Sorbilan.so";
}

int pluginProgramFor(OutputMode mode)
{
    return mode == OutputMode::DoveVoice ? kDoveProgram : kCatProgram;
}

StreamOptions PluginHost::streamOptions(LatencyMode mode, WaveBackendFactory backend)
{
    return inLatencyMode({.deviceId = kDeviceId,
                          .bytesPerBuffer = kBytesPerBuffer,
                          .bufferCount = kBufferCount,
                          .leadMs = kLeadMs,
                          .periodMs = kPeriodMs,
                          .passLength = PassLength::TwoPeriods,
                          // One level above the built-in synthesizer's render thread.
                          .priority = ThreadPriority::Highest,
                          // A pass with nothing to render delivers nothing and keeps its place.
                          .idlePass = IdlePass::KeepWritePosition,
                          .reportsLevel = true,
                          .buffering = WaveBuffering{},
                          .backend = std::move(backend)},
                         mode);
}

PluginHost::PluginHost(NoticeTarget* owner, WaveBackendFactory backend)
    : StreamedSoundPath(owner, streamOptions(LatencyMode::Standard, std::move(backend)),
                        [](LatencyMode mode) { return streamOptions(mode); }, *this)
{
    // Every pass fits the block the instances are made for.
    static_assert(kPeriodMs * 2 * 441 / 10 <= kBlockSize &&
                  (lowlatency::kLeadMs + lowlatency::kPeriodMs) * 441 / 10 <= kBlockSize);
}

PluginHost::~PluginHost()
{
    stop();
    for (int slot = 0; slot < kSlotCount; ++slot)
        unloadPlugin(slot);
}

bool PluginHost::loadPlugin(int slot, const std::string& path)
{
    if (!isValidSlot(slot)) {
        showMessage("MIDIチャンネルの指定が正しくありません。");
        return false;
    }
    if (slots_[slot])
        unloadPlugin(slot);

    auto instance = std::make_unique<PluginInstance>(kSampleRate, kBlockSize, kEventLimit);
    if (!instance->open(path))
        return false;
    slots_[slot] = std::move(instance);
    ++loadedCount_;
    replaceEventPool();
    return true;
}

void PluginHost::replaceEventPool()
{
    std::lock_guard<std::mutex> lock(poolLock_);
    // Every list points into the old pool: empty them all with it.
    for (auto& instance : slots_)
        if (instance)
            instance->eventList().numEvents = 0;
    eventPool_.assign(static_cast<std::size_t>(kEventLimit * loadedCount_), vst::VstMidiEvent{});
    eventPoolUsed_ = 0;
}

void PluginHost::unloadPlugin(int slot)
{
    if (!isValidSlot(slot) || !slots_[slot])
        return;
    slots_[slot]->close();
    slots_[slot].reset();
    --loadedCount_;
}

void PluginHost::resumePlugin(int slot)
{
    if (PluginInstance* p = instance(slot))
        p->resume();
}

void PluginHost::setProgram(int slot, int program)
{
    if (PluginInstance* p = instance(slot))
        p->setProgram(program);
}

PluginInstance* PluginHost::instance(int slot) const
{
    return isValidSlot(slot) ? slots_[slot].get() : nullptr;
}

std::size_t PluginHost::eventPoolUsed() const
{
    std::lock_guard<std::mutex> lock(poolLock_);
    return eventPoolUsed_;
}

void PluginHost::sendMidi(int status, int data1, int data2)
{
    std::lock_guard<std::mutex> lock(poolLock_);
    if (eventPoolUsed_ >= eventPool_.size())
        return;
    // The frame the device plays renderAhead frames from now, counted from
    // the first frame of the block that delivers the message (modulo 2^32,
    // as the positions are).
    const unsigned due = stream_.device().getPosition() + static_cast<unsigned>(stream_.renderAhead());
    auto deltaFrames = static_cast<std::int32_t>(due - nextBlockStart_.load(std::memory_order_relaxed));
    // When the device's callback renders (no lead), a message that comes
    // while a block is counted played but not yet rendered is due at once.
    if (deltaFrames < 0)
        deltaFrames = 0;
    vst::VstMidiEvent& record = eventPool_[eventPoolUsed_];
    record = vst::makeMidiEvent(static_cast<unsigned char>(status), static_cast<unsigned char>(data1),
                                static_cast<unsigned char>(data2), deltaFrames);
    if (PluginInstance* p = slots_[static_cast<std::size_t>(status & midi::kChannelMask)].get()) {
        vst::VstEvents& list = p->eventList();
        if (list.numEvents < p->eventLimit())
            list.events[list.numEvents++] = reinterpret_cast<vst::VstEvent*>(&record);
    }
    ++eventPoolUsed_;
}

// Render thread, pool lock held: the messages left in the lists move to the
// front of the pool, timed from the next block's first frame, and the rest
// of the pool is free again.
void PluginHost::carryUndelivered()
{
    // Which pool records are still listed, and where each one moves.
    std::array<bool, kSlotCount * kEventLimit> listed{};
    std::array<std::uint16_t, kSlotCount * kEventLimit> movedTo{};
    vst::VstMidiEvent* const pool = eventPool_.data();
    const auto indexOf = [pool](const vst::VstEvent* e) {
        return static_cast<std::size_t>(reinterpret_cast<const vst::VstMidiEvent*>(e) - pool);
    };
    for (auto& instance : slots_) {
        if (!instance)
            continue;
        const vst::VstEvents& list = instance->eventList();
        for (int k = 0; k < list.numEvents; ++k)
            listed[indexOf(list.events[k])] = true;
    }
    // The next block starts at this pass's target, which lies further than
    // the frames rendered when the pass was cut short.
    const auto shift = static_cast<std::int32_t>(stream_.targetPosition().absolute() -
                                                 stream_.writePosition().absolute());
    std::size_t kept = 0;
    for (std::size_t i = 0; i < eventPoolUsed_; ++i) {
        if (!listed[i])
            continue;
        eventPool_[kept] = eventPool_[i];
        eventPool_[kept].deltaFrames -= shift;
        movedTo[i] = static_cast<std::uint16_t>(kept++);
    }
    for (auto& instance : slots_) {
        if (!instance)
            continue;
        vst::VstEvents& list = instance->eventList();
        for (int k = 0; k < list.numEvents; ++k)
            list.events[k] = reinterpret_cast<vst::VstEvent*>(&eventPool_[movedTo[indexOf(list.events[k])]]);
    }
    eventPoolUsed_ = kept;
}

void PluginHost::render(float* mix, int n)
{
    {
        // Held from the first delivery to the emptying of the pool, so that
        // no message joins a list between its delivery and the emptying.
        std::lock_guard<std::mutex> lock(poolLock_);
        for (auto& instance : slots_) {
            if (!instance)
                continue;
            // A message timed at or past this block's end belongs to a later
            // block: a plug-in takes only frame offsets inside the block it
            // is given, and a later list would replace what it kept.
            const vst::VstEvents& list = instance->eventList();
            int due = 0;
            while (due < list.numEvents && vst::eventAt(&list, due)->deltaFrames < n)
                ++due;
            instance->deliverAndProcess(n, due);
        }
        carryUndelivered();
        nextBlockStart_.store(stream_.targetPosition().absolute(), std::memory_order_relaxed);
    }
    for (auto& instance : slots_) {
        if (!instance || instance->numOutputs() <= 0)
            continue;
        float* const* outputs = instance->outputs();
        const int channels = instance->numOutputs();
        const auto count = static_cast<float>(channels);
        for (int i = 0; i < n; ++i) {
            float sum = 0.0f;
            for (int c = 0; c < channels; ++c)
                sum += outputs[c][i];
            mix[i] += sum / count;
        }
    }
}

}  // namespace tavimbo
