#pragma once

#include "audio/WaveTypes.h"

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
};

}  // namespace tavimbo
