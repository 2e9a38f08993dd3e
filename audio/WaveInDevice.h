#pragma once

#include "audio/WaveDevice.h"

namespace tavimbo {

class CaptureRing;

// One input stream (the microphone) with a fixed pool of buffers: every
// buffer is queued for recording once and queued again as soon as the
// device hands it back full; the owner copies each full buffer out before
// it goes back. Each failed device call shows its message and returns false.
//
// Threads: the owner's thread calls everything; the full-buffer notices
// (kWaveInDataNotice) reach it from the device's notifier.
class WaveInDevice : public WaveDevice {
public:
    // format is owned by the caller and outlives the device.
    WaveInDevice(unsigned deviceId, const WaveFormat* format, int bytesPerBuffer, int bufferCount);
    ~WaveInDevice() override = default;

    // Recording begins into the first queued buffer.
    void start();
    // With the header of a full-buffer notice, before it is queued again:
    // hands the bytes recorded into it to ring.
    void deliver(const WaveHeader* header, CaptureRing& ring) const;
};

}  // namespace tavimbo
