/*
 * Creates wave backends through an installed factory, or through PortAudio when there is none or
 * it returns null.
 */
#include "audio/WaveBackend.h"

#include "audio/PortAudioWaveBackend.h"

#include <mutex>

namespace tavimbo {

namespace {
std::mutex g_factoryLock;
WaveBackendFactory g_factory;
}  // namespace

std::unique_ptr<WaveBackend> makeWaveBackend(WaveDirection direction)
{
    // Copied under the lock but called outside it, so a factory may take locks of its own or
    // install another without deadlock.
    WaveBackendFactory factory;
    {
        std::lock_guard<std::mutex> lock(g_factoryLock);
        factory = g_factory;
    }
    if (factory) {
        if (std::unique_ptr<WaveBackend> backend = factory(direction))
            return backend;
    }
    return makePortAudioWaveBackend(direction);
}

void installWaveBackendFactory(WaveBackendFactory factory)
{
    std::lock_guard<std::mutex> lock(g_factoryLock);
    g_factory = std::move(factory);
}

}  // namespace tavimbo
