#include "audio/WaveOutDevice.h"

#include "audio/SampleCopy.h"
#include "model/MessageSeam.h"

#include <algorithm>

namespace tavimbo {

WaveOutDevice::WaveOutDevice(unsigned deviceId, const WaveFormat* format, int bytesPerBuffer, int bufferCount)
    : deviceId_(deviceId),
      format_(format),
      frameBytes_(std::max<int>(1, format->blockAlign)),
      samplesPerBuffer_(bytesPerBuffer / frameBytes_),
      pool_(bytesPerBuffer, bufferCount),
      backend_(makeWaveBackend(WaveDirection::Output))
{
}

WaveOutDevice::~WaveOutDevice()
{
    if (open_) {
        backend_->reset();
        backend_->close();
    }
}

bool WaveOutDevice::queryFormat()
{
    if (backend_->supportsFormat(deviceId_, *format_))
        return true;
    showMessage("サポートされていないフォーマットです。");
    return false;
}

bool WaveOutDevice::open(NoticeTarget* owner)
{
    if (open_) {
        showMessage("再生デバイスはオープン済みです。");
        return false;
    }
    if (!backend_->open(deviceId_, *format_, owner)) {
        showMessage("再生デバイスのオープンに失敗しました。");
        return false;
    }
    open_ = true;
    return true;
}

bool WaveOutDevice::queueAll()
{
    if (!pool_.isReady() || !open_)
        return false;
    pool_.clear();
    backend_->pause();
    for (int i = 0; i < pool_.bufferCount(); ++i) {
        WaveHeader& header = *pool_.header(i);
        header.data = pool_.data(i);
        header.bufferLength = static_cast<std::uint32_t>(pool_.bytesPerBuffer());
        header.user = 0;
        header.flags.store(0, std::memory_order_release);
        header.loops = 0;
        if (!backend_->prepare(header)) {
            showMessage("バッファが再生用に準備できませんでした。");
            return false;
        }
        if (!backend_->write(header)) {
            showMessage("バッファを再生キューに登録できませんでした。");
            return false;
        }
    }
    return true;
}

void WaveOutDevice::restart()
{
    if (open_)
        backend_->restart();
}

bool WaveOutDevice::requeue(WaveHeader* header)
{
    // The program's two streams notify the same owner: a header of another
    // device's ring, or a stale one, is left alone.
    if (!pool_.owns(header) || !header->hasFlags(kWaveHeaderDone | kWaveHeaderPrepared))
        return false;
    if (!backend_->unprepare(*header))
        showMessage("再生用バッファの開放に失敗しました。");
    header->flags.store(0, std::memory_order_release);
    if (!backend_->prepare(*header))
        showMessage("バッファを再生用に準備できませんでした。");
    if (!backend_->write(*header)) {
        showMessage("バッファを再生キューに登録できませんでした。");
        return false;
    }
    return true;
}

void WaveOutDevice::reset()
{
    if (!pool_.isReady() || !open_)
        return;
    backend_->reset();
    for (int i = 0; i < pool_.bufferCount(); ++i) {
        WaveHeader& header = *pool_.header(i);
        if (header.hasFlags(kWaveHeaderDone | kWaveHeaderPrepared))
            backend_->unprepare(header);
    }
}

bool WaveOutDevice::close()
{
    if (!open_)
        return true;
    open_ = false;
    if (!backend_->close()) {
        showMessage("再生デバイスのクローズに失敗しました。");
        return false;
    }
    return true;
}

unsigned WaveOutDevice::getPosition() const
{
    return open_ ? backend_->position() : 0;
}

void WaveOutDevice::writeAt(unsigned bufferIndex, unsigned sampleOffset, const void* samples, int count)
{
    const int bufferCount = pool_.bufferCount();
    const int spb = samplesPerBuffer_;
    if (bufferCount == 0 || spb == 0 || count <= 0)
        return;
    const unsigned lastBuffer = static_cast<unsigned>(bufferCount - 1);
    const unsigned lastOffset = static_cast<unsigned>(spb - 1);
    int buffer = static_cast<int>(std::min(bufferIndex, lastBuffer));
    const int offset = static_cast<int>(std::min(sampleOffset, lastOffset));
    int remaining = std::min(count, spb * bufferCount);

    const auto* source = static_cast<const std::uint8_t*>(samples);
    const auto frames = [this](int n) { return static_cast<std::size_t>(n) * static_cast<std::size_t>(frameBytes_); };

    const int first = std::min(remaining, spb - offset);
    copyIntoRing(pool_.data(buffer) + frames(offset), source, frames(first));
    source += frames(first);
    remaining -= first;
    while (remaining > 0) {
        buffer = (buffer + 1) % bufferCount;
        const int part = std::min(remaining, spb);
        copyIntoRing(pool_.data(buffer), source, frames(part));
        source += frames(part);
        remaining -= part;
    }
}

}  // namespace tavimbo
