#pragma once

#include "audio/WaveTypes.h"

#include <atomic>

namespace tavimbo {

// The owner of a device: receives a notice (kWaveOutDoneNotice) for every
// buffer the device hands back. The program's main dialog implements it by
// posting an application event to its own thread.
class NoticeTarget {
public:
    virtual ~NoticeTarget() = default;
    // Called on the device's notifier thread (not the UI thread); must be
    // thread-safe and must not block.
    virtual void postNotice(int message, WaveHeader* header) = 0;
    // A stream's level after a pass that rendered samples: the address of
    // the peak of that pass in dB (-1.7e308 for silence), which lives as
    // long as the stream. Called on a stream's level thread, never on a
    // render thread; must not block. Owners that do not watch the level
    // ignore it.
    virtual void postLevel(const std::atomic<double>* levelDb) { (void)levelDb; }
};

}  // namespace tavimbo
