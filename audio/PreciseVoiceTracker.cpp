#include "audio/PreciseVoiceTracker.h"

#include <algorithm>
#include <utility>

namespace tavimbo {

PreciseHopReader::Report PreciseHopReader::read(const std::int16_t* window, bool onset)
{
    if (onset) {
        median_.reset();
        last_ = YinReading{};
    }
    last_ = estimator_.estimate(window, last_.isVoiced() ? YinPitchEstimator::kHeldLimit
                                                         : YinPitchEstimator::kVoicedLimit);
    return {median_.push(last_.note), last_.level};
}

PreciseVoiceTracker::PreciseVoiceTracker(NoticeTarget* owner, Handler handler)
    : owner_(owner),
      handler_(std::move(handler)),
      format_(kStreamFormat),
      ring_(kBlockBytes, kRingBlocks),
      device_(kWaveMapper, &format_, kBlockBytes, kDeviceBuffers),
      windows_(kQueuedWindows)
{
    worker_ = std::thread([this] { work(); });
}

PreciseVoiceTracker::~PreciseVoiceTracker()
{
    stop();
    {
        std::lock_guard<std::mutex> lock(lock_);
        quit_ = true;
    }
    wake_.notify_one();
    worker_.join();
}

void PreciseVoiceTracker::start()
{
    if (running_)
        return;
    if (!device_.queryFormat() || !device_.open(owner_) || !device_.queueAll())
        return;
    ring_.clear();
    onset_ = true;
    device_.start();
    running_ = true;
}

void PreciseVoiceTracker::stop()
{
    running_ = false;
    device_.reset();
    device_.close();
}

void PreciseVoiceTracker::onBufferFull(WaveHeader* header)
{
    // A notice of a buffer the device has not handed back (one of a tracker
    // this one replaced, whose header this one's happens to reuse) is
    // not a hop.
    if (!running_ || !device_.pool().owns(header) || !header->isDone())
        return;
    // The recorded samples are copied out before the buffer goes back.
    device_.deliver(header, ring_);
    device_.requeue(header);
    queueWindow();
}

void PreciseVoiceTracker::hearBlock(const std::int16_t* samples, int count)
{
    ring_.push(samples, 2 * std::clamp(count, 0, kHopSamples));
    queueWindow();
}

void PreciseVoiceTracker::queueWindow()
{
    const std::uint64_t head = head_.load(std::memory_order_relaxed);
    if (head - tail_.load(std::memory_order_acquire) >= kQueuedWindows) {
        skipped_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    Window& w = windows_[head % kQueuedWindows];
    int j = 0;
    for (int k = kWindowBlocks; k >= 1; --k)
        for (int i = 0; i < kHopSamples; ++i)
            w.samples[j++] = ring_.sample(k, i);
    w.onset = std::exchange(onset_, false);
    head_.store(head + 1, std::memory_order_release);
    {
        // Taken so that the worker cannot miss the wake between its check
        // and its wait.
        std::lock_guard<std::mutex> lock(lock_);
    }
    wake_.notify_one();
}

// The worker thread: every queued window in order, then the handler.
void PreciseVoiceTracker::work()
{
    for (;;) {
        std::uint64_t tail = tail_.load(std::memory_order_relaxed);
        {
            std::unique_lock<std::mutex> lock(lock_);
            wake_.wait(lock, [&] { return quit_ || head_.load(std::memory_order_acquire) != tail; });
            if (head_.load(std::memory_order_acquire) == tail)
                return;
        }
        const Window& w = windows_[tail % kQueuedWindows];
        const PreciseHopReader::Report report = reader_.read(w.samples, w.onset);
        tail_.store(tail + 1, std::memory_order_release);
        if (handler_)
            handler_(report.note, report.level);
        analysed_.fetch_add(1, std::memory_order_release);
    }
}

}  // namespace tavimbo
