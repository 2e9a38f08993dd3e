/*
 * Runs the pool's buffers through a backend and turns failed calls into the messages of the
 * direction. The order is open(), then queueAll(), which leaves the stream paused, then a restart
 * by the derived class, and requeue() for each buffer handed back until reset() or close(). While
 * open_ is false, reset() and close() do nothing.
 */
#include "audio/WaveDevice.h"

#include "model/MessageSeam.h"

namespace tavimbo {

// texts is kept by reference and format by pointer, so both must outlive the device.
WaveDevice::WaveDevice(WaveDirection direction, const WaveDeviceTexts& texts, unsigned deviceId,
                       const WaveFormat* format, int bytesPerBuffer, int bufferCount,
                       std::unique_ptr<WaveBackend> backend)
    : texts_(texts),
      deviceId_(deviceId),
      format_(format),
      pool_(bytesPerBuffer, bufferCount),
      backend_(backend ? std::move(backend) : makeWaveBackend(direction))
{
}

WaveDevice::~WaveDevice()
{
    // The headers and samples live in pool_, so the stream has to let go of them before the
    // members are destroyed. A failed close shows no message here.
    if (isOpen()) {
        backend_->reset();
        backend_->close();
    }
}

bool WaveDevice::queryFormat()
{
    if (backend_->supportsFormat(deviceId_, *format_))
        return true;
    showMessage("サポートされていないフォーマットです。");
    return false;
}

bool WaveDevice::open(NoticeTarget* owner)
{
    if (isOpen()) {
        showMessage(texts_.alreadyOpen);
        return false;
    }
    if (!backend_->open(deviceId_, *format_, owner)) {
        showMessage(texts_.openFailed);
        return false;
    }
    open_.store(true, std::memory_order_relaxed);
    return true;
}

bool WaveDevice::queueAll()
{
    if (!pool_.isReady() || !isOpen())
        return false;
    pool_.clear();
    // An output stream waits for its restart; an input stream records only
    // after its start anyway.
    backend_->pause();
    // A failure returns with the earlier buffers still queued; reset() or close() takes them back.
    for (int i = 0; i < pool_.bufferCount(); ++i) {
        WaveHeader& header = *pool_.header(i);
        header.data = pool_.data(i);
        header.bufferLength = static_cast<std::uint32_t>(pool_.bytesPerBuffer());
        header.user = 0;
        header.flags.store(0, std::memory_order_release);
        header.loops = 0;
        if (!backend_->prepare(header)) {
            showMessage(texts_.queuePrepareFailed);
            return false;
        }
        if (!backend_->write(header)) {
            showMessage(texts_.addFailed);
            return false;
        }
    }
    return true;
}

bool WaveDevice::requeue(WaveHeader* header)
{
    // The program's streams notify the same owner: a header of another
    // device's pool, or a stale one, is left alone.
    if (!pool_.owns(header) || !header->hasFlags(kWaveHeaderDone | kWaveHeaderPrepared))
        return false;
    if (!backend_->unprepare(*header))
        showMessage(texts_.unprepareFailed);
    // Dropping the done mark makes a repeated notice for the same buffer fail the check above
    // until the device finishes it again.
    header->flags.store(0, std::memory_order_release);
    if (!backend_->prepare(*header))
        showMessage(texts_.requeuePrepareFailed);
    if (!backend_->write(*header)) {
        showMessage(texts_.addFailed);
        return false;
    }
    return true;
}

void WaveDevice::reset()
{
    if (!pool_.isReady() || !isOpen())
        return;
    backend_->reset();
    for (int i = 0; i < pool_.bufferCount(); ++i) {
        WaveHeader& header = *pool_.header(i);
        if (header.hasFlags(kWaveHeaderDone | kWaveHeaderPrepared))
            backend_->unprepare(header);
    }
}

bool WaveDevice::close()
{
    if (!isOpen())
        return true;
    // Cleared whatever the backend returns, since the stream is closed even on an error; the
    // destructor then does not close it a second time.
    open_.store(false, std::memory_order_relaxed);
    if (!backend_->close()) {
        showMessage(texts_.closeFailed);
        return false;
    }
    return true;
}

}  // namespace tavimbo
