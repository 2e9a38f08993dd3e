#pragma once

#include <array>
#include <string>

namespace tavimbo {

// A pitch index is an index into the equal-tempered table: 69 is 440 Hz.
// The MIDI note number of a pitch index is index - 12.
constexpr int kPitchCount = 128;

struct NearestNote {
    int index = 0;
    double tableFrequency = 0.0;
};

// One table for the whole program, built once before any window is shown.
class PitchTable {
public:
    static const PitchTable& instance();

    double at(int index) const { return table_[static_cast<std::size_t>(index)]; }

    // First index whose surrounding arithmetic midpoints hold f; a frequency
    // exactly on the midpoint between i and i + 1 maps to i.
    NearestNote nearest(double f) const;

    // t[i] * 2^(cents / 1200), or 0.0 for an index outside 0..127.
    double frequencyOf(int index, double cents) const;

private:
    PitchTable();
    std::array<double, kPitchCount> table_{};
};

inline NearestNote nearest(double f) { return PitchTable::instance().nearest(f); }
inline double frequencyOf(int index, double cents) { return PitchTable::instance().frequencyOf(index, cents); }

// "C", "C#", ... "B"; no octave number.
std::string noteName(int index);

// 1200 * log2(a / b) of the two frequencies truncated to whole hertz.
double centsBetween(double f, double tableFrequency);

bool isBlackKey(int index);

// The instrument's span of notes: nearest(220) .. nearest(1760).
constexpr int kLowestNote = 57;
constexpr int kHighestNote = 93;
constexpr int kNoteCount = kHighestNote - kLowestNote + 1;

}  // namespace tavimbo
