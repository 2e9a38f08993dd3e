#pragma once

#include "audio/AudioThread.h"
#include "audio/NoticeTarget.h"
#include "audio/RenderPass.h"
#include "audio/RingPosition.h"
#include "audio/WaveOutDevice.h"

#include <atomic>
#include <cstdint>

namespace tavimbo {

// What an output stream plays.
class StreamRenderer {
public:
    virtual ~StreamRenderer() = default;
    // The stream's render thread while it runs, or the owner's thread while
    // it is stopped: adds the next n frames (1..maxPass) into mix, which
    // holds zeros. Must not allocate or block.
    virtual void render(float* mix, int n) = 0;
};

// Receives a copy of every block of 16-bit samples a stream renders, in
// order: what a measuring tool compares with what the server played. Called
// on the thread that renders; must not allocate or block.
class RenderTap {
public:
    virtual ~RenderTap() = default;
    virtual void rendered(const std::int16_t* pcm, int n) = 0;
};

// How long a pass may be: two periods (the standard), or the whole
// renderAhead, for a short lead on a sound card that takes its frames in
// bursts of a few callbacks (a shorter pass would leave some unwritten).
enum class PassLength { TwoPeriods, RenderAhead };

// Who renders: a render thread that writes into the device's ring a lead
// ahead of the play position, every period; or the device's own callback,
// which asks the renderer for each block as the sound card wants it (no
// lead: a change is heard after the sound card's own buffer only). A
// backend that cannot call back plays the ring from a render thread.
enum class RenderIn { RenderThread, DeviceCallback };

// How a stream is built: its device ring, how far ahead of the play
// position it renders and how its render thread runs.
struct StreamOptions {
    unsigned deviceId = kWaveMapper;
    int bytesPerBuffer = 32768;
    int bufferCount = 4;
    int leadMs = 80;    // safety lead beyond one period
    int periodMs = 10;  // sleep of the render thread between passes
    PassLength passLength = PassLength::TwoPeriods;
    // Who renders once start() runs; a clocked start always renders in
    // passes of the caller's.
    RenderIn renderIn = RenderIn::RenderThread;
    ThreadPriority priority = ThreadPriority::AboveNormal;
    IdlePass idlePass = IdlePass::MoveToTarget;
    // Whether a level thread tells the owner the level after passes that
    // rendered samples (postLevel).
    bool reportsLevel = false;
    // What the sound card is asked to buffer beyond the ring.
    WaveBuffering buffering{};
    // Where the device plays: empty for makeWaveBackend() (the sound card,
    // or what the installed factory makes).
    WaveBackendFactory backend{};
};

// One output stream: a looping ring of device buffers that a render thread
// fills, every period, from where the last pass stopped up to renderAhead
// frames past the play position, at most maxPass frames at a time. Each pass
// lets the renderer add its frames into a float mix, scales it by the gain,
// limits it to +-1.0 and writes it as 16-bit.
//
// With RenderIn::DeviceCallback, start() runs no render thread: the
// device's callback pulls every block, at most maxPass frames at a time,
// and the ring positions count the frames pulled (the write position is
// where the next block starts, the target where the block being rendered
// ends).
//
// Threads: the owner's thread constructs, retimes, starts, stops and passes
// the done notices; the render thread (or the device's callback) runs the
// passes. The mix and pcm arrays exist before the first pass; a pass
// allocates nothing.
class OutputStream : private PulledSource {
public:
    // renderer outlives the stream. Shows "メモリが足りません。" when its
    // arrays cannot be obtained; such a stream never starts.
    OutputStream(NoticeTarget* owner, const StreamOptions& options, StreamRenderer& renderer);
    ~OutputStream();
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;

    // Opens and queues the device, plays the silent ring from position 0
    // and starts the render thread. Nothing happens when running or
    // unusable; a device failure has shown its message and leaves the
    // stream stopped. Returns whether the stream runs.
    bool start();
    // As start(), without the render and level threads: the caller runs
    // the passes and moves the device (a device that plays on a clock of
    // the caller's, such as the virtual one). Returns whether it runs.
    bool startClocked();
    // Ends the render thread, then takes the buffers back and closes.
    void stop();
    // Owner's thread, while stopped: the lead, period, pass length and
    // sound card buffering of timing (its other fields are not used), from
    // the next start on; renderAhead and maxPass follow as at construction.
    // Keeps the old timing and returns false when the arrays of a longer
    // pass cannot be obtained (running: nothing changes either).
    bool retime(const StreamOptions& timing);
    bool isRunning() const { return running_.load(std::memory_order_relaxed); }
    // Whether the running stream is rendered by the device's callback.
    bool isPulled() const { return pulled_.load(std::memory_order_relaxed); }
    bool isUsable() const { return usable_; }

    // With the header of each done notice: requeues it while running.
    void onBufferDone(WaveHeader* header);

    // Render thread (or the owner's while stopped): one pass. Returns the
    // frames written.
    int renderPass();
    // Render thread: the next n <= maxPass frames of the renderer, as 16-bit.
    void renderSamples(std::int16_t* pcm, int n);
    // Passes run since construction (any thread).
    std::uint64_t passCount() const { return passes_.load(std::memory_order_relaxed); }
    // Since the last start (any thread): passes after the first that left
    // frames the device plays unwritten, either because the play position
    // had passed the write position or because the distance was longer than
    // maxPass, and how many frames those were in all.
    std::uint64_t latePasses() const { return latePasses_.load(std::memory_order_relaxed); }
    std::uint64_t lateFrames() const { return lateFrames_.load(std::memory_order_relaxed); }
    // The device's underruns since the last start began to play (any
    // thread; those of its opening, before the ring was queued, are left out).
    std::uint64_t deviceUnderruns() const
    {
        return device_.underruns() - underrunsAtStart_.load(std::memory_order_relaxed);
    }
    // Those of deviceUnderruns() that the sound card reported: it (or the
    // sound server behind it) ran dry although buffers were queued. The
    // others found the queue empty: a buffer was not requeued in time.
    std::uint64_t soundCardUnderruns() const
    {
        return device_.soundCardUnderruns() - soundCardUnderrunsAtStart_.load(std::memory_order_relaxed);
    }
    // How far ahead of the play position a change is rendered, for any
    // thread: settings().renderAhead, or 0 while the device's callback
    // renders (it renders at the play position).
    int renderAhead() const { return renderAhead_.load(std::memory_order_relaxed); }
    const WaveBuffering& buffering() const { return buffering_; }
    // The peak of the last pass that rendered samples, after the gain and
    // before the limit, in dB; -1.7e308 before any or for silence (any thread).
    double levelDb() const { return levelDb_.load(std::memory_order_relaxed); }

    // Owner's thread, while stopped: the tap that sees every rendered block
    // from the next start on (null: none).
    void setRenderTap(RenderTap* tap) { tap_ = tap; }

    double gain() const { return gain_; }
    // Owner's thread, while stopped.
    void setGain(double gain) { gain_ = gain; }
    const StreamSettings& settings() const { return settings_; }
    const WaveFormat& format() const { return format_; }
    WaveOutDevice& device() { return device_; }
    const RingPosition& writePosition() const { return writePos_; }
    const RingPosition& targetPosition() const { return targetPos_; }

    static constexpr double kSilenceDb = -1.7e308;

private:
    // The device's callback thread: renders the next frames in blocks.
    void pull(std::int16_t* out, std::size_t frames) override;
    bool openAndQueue();
    void postLevelIfRendered();
    void countLateFrames(unsigned from, unsigned played, int written);

    NoticeTarget* owner_;
    StreamRenderer& renderer_;
    StreamSettings settings_;
    ThreadPriority priority_;
    IdlePass idlePass_;
    RenderIn renderIn_;
    bool reportsLevel_;
    WaveFormat format_;
    WaveBuffering buffering_;
    WaveOutDevice device_;
    RingPosition writePos_;
    RingPosition targetPos_;
    float* mix_ = nullptr;
    std::int16_t* pcm_ = nullptr;
    int capacity_ = 0;  // frames the arrays hold
    std::atomic<int> renderAhead_{0};
    bool usable_ = false;
    double gain_ = 1.0;
    RenderTap* tap_ = nullptr;
    std::atomic<bool> running_{false};
    std::atomic<bool> pulled_{false};
    std::atomic<std::uint64_t> passes_{0};
    std::uint64_t passesSinceStart_ = 0;  // the render thread's own
    std::atomic<std::uint64_t> latePasses_{0};
    std::atomic<std::uint64_t> lateFrames_{0};
    std::atomic<std::uint64_t> underrunsAtStart_{0};
    std::atomic<std::uint64_t> soundCardUnderrunsAtStart_{0};
    std::atomic<std::uint64_t> levelPasses_{0};  // passes that rendered samples
    std::uint64_t levelPassesPosted_ = 0;        // the level thread's own
    std::atomic<double> levelDb_{kSilenceDb};
    AudioThread renderThread_;
    AudioThread levelThread_;
};

}  // namespace tavimbo
