/*
 * Drives one output stream through start, stop and latency change, calling the derived path's hook
 * before the stream opens or closes. Both starts share one routine and differ only in the stream
 * method passed to it.
 */
#include "audio/StreamedSoundPath.h"

namespace tavimbo {

StreamedSoundPath::StreamedSoundPath(NoticeTarget* owner, const StreamOptions& options, OptionsOf optionsOf,
                                     StreamRenderer& renderer)
    : stream_(owner, options, renderer), optionsOf_(optionsOf)
{
}

void StreamedSoundPath::startWith(bool (OutputStream::*how)())
{
    if (isRunning())
        return;
    onStarting();
    (stream_.*how)();
}

void StreamedSoundPath::start()
{
    startWith(&OutputStream::start);
}

void StreamedSoundPath::startClocked()
{
    startWith(&OutputStream::startClocked);
}

void StreamedSoundPath::stop()
{
    onStopping();
    stream_.stop();
}

void StreamedSoundPath::setLatencyMode(LatencyMode mode)
{
    if (isRunning() || mode == latencyMode_)
        return;
    // A refused retime leaves latencyMode() unchanged, so the same mode can be asked for again.
    if (stream_.retime(optionsOf_(mode)))
        latencyMode_ = mode;
}

}  // namespace tavimbo
