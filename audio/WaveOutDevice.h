#pragma once

#include "audio/WaveDevice.h"

#include <cstdint>

namespace tavimbo {

// One output stream with a fixed ring of buffers that loop on the device:
// every buffer is queued once, and queued again as soon as the device hands
// it back, unchanged; the producer writes fresh samples into the ring in
// place, ahead of the play position. Each failed device call shows its
// message and returns false.
//
// Threads: the owner's thread calls everything except getPosition and
// writeAt, which the render thread calls while the stream runs.
class WaveOutDevice : public WaveDevice {
public:
    // format is owned by the caller and outlives the device. Plays on the
    // backend given, else on one from makeWaveBackend().
    WaveOutDevice(unsigned deviceId, const WaveFormat* format, int bytesPerBuffer, int bufferCount,
                  std::unique_ptr<WaveBackend> backend = nullptr);
    ~WaveOutDevice() override = default;

    // Plays the queued ring from where it stands.
    void restart();

    // Render thread: frames played since open (0 while closed).
    unsigned getPosition() const;
    // Render thread: copies count frames into the ring from the given buffer
    // and frame offset on, wrapping from the last buffer to the first.
    void writeAt(unsigned bufferIndex, unsigned sampleOffset, const void* samples, int count);

    int samplesPerBuffer() const { return samplesPerBuffer_; }
    int ringCapacity() const { return samplesPerBuffer_ * pool().bufferCount(); }

private:
    int frameBytes_;
    int samplesPerBuffer_;
};

}  // namespace tavimbo
