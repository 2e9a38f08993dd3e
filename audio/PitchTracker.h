#pragma once

#include "audio/CaptureRing.h"
#include "audio/NoticeTarget.h"
#include "audio/SpectrumAnalyzer.h"
#include "audio/VoiceTracker.h"
#include "audio/WaveInDevice.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace tavimbo {

// Listens to the microphone and estimates the pitch of the voice: records
// 44100 Hz mono 16-bit in blocks of 2048 samples, keeps the last 128 of them,
// and every 16384 samples (371.5 ms) hands a frame to the analyser, whose
// estimate (a note number with a fraction and a level in dB) goes to the
// handler. One per run.
//
// Threads: the owner's thread constructs, starts, stops and passes the
// full-buffer notices; one long-lived worker thread analyses the frames and
// calls the handler, in frame order.
class PitchTracker final : public VoiceTracker {
public:
    static constexpr int kBlockBytes = 4096;  // 2048 samples, 46.4 ms
    static constexpr int kDeviceBuffers = 8;
    static constexpr int kRingBlocks = 128;   // about 5.9 s of sound
    static constexpr int kFrameSize = 16384;  // samples per analysis
    // Blocks between two analyses: each frame covers exactly the samples
    // recorded since the previous one.
    static constexpr int kBlocksPerFrame = kFrameSize * 2 / kBlockBytes;

    // The worker thread: a note number (MIDI numbering, with a fraction) and
    // the level of the frame's strongest bin in dB.
    using Handler = std::function<void(double note, double levelDb)>;

    // owner receives the device's full-buffer notices.
    PitchTracker(NoticeTarget* owner, Handler handler);
    // Stops first; an analysis under way still reports.
    ~PitchTracker() override;
    PitchTracker(const PitchTracker&) = delete;
    PitchTracker& operator=(const PitchTracker&) = delete;

    // Opens and queues the device, clears the ring (keeping its write place)
    // and starts recording. A device failure has shown its message and
    // leaves the tracker stopped.
    void start() override;
    void stop() override;
    bool isRunning() const override { return running_; }

    // With the header of each full-buffer notice while the tracker is the
    // microphone's listener: the recorded bytes go into the ring, the buffer
    // back to the device, and every kBlocksPerFrame blocks a frame to the
    // worker.
    void onBufferFull(WaveHeader* header) override;

    int lowBin() const { return loBin_; }
    int highBin() const { return hiBin_; }
    // Frames analysed (counted once the worker is free for the next one) and
    // frames skipped because the last one was still under analysis (any
    // thread).
    std::uint64_t framesAnalysed() const { return analysed_.load(std::memory_order_acquire); }
    std::uint64_t framesSkipped() const { return skipped_.load(std::memory_order_relaxed); }
    const SpectrumAnalyzer& analyzer() const { return analyzer_; }
    WaveInDevice& device() { return device_; }

private:
    void onBlock();
    void work();

    NoticeTarget* owner_;
    Handler handler_;
    WaveFormat format_;
    CaptureRing ring_;
    WaveInDevice device_;
    SpectrumAnalyzer analyzer_;
    int loBin_;
    int hiBin_;
    bool running_ = false;
    // Blocks since the last frame; not reset by start or stop, so after a
    // restart the first frame comes when the count is full again.
    int blocks_ = 0;

    std::mutex lock_;
    std::condition_variable wake_;
    bool frameReady_ = false;  // guarded by lock_
    bool quit_ = false;        // guarded by lock_
    // From the moment a frame is built until its handler returns.
    std::atomic<bool> busy_{false};
    std::atomic<std::uint64_t> analysed_{0};
    std::atomic<std::uint64_t> skipped_{0};
    std::thread worker_;
};

}  // namespace tavimbo
