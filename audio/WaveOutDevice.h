#pragma once

#include "audio/NoticeTarget.h"
#include "audio/WaveBackend.h"
#include "audio/WaveBufferPool.h"
#include "audio/WaveTypes.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace tavimbo {

// One output stream with a fixed ring of buffers that loop on the device:
// every buffer is queued once, and queued again as soon as the device hands
// it back, unchanged; the producer writes fresh samples into the ring in
// place, ahead of the play position. Each failed device call shows its
// message and returns false.
//
// Threads: the owner's thread calls everything except getPosition and
// writeAt, which the render thread calls while the stream runs.
class WaveOutDevice {
public:
    // format is owned by the caller and outlives the device. The backend
    // comes from makeWaveBackend().
    WaveOutDevice(unsigned deviceId, const WaveFormat* format, int bytesPerBuffer, int bufferCount);
    virtual ~WaveOutDevice();
    WaveOutDevice(const WaveOutDevice&) = delete;
    WaveOutDevice& operator=(const WaveOutDevice&) = delete;

    bool queryFormat();
    bool open(NoticeTarget* owner);
    // Silences the ring and queues every buffer with the stream paused.
    bool queueAll();
    void restart();
    // With the header of a done notice: queues that buffer again. Headers
    // that are not this device's, or not done and prepared, are ignored.
    bool requeue(WaveHeader* header);
    // Takes every buffer back from the device.
    void reset();
    bool close();
    bool isOpen() const { return open_.load(std::memory_order_relaxed); }

    // Render thread: frames played since open (0 while closed).
    unsigned getPosition() const;
    // Render thread: copies count frames into the ring from the given buffer
    // and frame offset on, wrapping from the last buffer to the first.
    void writeAt(unsigned bufferIndex, unsigned sampleOffset, const void* samples, int count);

    int samplesPerBuffer() const { return samplesPerBuffer_; }
    int ringCapacity() const { return samplesPerBuffer_ * pool_.bufferCount(); }
    const WaveBufferPool& pool() const { return pool_; }

private:
    unsigned deviceId_;
    const WaveFormat* format_;
    int frameBytes_;
    int samplesPerBuffer_;
    // Changed on the owner's thread; getPosition reads it on others.
    std::atomic<bool> open_{false};
    WaveBufferPool pool_;
    std::unique_ptr<WaveBackend> backend_;
};

}  // namespace tavimbo
