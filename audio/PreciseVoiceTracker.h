#pragma once

#include "audio/CaptureRing.h"
#include "audio/HopMedian.h"
#include "audio/NoticeTarget.h"
#include "audio/VoiceTracker.h"
#include "audio/WaveInDevice.h"
#include "audio/YinPitchEstimator.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace tavimbo {

// One hop as the precise tracker reports it: the window's estimate (voiced
// up to the held limit after a voiced window), then the median of the last
// three hops. What the tracker's worker does with every
// window, for whoever reads windows of their own.
//
// Threads: any one thread at a time (it holds the median's state).
class PreciseHopReader {
public:
    struct Report {
        double note;   // -1 when no note
        double level;  // the window's, in dB against a full-scale sine
    };
    // window: YinPitchEstimator::kWindow samples, oldest first. onset: the
    // first window after a start, which forgets the hops before it.
    Report read(const std::int16_t* window, bool onset);
    // The window's own estimate, before the median.
    const YinReading& lastReading() const { return last_; }

private:
    YinPitchEstimator estimator_;
    HopMedian median_;
    YinReading last_;
};

// Listens to the microphone in hops of 512 samples (11.6 ms): records
// 44100 Hz mono 16-bit in blocks of one hop, and after every block reads
// the latest 2048 samples (46.4 ms) with a YinPitchEstimator; the median of
// the last three hops (HopMedian) goes to the handler as the note (-1 when
// unvoiced) with the window's level in dB against a full-scale sine.
//
// Threads: the owner's thread constructs, starts, stops and passes the
// full-buffer notices; one long-lived worker thread estimates the hops and
// calls the handler, in hop order. Windows wait for the worker in a queue of
// kQueuedWindows; a window that finds the queue full is skipped and counted.
class PreciseVoiceTracker final : public VoiceTracker {
public:
    static constexpr int kHopSamples = 512;
    static constexpr int kBlockBytes = 2 * kHopSamples;
    // 32 buffers of 11.6 ms: the device records on for 371.5 ms while the
    // owner's thread is busy elsewhere.
    static constexpr int kDeviceBuffers = 32;
    static constexpr int kWindowBlocks = YinPitchEstimator::kWindow / kHopSamples;
    static constexpr int kRingBlocks = 2 * kWindowBlocks;
    static constexpr int kQueuedWindows = 16;

    // owner receives the device's full-buffer notices.
    PreciseVoiceTracker(NoticeTarget* owner, Handler handler);
    // Stops first; the windows already queued are still reported.
    ~PreciseVoiceTracker() override;
    PreciseVoiceTracker(const PreciseVoiceTracker&) = delete;
    PreciseVoiceTracker& operator=(const PreciseVoiceTracker&) = delete;

    // Opens and queues the device, clears the ring (keeping its write
    // place) and starts recording; the next hop is an onset.
    void start() override;
    void stop() override;
    bool isRunning() const override { return running_; }
    // Pushes the recorded bytes into the ring, gives the buffer back to the
    // device and queues the latest window for the worker.
    void onBufferFull(WaveHeader* header) override;
    // The same for one block of samples recorded elsewhere (kHopSamples,
    // or fewer, the rest read as silence): what onBufferFull does with a
    // buffer once it is copied out, without the device. The owner's thread.
    void hearBlock(const std::int16_t* samples, int count);

    // Windows estimated (counted once the handler returned) and windows
    // skipped because the queue was full (any thread).
    std::uint64_t hopsAnalysed() const { return analysed_.load(std::memory_order_acquire); }
    std::uint64_t hopsSkipped() const { return skipped_.load(std::memory_order_relaxed); }
    WaveInDevice& device() { return device_; }

private:
    struct Window {
        std::int16_t samples[YinPitchEstimator::kWindow];
        bool onset;  // the first window after a start
    };

    void queueWindow();
    void work();

    NoticeTarget* owner_;
    Handler handler_;
    WaveFormat format_;
    CaptureRing ring_;
    WaveInDevice device_;
    PreciseHopReader reader_;  // the worker's
    bool running_ = false;
    bool onset_ = true;  // owner's thread

    // Windows head_ - tail_ .. head_ - 1 wait; the owner's thread writes the
    // slot at head_ and the worker reads the one at tail_, each publishing
    // its index with release.
    std::vector<Window> windows_;
    std::atomic<std::uint64_t> head_{0};
    std::atomic<std::uint64_t> tail_{0};
    std::mutex lock_;
    std::condition_variable wake_;
    bool quit_ = false;  // guarded by lock_
    std::atomic<std::uint64_t> analysed_{0};
    std::atomic<std::uint64_t> skipped_{0};
    std::thread worker_;
};

}  // namespace tavimbo
