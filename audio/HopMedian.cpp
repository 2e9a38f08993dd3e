/*
 * Smooths a track of notes over three hops: push shifts the history, gathers the voiced notes
 * newest first, and remembers its answer to settle the next choice between two.
 */
#include "audio/HopMedian.h"

#include <algorithm>
#include <cmath>

namespace tavimbo {

void HopMedian::reset()
{
    recent_[0] = recent_[1] = recent_[2] = -1.0;
    reported_ = -1.0;
}

double HopMedian::push(double note)
{
    recent_[2] = recent_[1];
    recent_[1] = recent_[0];
    recent_[0] = note > 0.0 ? note : -1.0;
    double voiced[3];
    int count = 0;
    for (double n : recent_)
        if (n > 0.0)
            voiced[count++] = n;
    double out = -1.0;
    if (count == 3) {
        // Median of three: 60, 72, 61 gives max(60, min(72, 61)) = 61.
        out = std::max(std::min(voiced[0], voiced[1]), std::min(std::max(voiced[0], voiced[1]), voiced[2]));
    } else if (count == 2) {
        out = voiced[0];
        if (reported_ > 0.0 && std::abs(voiced[1] - reported_) < std::abs(voiced[0] - reported_))
            out = voiced[1];
    }
    reported_ = out;
    return out;
}

}  // namespace tavimbo
