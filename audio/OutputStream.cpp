#include "audio/OutputStream.h"

#include "audio/AudioMemory.h"
#include "model/MessageSeam.h"

#include <chrono>
#include <cmath>
#include <cstring>

namespace tavimbo {

OutputStream::OutputStream(NoticeTarget* owner, const StreamOptions& options, StreamRenderer& renderer)
    : owner_(owner),
      renderer_(renderer),
      settings_(StreamSettings::make(options.bytesPerBuffer, options.bufferCount, options.leadMs, options.periodMs,
                                     static_cast<int>(kStreamFormat.samplesPerSecond))),
      priority_(options.priority),
      idlePass_(options.idlePass),
      reportsLevel_(options.reportsLevel),
      format_(kStreamFormat),
      device_(options.deviceId, &format_, options.bytesPerBuffer, options.bufferCount),
      writePos_(options.bytesPerBuffer, options.bufferCount, &format_),
      targetPos_(options.bytesPerBuffer, options.bufferCount, &format_)
{
    const auto frames = static_cast<std::size_t>(settings_.maxPass > 0 ? settings_.maxPass : 0);
    mix_ = static_cast<float*>(allocateZeroed(frames * sizeof(float)));
    pcm_ = static_cast<std::int16_t*>(allocateZeroed(frames * sizeof(std::int16_t)));
    usable_ = mix_ && pcm_;
    if (!usable_)
        showMessage("メモリが足りません。");
}

OutputStream::~OutputStream()
{
    stop();
    releaseZeroed(mix_);
    releaseZeroed(pcm_);
}

bool OutputStream::start()
{
    if (isRunning() || !usable_)
        return isRunning();
    if (!device_.queryFormat() || !device_.open(owner_) || !device_.queueAll())
        return false;
    device_.restart();
    running_.store(true, std::memory_order_relaxed);
    writePos_.set(0);
    const auto period = std::chrono::milliseconds(settings_.periodMs);
    // Counted before the first pass can run, so that its level is posted.
    levelPassesPosted_ = levelPasses_.load(std::memory_order_relaxed);
    renderThread_.start(period, AudioThread::Pacing::SleepAfterStep, priority_, [this] { renderPass(); });
    if (reportsLevel_ && owner_) {
        levelThread_.start(period, AudioThread::Pacing::FixedRate, ThreadPriority::Normal,
                           [this] { postLevelIfRendered(); });
    }
    return true;
}

void OutputStream::stop()
{
    running_.store(false, std::memory_order_relaxed);
    renderThread_.stop();
    levelThread_.stop();
    device_.reset();
    device_.close();
}

void OutputStream::onBufferDone(WaveHeader* header)
{
    if (isRunning())
        device_.requeue(header);
}

void OutputStream::renderSamples(std::int16_t* pcm, int n)
{
    if (!usable_ || n <= 0)
        return;
    if (n > settings_.maxPass)
        n = settings_.maxPass;
    std::memset(mix_, 0, static_cast<std::size_t>(n) * sizeof(float));
    renderer_.render(mix_, n);
    const float peak = convertToPcm(mix_, gain_, pcm, n);
    levelDb_.store(peak > 0.0f ? 20.0 * std::log10(static_cast<double>(peak)) : kSilenceDb,
                   std::memory_order_relaxed);
    levelPasses_.fetch_add(1, std::memory_order_release);
}

int OutputStream::renderPass()
{
    if (!usable_)
        return 0;
    passes_.fetch_add(1, std::memory_order_relaxed);
    return runRenderPass(device_, writePos_, targetPos_, settings_, pcm_,
                         [this](std::int16_t* pcm, int n) { renderSamples(pcm, n); }, idlePass_);
}

// The level thread, every period while the stream runs: posting an event
// allocates and locks, so it happens here and never on the render thread.
void OutputStream::postLevelIfRendered()
{
    const std::uint64_t rendered = levelPasses_.load(std::memory_order_acquire);
    if (rendered == levelPassesPosted_)
        return;
    levelPassesPosted_ = rendered;
    owner_->postLevel(&levelDb_);
}

}  // namespace tavimbo
