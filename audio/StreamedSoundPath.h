#pragma once

#include "audio/LatencyMode.h"
#include "audio/NoticeTarget.h"
#include "audio/OutputStream.h"
#include "audio/SoundPath.h"

namespace tavimbo {

// A sound path that plays one output stream of its own: the start, the stop
// and the change of latency mode that the built-in synthesizer and the
// plug-in host share. A path adds what runs beside its stream through
// onStarting (before the stream opens) and onStopping (before it closes).
//
// Threads: the UI thread (or the export's) constructs, retimes, starts,
// stops and passes the done notices.
class StreamedSoundPath : public SoundPath {
public:
    // The stream's options in a latency mode.
    using OptionsOf = StreamOptions (*)(LatencyMode mode);

    // Starts streaming; a device failure has shown its message and leaves
    // the path stopped. Nothing happens when already running.
    void start() final;
    // As start(), without the stream's render and level threads: the caller
    // runs the passes and moves the device (the export's virtual clock).
    void startClocked();
    void stop() final;
    bool isRunning() const final { return stream_.isRunning(); }
    void onBufferDone(WaveHeader* header) final { stream_.onBufferDone(header); }

    // While stopped: the stream's lead, period and sound card buffering of
    // the mode, from the next start on. Ignored while running.
    void setLatencyMode(LatencyMode mode);
    LatencyMode latencyMode() const { return latencyMode_; }

    OutputStream& stream() { return stream_; }
    const StreamSettings& settings() const { return stream_.settings(); }

protected:
    // renderer outlives the stream (it may be a member of the derived
    // path, bound before it is constructed). options are those of the
    // standard mode.
    StreamedSoundPath(NoticeTarget* owner, const StreamOptions& options, OptionsOf optionsOf,
                      StreamRenderer& renderer);
    ~StreamedSoundPath() override = default;

    // UI thread, the stream stopped: before it starts (clocked or not).
    virtual void onStarting() {}
    // UI thread: before the stream stops, while it may still run.
    virtual void onStopping() {}

    OutputStream stream_;

private:
    void startWith(bool (OutputStream::*how)());

    OptionsOf optionsOf_;
    LatencyMode latencyMode_ = LatencyMode::Standard;
};

}  // namespace tavimbo
