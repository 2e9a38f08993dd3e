#pragma once

#include "audio/WaveTypes.h"

namespace tavimbo {

// A sound path the main dialog plays the instruments through: the built-in
// sine synthesizer or the plug-in host. Both stream to a device of their
// own; the main dialog starts and stops the chosen one and hands it the done
// notices of its buffers. UI thread.
class SoundPath {
public:
    virtual ~SoundPath() = default;

    // Starts streaming; a device failure has shown its message and leaves
    // the path stopped. Nothing happens when already running.
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
    // With the header of each done notice while this path is chosen.
    virtual void onBufferDone(WaveHeader* header) = 0;
};

}  // namespace tavimbo
