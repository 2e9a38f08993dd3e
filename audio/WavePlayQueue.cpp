/*
 * Plays caller-owned buffers as one continuous byte stream. Headers pass from submit() through the
 * submitted ring to consume(), which copies them out in order, and finish() then puts them on the
 * done ring for takeDone(). The header flags show who holds a buffer at each stage, while atomic
 * counters carry the position and underruns to other callers.
 */
#include "audio/WavePlayQueue.h"

#include "audio/SampleCopy.h"

#include <algorithm>
#include <cstring>

namespace tavimbo {

void WavePlayQueue::open(unsigned frameBytes)
{
    // Buffers left from the previous stream go back first, so none of them plays in the new
    // format. A frame size of 0 becomes 1 because position() divides by it.
    returnAll();
    frameBytes_.store(frameBytes == 0 ? 1 : frameBytes, std::memory_order_relaxed);
    paused_.store(false, std::memory_order_relaxed);
    playedBytes_.store(0, std::memory_order_relaxed);
    underruns_.store(0, std::memory_order_relaxed);
}

bool WavePlayQueue::prepare(WaveHeader& header)
{
    header.flags.fetch_or(kWaveHeaderPrepared, std::memory_order_acq_rel);
    return true;
}

bool WavePlayQueue::unprepare(WaveHeader& header)
{
    if (header.isInQueue())
        return false;
    header.flags.fetch_and(~kWaveHeaderPrepared, std::memory_order_acq_rel);
    return true;
}

bool WavePlayQueue::submit(WaveHeader& header)
{
    if (!header.isPrepared() || header.isInQueue())
        return false;
    std::uint32_t flags = header.flags.load(std::memory_order_relaxed);
    // The flags change before the push, since the consumer may pop the header at once and finish()
    // must find it marked as queued. If the ring is full, the saved flags are put back.
    header.flags.store((flags & ~kWaveHeaderDone) | kWaveHeaderInQueue, std::memory_order_release);
    if (submitted_.push(&header)) {
        queued_.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    header.flags.store(flags, std::memory_order_release);
    return false;
}

bool WavePlayQueue::nextBuffer()
{
    while (current_ == nullptr) {
        if (!submitted_.pop(current_))
            return false;
        currentOffset_ = 0;
        // An empty buffer is finished unplayed, which clears current_ and lets the loop try the
        // next one.
        if (current_->data == nullptr || current_->bufferLength == 0)
            finish(current_);
    }
    return true;
}

void WavePlayQueue::finish(WaveHeader* header)
{
    std::uint32_t flags = header->flags.load(std::memory_order_relaxed);
    header->flags.store((flags & ~kWaveHeaderInQueue) | kWaveHeaderDone, std::memory_order_release);
    // The done ring holds twice what can be queued, so this never fails.
    done_.push(header);
    queued_.fetch_sub(1, std::memory_order_relaxed);
    if (header == current_)
        current_ = nullptr;
}

void WavePlayQueue::consume(std::uint8_t* out, std::size_t bytes)
{
    if (paused_.load(std::memory_order_relaxed)) {
        if (out)
            std::memset(out, 0, bytes);
        return;
    }
    std::size_t played = 0;
    while (played < bytes && nextBuffer()) {
        // A request may span buffers: 512 bytes over two 300-byte buffers takes 300, then 212,
        // leaving currentOffset_ at 212.
        const std::size_t take = std::min<std::size_t>(bytes - played, current_->bufferLength - currentOffset_);
        if (out)
            copyOutOfRing(out + played, current_->data + currentOffset_, take);
        played += take;
        currentOffset_ += take;
        if (currentOffset_ >= current_->bufferLength)
            finish(current_);
    }
    if (played < bytes) {
        if (out)
            std::memset(out + played, 0, bytes - played);
        // Counts once per short call, however many bytes were missing.
        underruns_.fetch_add(1, std::memory_order_relaxed);
    }
    playedBytes_.fetch_add(played, std::memory_order_release);
}

void WavePlayQueue::returnAll()
{
    // The partly played buffer goes first, keeping the done ring in submission order.
    if (current_)
        finish(current_);
    WaveHeader* header = nullptr;
    while (submitted_.pop(header))
        finish(header);
}

WaveHeader* WavePlayQueue::takeDone()
{
    WaveHeader* header = nullptr;
    return done_.pop(header) ? header : nullptr;
}

std::uint32_t WavePlayQueue::position() const
{
    return static_cast<std::uint32_t>(playedBytes_.load(std::memory_order_acquire) / frameBytes_.load(std::memory_order_relaxed));
}

}  // namespace tavimbo
