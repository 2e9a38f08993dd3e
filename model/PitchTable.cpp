/*
 * Builds the frequency table on first use and answers from it which note lies nearest a frequency
 * and what a note sounds at, with helpers for names, cents and black keys.
 */
#include "PitchTable.h"

#include "Truncate.h"

#include <cmath>
#include <cstdint>

namespace tavimbo {

PitchTable::PitchTable()
{
    for (int i = 0; i < kPitchCount; ++i)
        table_[static_cast<std::size_t>(i)] = 440.0 * std::pow(2.0, (i - 69) / 12.0);
}

const PitchTable& PitchTable::instance()
{
    static const PitchTable table;
    return table;
}

NearestNote PitchTable::nearest(double f) const
{
    auto midpoint = [this](int i) { return (at(i) + at(i + 1)) / 2.0; };
    // Stays 127 for a frequency above the last midpoint, and for NaN, which fails every comparison
    // below.
    int index = 127;
    if (f < midpoint(0)) {
        index = 0;
    } else {
        for (int i = 1; i < 127; ++i) {
            if (midpoint(i - 1) <= f && f <= midpoint(i)) {
                index = i;
                break;
            }
        }
    }
    return {index, at(index)};
}

double PitchTable::frequencyOf(int index, double cents) const
{
    if (index < 0 || index >= kPitchCount)
        return 0.0;
    return at(index) * std::pow(2.0, (cents * 0.01) / 12.0);
}

std::string noteName(int index)
{
    static const char* const names[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    int k = index % 12;
    if (k < 0)
        k += 12;
    return names[k];
}

double centsBetween(double f, double tableFrequency)
{
    // Both sides lose their fraction first, so 261.9 Hz against 261.63 Hz compares 261 with 261
    // and gives 0 cents.
    const std::int32_t a = truncToInt32(f);
    const std::int32_t b = truncToInt32(tableFrequency);
    return 1200.0 * std::log2(static_cast<double>(a) / static_cast<double>(b));
}

bool isBlackKey(int index)
{
    // The second modulo folds negative indices into 0..11: -11 becomes 1, a black key.
    switch (((index % 12) + 12) % 12) {
    case 1: case 3: case 6: case 8: case 10:
        return true;
    default:
        return false;
    }
}

}  // namespace tavimbo
