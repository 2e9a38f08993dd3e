#include "audio/WaveBackend.h"

#include "audio/PortAudioWaveOutBackend.h"

#include <mutex>

namespace tavimbo {

namespace {
std::mutex g_factoryLock;
WaveOutBackendFactory g_factory;
}  // namespace

std::unique_ptr<WaveOutBackend> makeWaveOutBackend()
{
    WaveOutBackendFactory factory;
    {
        std::lock_guard<std::mutex> lock(g_factoryLock);
        factory = g_factory;
    }
    if (factory) {
        if (std::unique_ptr<WaveOutBackend> backend = factory())
            return backend;
    }
    return makePortAudioWaveOutBackend();
}

void installWaveOutBackendFactory(WaveOutBackendFactory factory)
{
    std::lock_guard<std::mutex> lock(g_factoryLock);
    g_factory = std::move(factory);
}

}  // namespace tavimbo
