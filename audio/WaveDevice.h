#pragma once

#include "audio/NoticeTarget.h"
#include "audio/WaveBackend.h"
#include "audio/WaveBufferPool.h"
#include "audio/WaveTypes.h"

#include <atomic>
#include <memory>

namespace tavimbo {

// What a device tells the user when a call fails, in the words of its
// direction.
struct WaveDeviceTexts {
    const char* alreadyOpen;
    const char* openFailed;
    const char* queuePrepareFailed;    // preparing a buffer while queueing them all
    const char* requeuePrepareFailed;  // preparing a returned buffer again
    const char* addFailed;
    const char* unprepareFailed;
    const char* closeFailed;
};

// One stream of the sound card with a fixed pool of buffers, every one of
// them queued once and queued again as soon as the device hands it back:
// the part that playing and recording share. Each failed device call shows
// its message and returns false.
//
// Threads: the owner's thread calls everything; the stream's consumer and
// notifier live inside the backend.
class WaveDevice {
public:
    WaveDevice(const WaveDevice&) = delete;
    WaveDevice& operator=(const WaveDevice&) = delete;

    bool queryFormat();
    bool open(NoticeTarget* owner);
    // Silences the pool and queues every buffer in index order.
    bool queueAll();
    // With the header of a done notice: queues that buffer again. Headers
    // that are not this device's, or not done and prepared, are ignored.
    bool requeue(WaveHeader* header);
    // Takes every buffer back from the device.
    void reset();
    bool close();
    bool isOpen() const { return open_.load(std::memory_order_relaxed); }
    // Owner's thread, while closed: the buffering the next open asks of the
    // sound card.
    void setBuffering(const WaveBuffering& buffering) { backend_->setBuffering(buffering); }
    // Owner's thread, while closed: the source the next open's callback
    // renders from instead of playing the buffers (null: the buffers);
    // whether the backend can.
    bool setPulledSource(PulledSource* source) { return backend_->setPulledSource(source); }
    // Any thread: the backend's count of underruns (or overruns) since open.
    std::uint64_t underruns() const { return backend_->underruns(); }
    // Any thread: those of them the sound card (or its server) reported.
    std::uint64_t soundCardUnderruns() const { return backend_->soundCardUnderruns(); }

    const WaveBufferPool& pool() const { return pool_; }

protected:
    // format is owned by the caller and outlives the device. The backend
    // is the one given, else one from makeWaveBackend(direction).
    WaveDevice(WaveDirection direction, const WaveDeviceTexts& texts, unsigned deviceId, const WaveFormat* format,
               int bytesPerBuffer, int bufferCount, std::unique_ptr<WaveBackend> backend = nullptr);
    virtual ~WaveDevice();

    WaveBackend& backend() { return *backend_; }
    const WaveBackend& backend() const { return *backend_; }
    const WaveFormat& format() const { return *format_; }
    WaveBufferPool& buffers() { return pool_; }

private:
    const WaveDeviceTexts& texts_;
    unsigned deviceId_;
    const WaveFormat* format_;
    // Changed on the owner's thread; the render thread reads it.
    std::atomic<bool> open_{false};
    WaveBufferPool pool_;
    std::unique_ptr<WaveBackend> backend_;
};

}  // namespace tavimbo
