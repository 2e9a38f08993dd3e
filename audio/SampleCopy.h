#pragma once

#include <cstddef>
#include <cstdint>

namespace tavimbo {

// Copies bytes into or out of the ring of device buffers. The ring is read
// by the device's consumer thread while the render thread writes ahead of
// it, and after a hold-up the two may meet on the same samples; every ring
// sample is therefore moved as one relaxed atomic (a plain 16-bit move on
// the machine), so a meeting gives an old or a new sample, never a torn one.
void copyIntoRing(std::uint8_t* ring, const std::uint8_t* source, std::size_t bytes);
void copyOutOfRing(std::uint8_t* target, const std::uint8_t* ring, std::size_t bytes);

}  // namespace tavimbo
