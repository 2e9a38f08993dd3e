/*
 * Carries buffers from the owner to the stream's consumer through one ring and on to the notifier
 * through a second. submit() marks a header queued and pushes it, transfer() moves bytes through
 * the buffer at the front, and finish() marks it done and passes it on. current_ and
 * currentOffset_ belong to the consumer side and have no lock, so open() and an owner's
 * returnAll() need the consumer stopped.
 */
#include "audio/WaveBufferQueue.h"

#include "audio/SampleCopy.h"

#include <algorithm>
#include <cstring>

namespace tavimbo {

void WaveBufferQueue::open(unsigned frameBytes)
{
    returnAll();
    // A frame size of 0 becomes 1 because position() and consume() divide by it.
    frameBytes_.store(frameBytes == 0 ? 1 : frameBytes, std::memory_order_relaxed);
    paused_.store(false, std::memory_order_relaxed);
    movedBytes_.store(0, std::memory_order_relaxed);
    underruns_.store(0, std::memory_order_relaxed);
}

bool WaveBufferQueue::prepare(WaveHeader& header)
{
    header.flags.fetch_or(kWaveHeaderPrepared, std::memory_order_acq_rel);
    return true;
}

bool WaveBufferQueue::unprepare(WaveHeader& header)
{
    if (header.isInQueue())
        return false;
    header.flags.fetch_and(~kWaveHeaderPrepared, std::memory_order_acq_rel);
    return true;
}

bool WaveBufferQueue::submit(WaveHeader& header)
{
    if (!header.isPrepared() || header.isInQueue())
        return false;
    header.bytesRecorded = 0;
    std::uint32_t flags = header.flags.load(std::memory_order_relaxed);
    // The flags must be in place before the push: from then on the consumer may finish the header
    // at once, and a later store here would wipe out its done mark.
    header.flags.store((flags & ~kWaveHeaderDone) | kWaveHeaderInQueue, std::memory_order_release);
    if (submitted_.push(&header)) {
        queued_.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    // The push was refused, so the consumer has not seen the header and its earlier flags can be
    // put back.
    header.flags.store(flags, std::memory_order_release);
    return false;
}

bool WaveBufferQueue::nextBuffer()
{
    while (current_ == nullptr) {
        if (!submitted_.pop(current_))
            return false;
        currentOffset_ = 0;
        // A buffer without data or length goes straight back as done, and the loop tries the next
        // one.
        if (current_->data == nullptr || current_->bufferLength == 0)
            finish(current_);
    }
    return true;
}

void WaveBufferQueue::finish(WaveHeader* header)
{
    // Headers that returnAll() drains untouched keep the 0 that submit() wrote.
    if (header == current_)
        header->bytesRecorded = static_cast<std::uint32_t>(currentOffset_);
    std::uint32_t flags = header->flags.load(std::memory_order_relaxed);
    header->flags.store((flags & ~kWaveHeaderInQueue) | kWaveHeaderDone, std::memory_order_release);
    // The done ring holds twice what can be queued, so this never fails.
    done_.push(header);
    queued_.fetch_sub(1, std::memory_order_relaxed);
    if (header == current_)
        current_ = nullptr;
}

template <typename Copy>
std::size_t WaveBufferQueue::transfer(std::size_t bytes, Copy&& copy)
{
    std::size_t moved = 0;
    while (moved < bytes && nextBuffer()) {
        // A request for 100 bytes at offset 1000 of a 1024-byte buffer takes 24, finishes that
        // buffer and takes the other 76 from the next.
        const std::size_t take = std::min<std::size_t>(bytes - moved, current_->bufferLength - currentOffset_);
        copy(current_->data + currentOffset_, moved, take);
        moved += take;
        currentOffset_ += take;
        if (currentOffset_ >= current_->bufferLength)
            finish(current_);
    }
    if (moved < bytes)
        underruns_.fetch_add(1, std::memory_order_relaxed);
    movedBytes_.fetch_add(moved, std::memory_order_release);
    return moved;
}

void WaveBufferQueue::consume(std::uint8_t* out, std::size_t bytes)
{
    if (paused_.load(std::memory_order_relaxed)) {
        if (out)
            std::memset(out, 0, bytes);
        return;
    }
    if (source_) {
        const unsigned frameBytes = frameBytes_.load(std::memory_order_relaxed);
        // 512 bytes of 2-byte frames ask for 256 frames; the queued buffers stay where they are.
        source_->pull(reinterpret_cast<std::int16_t*>(out), bytes / frameBytes);
        movedBytes_.fetch_add(bytes, std::memory_order_release);
        return;
    }
    const std::size_t played = transfer(bytes, [out](const std::uint8_t* buffer, std::size_t at, std::size_t n) {
        if (out)
            copyOutOfRing(out + at, buffer, n);
    });
    if (played < bytes && out)
        std::memset(out + played, 0, bytes - played);
}

void WaveBufferQueue::produce(const std::uint8_t* in, std::size_t bytes)
{
    if (paused_.load(std::memory_order_relaxed))
        return;
    transfer(bytes, [in](std::uint8_t* buffer, std::size_t at, std::size_t n) {
        if (in)
            std::memcpy(buffer, in + at, n);
        else
            std::memset(buffer, 0, n);
    });
}

void WaveBufferQueue::returnAll()
{
    if (current_)
        finish(current_);
    WaveHeader* header = nullptr;
    while (submitted_.pop(header))
        finish(header);
}

WaveHeader* WaveBufferQueue::takeDone()
{
    WaveHeader* header = nullptr;
    return done_.pop(header) ? header : nullptr;
}

std::uint32_t WaveBufferQueue::position() const
{
    // Divides in 64 bits and truncates afterwards, so the result wraps to 0 after 2^32 frames.
    return static_cast<std::uint32_t>(movedBytes_.load(std::memory_order_acquire) / frameBytes_.load(std::memory_order_relaxed));
}

}  // namespace tavimbo
