/*
 * Counts milliseconds from its own first call, which returns about 0, since the start is a
 * function-local static.
 */
#include "ProcessClock.h"

#include <chrono>

namespace tavimbo {

std::int32_t processClockMs()
{
    static const auto start = std::chrono::steady_clock::now();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    return static_cast<std::int32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

}  // namespace tavimbo
