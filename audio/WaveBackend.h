#pragma once

#include "audio/NoticeTarget.h"
#include "audio/WaveTypes.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace tavimbo {

enum class WaveDirection { Output, Input };

// The notice a stream of a direction posts for each buffer it hands back.
constexpr int doneNoticeOf(WaveDirection direction)
{
    return direction == WaveDirection::Output ? kWaveOutDoneNotice : kWaveInDataNotice;
}

// How much an output stream asks the sound card to hold between the
// program and the speaker: the suggested latency in seconds (0: the
// device's own low default) and the frames of each callback (0: the
// backend's default); and whether the sound card's callback thread asks for
// real-time scheduling (kept at its normal priority when refused).
struct WaveBuffering {
    double suggestedLatency = 0.0;
    unsigned long framesPerCallback = 0;
    bool realTimeCallback = true;
};

// What an output stream plays when the device's own callback renders: the
// callback asks it for each block as the sound card wants it, in place of
// playing the queued buffers.
class PulledSource {
public:
    virtual ~PulledSource() = default;
    // The device's callback thread (or the test clock of the virtual
    // device): the next frames of 16-bit mono into out, which may be null
    // (the frames are rendered and dropped). Must not allocate or block.
    virtual void pull(std::int16_t* out, std::size_t frames) = 0;
};

// The stream under a WaveOutDevice or a WaveInDevice: the sound card
// (PortAudio) or the virtual device of the tests. An output stream plays
// the queued buffers in order; an input stream records into them in order.
// All operations are called on the owner's thread except position(), which
// the render thread calls as well.
class WaveBackend {
public:
    virtual ~WaveBackend() = default;

    virtual WaveDirection direction() const = 0;
    // Whether the device could play or record format, without opening it.
    virtual bool supportsFormat(unsigned deviceId, const WaveFormat& format) = 0;
    // Opens the stream with nothing queued: an output stream plays silence
    // at once, an input stream records only after restart(). Every buffer it
    // hands back is reported to owner with doneNoticeOf(direction()).
    virtual bool open(unsigned deviceId, const WaveFormat& format, NoticeTarget* owner) = 0;
    // Returns every queued buffer and closes the stream; false when the
    // stream reported an error while closing (it is closed anyway).
    virtual bool close() = 0;

    virtual bool prepare(WaveHeader& header) = 0;
    virtual bool unprepare(WaveHeader& header) = 0;
    // Queues a prepared buffer behind the ones already queued.
    virtual bool write(WaveHeader& header) = 0;

    // While paused the stream plays silence (or records nothing) and the
    // position stands still; restart() starts an input stream recording.
    virtual void pause() = 0;
    virtual void restart() = 0;
    // Hands every queued buffer back, marked done.
    virtual void reset() = 0;
    // Frames played from (or recorded into) queued buffers since open. Any thread.
    virtual std::uint32_t position() const = 0;

    // Owner's thread, while closed: the buffering the next open asks for.
    // A backend without a sound card has nothing to ask and ignores it.
    virtual void setBuffering(const WaveBuffering& buffering) { (void)buffering; }
    // Owner's thread, while closed: from the next open on, an output
    // stream that is not paused plays what source renders in its callback
    // instead of the queued buffers (null: the queued buffers again); the
    // position counts the frames pulled. Returns whether the backend can
    // (one that cannot plays its buffers).
    virtual bool setPulledSource(PulledSource* source) { return source == nullptr; }
    // Any thread: how often since open the stream found nothing to play (or
    // nowhere to record) or the sound card reported that it ran dry.
    virtual std::uint64_t underruns() const { return 0; }
    // Any thread: the part of underruns() the sound card reported (it, or
    // the sound server behind it, ran dry or overflowed); the rest are
    // callbacks that found no buffer queued.
    virtual std::uint64_t soundCardUnderruns() const { return 0; }
};

using WaveBackendFactory = std::function<std::unique_ptr<WaveBackend>(WaveDirection)>;

// A new backend from the installed factory, else a PortAudio one.
std::unique_ptr<WaveBackend> makeWaveBackend(WaveDirection direction);
// An empty function brings PortAudio back.
void installWaveBackendFactory(WaveBackendFactory factory);

}  // namespace tavimbo
