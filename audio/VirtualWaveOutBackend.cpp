/*
 * Simulates a wave device whose clock is the caller: advance() plays queued buffers and record()
 * fills them. Operations that finish buffers change the queue under lock_, release it, and then
 * let deliverDone post the notices on the calling thread. The scope installs a factory that keeps
 * a shared reference to each new backend and gives the program a forwarding handle, so a test can
 * still inspect a backend after its device is gone.
 */
#include "audio/VirtualWaveOutBackend.h"

#include "audio/PortAudioWaveBackend.h"

namespace tavimbo {

VirtualWaveOutBackend::~VirtualWaveOutBackend()
{
    // Buffers still queued are handed back with notices, so the owner of a backend that is still
    // open must be alive here.
    close();
}

// Called with lock_ held, exactly once per operation, as it also counts the call. After 3 writes,
// failOn(Write, 2) sets the mark to 5: the 4th write passes, the 5th fails and the 6th passes
// again. A mark of 0 never matches, because the count is raised before the comparison.
bool VirtualWaveOutBackend::fails(Operation op)
{
    const auto i = static_cast<std::size_t>(op);
    return ++calls_[i] == failAt_[i];
}

void VirtualWaveOutBackend::failOn(Operation op, int nth)
{
    std::lock_guard<std::mutex> lock(lock_);
    const auto i = static_cast<std::size_t>(op);
    failAt_[i] = calls_[i] + nth;
}

int VirtualWaveOutBackend::callCount(Operation op) const
{
    std::lock_guard<std::mutex> lock(lock_);
    return calls_[static_cast<std::size_t>(op)];
}

bool VirtualWaveOutBackend::isOpen() const
{
    std::lock_guard<std::mutex> lock(lock_);
    return open_;
}

unsigned VirtualWaveOutBackend::openedDeviceId() const
{
    std::lock_guard<std::mutex> lock(lock_);
    return deviceId_;
}

bool VirtualWaveOutBackend::supportsFormat(unsigned, const WaveFormat& format)
{
    std::lock_guard<std::mutex> lock(lock_);
    // The failure check stands first so that the call is counted even when the format is then
    // refused; the operations below keep the same order.
    return !fails(Operation::Query) && isPlayablePcm(format);
}

bool VirtualWaveOutBackend::open(unsigned deviceId, const WaveFormat& format, NoticeTarget* owner)
{
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (fails(Operation::Open) || open_ || !isPlayablePcm(format))
            return false;
        queue_.open(format.blockAlign);
        cardUnderruns_.store(0, std::memory_order_relaxed);
        // An input stream opens paused and waits for restart(); an output stream is ready to play
        // at once.
        queue_.setPaused(direction_ == WaveDirection::Input);
        frameBytes_ = format.blockAlign;
        deviceId_ = deviceId;
        owner_ = owner;
        open_ = true;
    }
    deliverDone();
    return true;
}

bool VirtualWaveOutBackend::close()
{
    bool failed = false;
    {
        std::lock_guard<std::mutex> lock(lock_);
        // Closing a device that is not open succeeds and is not counted as a Close call.
        if (!open_)
            return true;
        // A simulated failure changes only the return value: the buffers still go back and the
        // device still ends up closed.
        failed = fails(Operation::Close);
        queue_.returnAll();
        open_ = false;
    }
    deliverDone();
    std::lock_guard<std::mutex> lock(lock_);
    // Cleared only after the delivery, which reads owner_ for each notice; cleared earlier, the
    // returned buffers would go unannounced.
    owner_ = nullptr;
    return !failed;
}

bool VirtualWaveOutBackend::prepare(WaveHeader& header)
{
    std::lock_guard<std::mutex> lock(lock_);
    return !fails(Operation::Prepare) && open_ && WaveBufferQueue::prepare(header);
}

bool VirtualWaveOutBackend::unprepare(WaveHeader& header)
{
    std::lock_guard<std::mutex> lock(lock_);
    return !fails(Operation::Unprepare) && open_ && WaveBufferQueue::unprepare(header);
}

bool VirtualWaveOutBackend::write(WaveHeader& header)
{
    std::lock_guard<std::mutex> lock(lock_);
    return !fails(Operation::Write) && open_ && queue_.submit(header);
}

bool VirtualWaveOutBackend::setPulledSource(PulledSource* source)
{
    std::lock_guard<std::mutex> lock(lock_);
    // A source can be changed only while the device is closed, and only an output can have one;
    // null, which removes it, is accepted for either direction.
    if (open_ || (source && direction_ != WaveDirection::Output))
        return false;
    queue_.setPulledSource(source);
    return true;
}

void VirtualWaveOutBackend::pause()
{
    queue_.setPaused(true);
}

void VirtualWaveOutBackend::restart()
{
    queue_.setPaused(false);
}

void VirtualWaveOutBackend::reset()
{
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (!open_)
            return;
        // Hands back every queued buffer but leaves the stream open, so the owner can write again.
        queue_.returnAll();
    }
    deliverDone();
}

void VirtualWaveOutBackend::advance(std::size_t frames, void* played)
{
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (!open_)
            return;
        // The queue counts in bytes: with a blockAlign of 4, 100 frames are 400 bytes.
        queue_.consume(static_cast<std::uint8_t*>(played), frames * frameBytes_);
    }
    deliverDone();
}

void VirtualWaveOutBackend::record(const void* samples, std::size_t frames)
{
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (!open_)
            return;
        queue_.produce(static_cast<const std::uint8_t*>(samples), frames * frameBytes_);
    }
    deliverDone();
}

// Outside the lock: the owner usually queues the buffer again at once.
void VirtualWaveOutBackend::deliverDone()
{
    // Takes one finished buffer per round and posts it with lock_ released. The mutex is not
    // recursive, so an owner that calls write() from within postNotice would otherwise deadlock.
    for (;;) {
        NoticeTarget* owner = nullptr;
        WaveHeader* header = nullptr;
        {
            std::lock_guard<std::mutex> lock(lock_);
            header = queue_.takeDone();
            owner = owner_;
        }
        if (!header)
            return;
        // Without an owner the finished buffer is still taken off the queue, only unannounced.
        if (owner)
            owner->postNotice(doneNoticeOf(direction_), header);
    }
}

namespace {

// What a device owns: a handle on a backend the scope keeps as well.
class SharedBackend final : public WaveBackend {
public:
    explicit SharedBackend(std::shared_ptr<WaveBackend> target) : target_(std::move(target)) {}
    WaveDirection direction() const override { return target_->direction(); }
    bool supportsFormat(unsigned id, const WaveFormat& f) override { return target_->supportsFormat(id, f); }
    bool open(unsigned id, const WaveFormat& f, NoticeTarget* o) override { return target_->open(id, f, o); }
    bool close() override { return target_->close(); }
    bool prepare(WaveHeader& h) override { return target_->prepare(h); }
    bool unprepare(WaveHeader& h) override { return target_->unprepare(h); }
    bool write(WaveHeader& h) override { return target_->write(h); }
    void pause() override { target_->pause(); }
    void restart() override { target_->restart(); }
    void reset() override { target_->reset(); }
    std::uint32_t position() const override { return target_->position(); }
    void setBuffering(const WaveBuffering& b) override { target_->setBuffering(b); }
    bool setPulledSource(PulledSource* s) override { return target_->setPulledSource(s); }
    std::uint64_t underruns() const override { return target_->underruns(); }
    std::uint64_t soundCardUnderruns() const override { return target_->soundCardUnderruns(); }

private:
    // Destroying the handle drops this reference without closing the target, which closes itself
    // only when its last holder lets go.
    std::shared_ptr<WaveBackend> target_;
};

}  // namespace

// Both lists are guarded by the one lock, since devices may be created on one thread while a test
// looks them up on another.
struct VirtualWaveOutScope::Devices {
    mutable std::mutex lock;
    std::vector<std::shared_ptr<VirtualWaveOutBackend>> list;
    std::vector<std::shared_ptr<VirtualWaveOutBackend>> inputs;
};

VirtualWaveOutScope::VirtualWaveOutScope() : devices_(std::make_shared<Devices>())
{
    // The lambda holds its own reference to the lists, not the scope: makeWaveBackend calls a copy
    // of the factory outside its lock, and that call may still be running when the scope ends.
    installWaveBackendFactory([devices = devices_](WaveDirection direction) -> std::unique_ptr<WaveBackend> {
        auto backend = std::make_shared<VirtualWaveOutBackend>(direction);
        std::lock_guard<std::mutex> lock(devices->lock);
        (direction == WaveDirection::Input ? devices->inputs : devices->list).push_back(backend);
        return std::make_unique<SharedBackend>(backend);
    });
}

VirtualWaveOutScope::~VirtualWaveOutScope()
{
    // An empty factory sends makeWaveBackend back to PortAudio; backends already handed out live
    // on through their handles.
    installWaveBackendFactory({});
}

std::size_t VirtualWaveOutScope::count() const
{
    std::lock_guard<std::mutex> lock(devices_->lock);
    return devices_->list.size();
}

std::shared_ptr<VirtualWaveOutBackend> VirtualWaveOutScope::device(std::size_t index) const
{
    std::lock_guard<std::mutex> lock(devices_->lock);
    // An index past the end gives null, so a test can probe for a device not yet created.
    return index < devices_->list.size() ? devices_->list[index] : nullptr;
}

std::shared_ptr<VirtualWaveOutBackend> VirtualWaveOutScope::last() const
{
    std::lock_guard<std::mutex> lock(devices_->lock);
    return devices_->list.empty() ? nullptr : devices_->list.back();
}

std::size_t VirtualWaveOutScope::inputCount() const
{
    std::lock_guard<std::mutex> lock(devices_->lock);
    return devices_->inputs.size();
}

std::shared_ptr<VirtualWaveOutBackend> VirtualWaveOutScope::input(std::size_t index) const
{
    std::lock_guard<std::mutex> lock(devices_->lock);
    return index < devices_->inputs.size() ? devices_->inputs[index] : nullptr;
}

std::shared_ptr<VirtualWaveOutBackend> VirtualWaveOutScope::lastInput() const
{
    std::lock_guard<std::mutex> lock(devices_->lock);
    return devices_->inputs.empty() ? nullptr : devices_->inputs.back();
}

}  // namespace tavimbo
