#pragma once

#include <cstdint>

namespace tavimbo {

// Milliseconds of the steady clock since the program started.
std::int32_t processClockMs();

}  // namespace tavimbo
