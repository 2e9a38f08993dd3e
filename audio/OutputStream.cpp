/*
 * Turns a renderer's float frames into 16-bit blocks for a wave output device, either in timed
 * passes that write ahead of the play position or in blocks the device asks for. Both ways go
 * through renderSamples, which also feeds the tap and publishes the level that a separate thread
 * reports. The ring positions and arrays are shared without a lock, so starting prepares them
 * before the device runs, and stopping ends the threads before the device closes.
 */
#include "audio/OutputStream.h"

#include "audio/AudioMemory.h"
#include "model/MessageSeam.h"

#include <chrono>
#include <cmath>
#include <cstring>

namespace tavimbo {

namespace {
StreamSettings settingsOf(const StreamOptions& o)
{
    StreamSettings s = StreamSettings::make(o.bytesPerBuffer, o.bufferCount, o.leadMs, o.periodMs,
                                            static_cast<int>(kStreamFormat.samplesPerSecond));
    // Lets one pass cover the whole lead.
    if (o.passLength == PassLength::RenderAhead)
        s.maxPass = s.renderAhead;
    return s;
}
}  // namespace

OutputStream::OutputStream(NoticeTarget* owner, const StreamOptions& options, StreamRenderer& renderer)
    : owner_(owner),
      renderer_(renderer),
      settings_(settingsOf(options)),
      priority_(options.priority),
      idlePass_(options.idlePass),
      renderIn_(options.renderIn),
      reportsLevel_(options.reportsLevel),
      format_(kStreamFormat),
      buffering_(options.buffering),
      device_(options.deviceId, &format_, options.bytesPerBuffer, options.bufferCount,
              options.backend ? options.backend(WaveDirection::Output) : nullptr),
      writePos_(options.bytesPerBuffer, options.bufferCount, &format_),
      targetPos_(options.bytesPerBuffer, options.bufferCount, &format_)
{
    const int frames = settings_.maxPass > 0 ? settings_.maxPass : 0;
    mix_ = static_cast<float*>(allocateZeroed(static_cast<std::size_t>(frames) * sizeof(float)));
    pcm_ = static_cast<std::int16_t*>(allocateZeroed(static_cast<std::size_t>(frames) * sizeof(std::int16_t)));
    usable_ = mix_ && pcm_;
    capacity_ = usable_ ? frames : 0;
    renderAhead_.store(settings_.renderAhead, std::memory_order_relaxed);
    device_.setBuffering(buffering_);
    if (!usable_)
        showMessage("メモリが足りません。");
}

OutputStream::~OutputStream()
{
    // First, because a running pass or device callback still uses the arrays released below.
    stop();
    releaseZeroed(mix_);
    releaseZeroed(pcm_);
}

bool OutputStream::retime(const StreamOptions& timing)
{
    if (isRunning() || !usable_)
        return false;
    // The device and both ring positions were built with the present buffer size and count, so
    // these override whatever timing carries.
    StreamOptions ring = timing;
    ring.bytesPerBuffer = settings_.bytesPerBuffer;
    ring.bufferCount = settings_.bufferCount;
    const StreamSettings next = settingsOf(ring);
    // The arrays only grow; a shorter pass keeps the larger ones. Both new arrays must exist
    // before an old one is released, so a failure leaves the stream playable with its old timing.
    if (next.maxPass > capacity_) {
        const auto frames = static_cast<std::size_t>(next.maxPass);
        auto* mix = static_cast<float*>(allocateZeroed(frames * sizeof(float)));
        auto* pcm = static_cast<std::int16_t*>(allocateZeroed(frames * sizeof(std::int16_t)));
        if (!mix || !pcm) {
            releaseZeroed(mix);
            releaseZeroed(pcm);
            return false;
        }
        releaseZeroed(mix_);
        releaseZeroed(pcm_);
        mix_ = mix;
        pcm_ = pcm;
        capacity_ = next.maxPass;
    }
    settings_ = next;
    renderIn_ = timing.renderIn;
    renderAhead_.store(settings_.renderAhead, std::memory_order_relaxed);
    buffering_ = timing.buffering;
    device_.setBuffering(buffering_);
    return true;
}

bool OutputStream::openAndQueue()
{
    if (!device_.queryFormat() || !device_.open(owner_) || !device_.queueAll())
        return false;
    // The getters subtract these snapshots: a device count of 7 here and 9 later reads as 2
    // underruns.
    underrunsAtStart_.store(device_.underruns(), std::memory_order_relaxed);
    soundCardUnderrunsAtStart_.store(device_.soundCardUnderruns(), std::memory_order_relaxed);
    passesSinceStart_ = 0;
    latePasses_.store(0, std::memory_order_relaxed);
    lateFrames_.store(0, std::memory_order_relaxed);
    // Before the restart: a pulled stream renders from its first callback on.
    writePos_.set(0);
    targetPos_.set(0);
    // Set before the device plays, since onBufferDone drops the header of a buffer that comes back
    // while this is false.
    running_.store(true, std::memory_order_relaxed);
    device_.restart();
    return true;
}

bool OutputStream::startClocked()
{
    if (isRunning() || !usable_)
        return isRunning();
    renderAhead_.store(settings_.renderAhead, std::memory_order_relaxed);
    return openAndQueue();
}

bool OutputStream::start()
{
    if (isRunning() || !usable_)
        return isRunning();
    // The source is set before the device opens, because the restart in openAndQueue may already
    // call pull. If the device refuses it, the render thread takes over with the normal lead.
    const bool pulled = renderIn_ == RenderIn::DeviceCallback && device_.setPulledSource(this);
    pulled_.store(pulled, std::memory_order_relaxed);
    renderAhead_.store(pulled ? 0 : settings_.renderAhead, std::memory_order_relaxed);
    if (!openAndQueue()) {
        device_.setPulledSource(nullptr);
        pulled_.store(false, std::memory_order_relaxed);
        return false;
    }
    const auto period = std::chrono::milliseconds(settings_.periodMs);
    // Counted before the first pass can run, so that its level is posted.
    levelPassesPosted_ = levelPasses_.load(std::memory_order_relaxed);
    if (!pulled)
        renderThread_.start(period, AudioThread::Pacing::SleepAfterStep, priority_, [this] { renderPass(); });
    if (reportsLevel_ && owner_) {
        levelThread_.start(period, AudioThread::Pacing::FixedRate, ThreadPriority::Normal,
                           [this] { postLevelIfRendered(); });
    }
    return true;
}

void OutputStream::stop()
{
    // Cleared first, so that buffers handed back from here on are not queued again. The threads
    // end next, since a render pass still asks the device for its position and writes into its
    // ring.
    running_.store(false, std::memory_order_relaxed);
    renderThread_.stop();
    levelThread_.stop();
    device_.reset();
    device_.close();
    if (pulled_.load(std::memory_order_relaxed)) {
        device_.setPulledSource(nullptr);
        pulled_.store(false, std::memory_order_relaxed);
        renderAhead_.store(settings_.renderAhead, std::memory_order_relaxed);
    }
}

// Splits a request into blocks of at most maxPass frames, the size the arrays are made for: 1000
// frames with a maxPass of 441 become 441, 441 and 118. With a null out the samples go to the
// scratch array, so the renderer and the positions still advance.
void OutputStream::pull(std::int16_t* out, std::size_t frames)
{
    // The block ends where the renderer is told the pass ends (its target),
    // so that a renderer that times events from the positions sees the
    // same arithmetic as a pass of the render thread.
    std::size_t done = 0;
    while (done < frames) {
        const std::size_t left = frames - done;
        const int n = static_cast<int>(left < static_cast<std::size_t>(settings_.maxPass) ? left : settings_.maxPass);
        if (n <= 0)
            break;
        passes_.fetch_add(1, std::memory_order_relaxed);
        targetPos_.set(writePos_.absolute() + static_cast<unsigned>(n));
        renderSamples(out ? out + done : pcm_, n);
        writePos_.assign(targetPos_);
        done += static_cast<std::size_t>(n);
    }
    // Reached with frames left only when maxPass is not positive; the remainder then plays as
    // silence.
    if (done < frames && out)
        std::memset(out + done, 0, (frames - done) * sizeof(std::int16_t));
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
    // The mix array is only sure to hold maxPass frames, so a larger request is cut and the rest
    // of pcm stays untouched.
    if (n > settings_.maxPass)
        n = settings_.maxPass;
    // Renderers add to what is there, so the previous pass must be wiped first.
    std::memset(mix_, 0, static_cast<std::size_t>(n) * sizeof(float));
    renderer_.render(mix_, n);
    const float peak = convertToPcm(mix_, gain_, pcm, n);
    if (tap_)
        tap_->rendered(pcm, n);
    // The test keeps log10 away from zero. A peak of 0.5 gives about -6 dB.
    levelDb_.store(peak > 0.0f ? 20.0 * std::log10(static_cast<double>(peak)) : kSilenceDb,
                   std::memory_order_relaxed);
    // Release order pairs with the acquire load in postLevelIfRendered: whoever sees the new count
    // also sees the level stored above.
    levelPasses_.fetch_add(1, std::memory_order_release);
}

int OutputStream::renderPass()
{
    if (!usable_)
        return 0;
    passes_.fetch_add(1, std::memory_order_relaxed);
    // Both positions are read before the pass, because runRenderPass moves the write position and
    // the late count needs where it began.
    const unsigned from = writePos_.absolute();
    const unsigned played = device_.getPosition();
    const int n = runRenderPass(device_, writePos_, targetPos_, settings_, pcm_,
                                [this](std::int16_t* pcm, int count) { renderSamples(pcm, count); }, idlePass_);
    // The first pass of a run renders into a silent ring and is cut by design.
    if (passesSinceStart_++ > 0)
        countLateFrames(from, played, n);
    return n;
}

// Render thread, after a pass that started at the write position from with
// the device at played and wrote n frames.
void OutputStream::countLateFrames(unsigned from, unsigned played, int written)
{
    // The unsigned difference read as signed stays right when the counter wraps: from 4294967290
    // to 4 is 10 frames. A negative result means the device has not caught up.
    const int behind = static_cast<int>(played - from);  // frames played before they were written
    const int distance = static_cast<int>(targetPos_.absolute() - from);
    int late = behind > 0 ? behind : 0;
    if (written > 0 && distance > written) {
        // The write position jumped to the target: what lies between the
        // frames written (or played) and the target keeps an older lap.
        const int done = written > late ? written : late;
        if (distance > done)
            late += distance - done;
    }
    if (late > 0) {
        latePasses_.fetch_add(1, std::memory_order_relaxed);
        lateFrames_.fetch_add(static_cast<std::uint64_t>(late), std::memory_order_relaxed);
    }
}

// The level thread, every period while the stream runs: posting an event
// allocates and locks, so it happens here and never on the render thread.
void OutputStream::postLevelIfRendered()
{
    // Several passes within one period lead to a single post, and a period without a rendered pass
    // to none. The owner needs no null check, as start runs this thread only when there is one.
    const std::uint64_t rendered = levelPasses_.load(std::memory_order_acquire);
    if (rendered == levelPassesPosted_)
        return;
    levelPassesPosted_ = rendered;
    owner_->postLevel(&levelDb_);
}

}  // namespace tavimbo
