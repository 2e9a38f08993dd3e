#include "audio/WaveInDevice.h"

#include "audio/CaptureRing.h"

namespace tavimbo {

namespace {
constexpr WaveDeviceTexts kRecordingTexts{
    "録音デバイスはオープン済みです。",
    "録音デバイスのオープンに失敗しました。",
    "バッファを録音用に準備できませんでした。",
    "バッファを録音用に準備できませんでした。",
    "バッファを録音キューに登録できませんでした。",
    "バッファを録音用に開放できませんでした。",
    "録音デバイスのクローズに失敗しました。",
};
}  // namespace

WaveInDevice::WaveInDevice(unsigned deviceId, const WaveFormat* format, int bytesPerBuffer, int bufferCount)
    : WaveDevice(WaveDirection::Input, kRecordingTexts, deviceId, format, bytesPerBuffer, bufferCount)
{
}

void WaveInDevice::start()
{
    if (isOpen())
        backend().restart();
}

void WaveInDevice::deliver(const WaveHeader* header, CaptureRing& ring) const
{
    // Only a buffer of this device that it has handed back holds samples
    // the program may read; never more than the buffer's length.
    if (!pool().owns(header) || !header->isDone())
        return;
    const std::uint32_t bytes = header->bytesRecorded < header->bufferLength ? header->bytesRecorded
                                                                              : header->bufferLength;
    ring.push(header->data, static_cast<int>(bytes));
}

}  // namespace tavimbo
