#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace tavimbo {

// Truncation toward zero as a conversion to int32 does it, but defined for
// every double: values beyond the int32 range stop at its ends and NaN gives
// 0. Hand positions and times can come from files, so nothing that turns
// them into integers may rely on them being in range.
inline std::int32_t truncToInt32(double v)
{
    if (std::isnan(v))
        return 0;
    if (v >= 2147483647.0)
        return std::numeric_limits<std::int32_t>::max();
    if (v <= -2147483648.0)
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

}  // namespace tavimbo
