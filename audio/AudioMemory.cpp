/*
 * Hands out zeroed blocks, with two counters that make chosen requests fail: while failures are
 * pending, a request first uses up the skips, then the failures.
 */
#include "audio/AudioMemory.h"

#include <atomic>
#include <cstdlib>

namespace tavimbo {

namespace {
std::atomic<int> g_skip{0};
std::atomic<int> g_failures{0};
}  // namespace

void* allocateZeroed(std::size_t bytes) noexcept
{
    if (g_failures.load(std::memory_order_relaxed) > 0) {
        if (g_skip.load(std::memory_order_relaxed) > 0)
            g_skip.fetch_sub(1, std::memory_order_relaxed);
        else {
            g_failures.fetch_sub(1, std::memory_order_relaxed);
            return nullptr;
        }
    }
    // Zero bytes are asked for as one, so that null means failure alone.
    return std::calloc(bytes == 0 ? 1 : bytes, 1);
}

void releaseZeroed(void* block) noexcept
{
    std::free(block);
}

void failAudioAllocations(int skip, int count) noexcept
{
    g_skip.store(skip, std::memory_order_relaxed);
    g_failures.store(count, std::memory_order_relaxed);
}

}  // namespace tavimbo
