#include "audio/PitchTracker.h"

namespace tavimbo {

namespace {
constexpr double kSampleRate = 44100.0;
constexpr double kLowestNote = 40;   // E2
constexpr double kHighestNote = 91;  // G6
}  // namespace

PitchTracker::PitchTracker(NoticeTarget* owner, Handler handler)
    : owner_(owner),
      handler_(std::move(handler)),
      format_(kStreamFormat),
      ring_(kBlockBytes, kRingBlocks),
      device_(kWaveMapper, &format_, kBlockBytes, kDeviceBuffers),
      analyzer_(ring_, kFrameSize),
      loBin_(SpectrumAnalyzer::binOfNote(kLowestNote, kSampleRate, kFrameSize)),
      hiBin_(SpectrumAnalyzer::binOfNote(kHighestNote, kSampleRate, kFrameSize) + 1)
{
    analyzer_.setRange(loBin_, hiBin_);
    // The tilt favours the voice's fundamental: 6 dB per octave down above the search's lowest bin.
    analyzer_.setWeighting(loBin_, 1.0);
    worker_ = std::thread([this] { work(); });
}

PitchTracker::~PitchTracker()
{
    stop();
    {
        std::lock_guard<std::mutex> lock(lock_);
        quit_ = true;
    }
    wake_.notify_one();
    worker_.join();
}

void PitchTracker::start()
{
    if (running_)
        return;
    if (!device_.queryFormat() || !device_.open(owner_) || !device_.queueAll())
        return;
    ring_.clear();
    device_.start();
    running_ = true;
}

void PitchTracker::stop()
{
    running_ = false;
    device_.reset();
    device_.close();
}

void PitchTracker::onBufferFull(WaveHeader* header)
{
    if (!running_ || !device_.pool().owns(header))
        return;
    // The recorded samples are copied out before the buffer goes back.
    device_.deliver(header, ring_);
    device_.requeue(header);
    onBlock();
}

void PitchTracker::onBlock()
{
    if (++blocks_ < kBlocksPerFrame)
        return;
    blocks_ = 0;
    // A frame still under analysis owns the analyser's arrays: this frame
    // is skipped rather than built over it.
    if (busy_.exchange(true, std::memory_order_acq_rel)) {
        skipped_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    analyzer_.buildFrame();
    {
        std::lock_guard<std::mutex> lock(lock_);
        frameReady_ = true;
    }
    wake_.notify_one();
}

// The worker thread: one analysis per frame handed over, then the handler.
void PitchTracker::work()
{
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(lock_);
            wake_.wait(lock, [this] { return frameReady_ || quit_; });
            if (!frameReady_)
                return;
            frameReady_ = false;
        }
        const VoiceEstimate estimate = analyzer_.analyse();
        if (handler_)
            handler_(estimate.note, estimate.level);
        busy_.store(false, std::memory_order_release);
        analysed_.fetch_add(1, std::memory_order_release);
    }
}

}  // namespace tavimbo
