#pragma once

#include "audio/SpscRing.h"
#include "audio/WaveBackend.h"
#include "audio/WaveTypes.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tavimbo {

// The queue of buffers a stream plays from or records into, shared by the
// backends of both directions. The owner's thread queues buffers; the
// stream's consumer (the sound card's callback, or the test clock of the
// virtual device) moves samples out of them (output) or into them (input)
// in order, and hands each finished buffer on to the notifier through a
// lock-free ring. The consumer side never allocates, locks or blocks.
class WaveBufferQueue {
public:
    static constexpr std::size_t kCapacity = 64;

    // Owner thread, while no consumer runs: a fresh stream of frames of
    // frameBytes bytes, nothing queued, not paused, position 0.
    void open(unsigned frameBytes);

    // Header rules of the device: prepare marks a header ready, unprepare
    // refuses a queued header, submit refuses an unprepared or queued one.
    static bool prepare(WaveHeader& header);
    static bool unprepare(WaveHeader& header);
    // Owner thread.
    bool submit(WaveHeader& header);
    void setPaused(bool paused) { paused_.store(paused, std::memory_order_relaxed); }
    bool isPaused() const { return paused_.load(std::memory_order_relaxed); }
    // Owner thread, while no consumer runs: the source an output stream
    // pulls its frames from instead of the queued buffers (null: the buffers).
    void setPulledSource(PulledSource* source) { source_ = source; }

    // Consumer thread of an output stream: fills bytes of out from the
    // pulled source, else from the queued buffers (silence while paused or
    // when nothing is queued, which counts an underrun). out may be null to play without reading the
    // samples.
    void consume(std::uint8_t* out, std::size_t bytes);
    // Consumer thread of an input stream: records bytes of in into the
    // queued buffers; a full buffer is handed back with its bytesRecorded.
    // While paused nothing is recorded; with no buffer queued the rest is
    // lost, which counts an overrun. in may be null to record silence.
    void produce(const std::uint8_t* in, std::size_t bytes);
    // Consumer thread, or the owner while no consumer runs: every queued
    // buffer is marked done and handed to the notifier; a buffer recorded
    // into part of the way keeps the bytes it holds.
    void returnAll();

    // Notifier thread: the next finished buffer, or null.
    WaveHeader* takeDone();

    // Any thread: frames moved from (output) or into (input) queued buffers.
    std::uint32_t position() const;
    // Times the consumer found no buffer: underruns (output), overruns (input).
    std::uint64_t underruns() const { return underruns_.load(std::memory_order_relaxed); }
    // Buffers queued and not yet handed back.
    int queuedCount() const { return queued_.load(std::memory_order_relaxed); }

private:
    // Moves bytes between the queued buffers and the stream: copy(buffer
    // bytes, stream offset, count). Returns the bytes moved.
    template <typename Copy>
    std::size_t transfer(std::size_t bytes, Copy&& copy);
    bool nextBuffer();
    void finish(WaveHeader* header);

    SpscRing<WaveHeader*, kCapacity> submitted_;
    SpscRing<WaveHeader*, 2 * kCapacity> done_;
    PulledSource* source_ = nullptr;
    WaveHeader* current_ = nullptr;  // consumer's buffer being played or recorded
    std::size_t currentOffset_ = 0;  // bytes of it done
    std::atomic<unsigned> frameBytes_{2};
    std::atomic<bool> paused_{false};
    std::atomic<std::uint64_t> movedBytes_{0};
    std::atomic<std::uint64_t> underruns_{0};
    std::atomic<int> queued_{0};
};

}  // namespace tavimbo
