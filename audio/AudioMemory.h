#pragma once

#include <cstddef>

namespace tavimbo {

// Every block the audio objects allocate at construction comes from here:
// zero-filled, or null when the memory is not there.
void* allocateZeroed(std::size_t bytes) noexcept;
void releaseZeroed(void* block) noexcept;

// For tests of the out-of-memory paths: after `skip` more successful
// allocations, the next `count` ones fail.
void failAudioAllocations(int skip, int count = 1) noexcept;

}  // namespace tavimbo
