#pragma once

// The fundamental of a recorded 16-bit mono sound at 44100 Hz, for tests
// that check the pitch of what was played.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavimbo::test {

// The fundamental of x[0 .. window + lag range) in Hz by the cumulative
// mean normalised difference of x with itself delayed (an autocorrelation
// measure that, unlike a spectral peak, a strong formant does not pull onto
// a harmonic): the first lag whose difference dips under 0.15, refined by a
// parabola through its neighbours; the deepest lag when none does.
inline double fundamental(const std::int16_t* x, std::size_t window, double lowHz, double highHz)
{
    constexpr double kSampleRate = 44100.0;
    const auto shortest = static_cast<std::size_t>(kSampleRate / highHz);
    const auto longest = static_cast<std::size_t>(kSampleRate / lowHz) + 1;
    std::vector<double> d(longest + 2, 0.0);
    for (std::size_t lag = 1; lag <= longest + 1; ++lag) {
        double sum = 0.0;
        for (std::size_t j = 0; j < window; ++j) {
            const double diff = static_cast<double>(x[j]) - x[j + lag];
            sum += diff * diff;
        }
        d[lag] = sum;
    }
    std::vector<double> normalised(longest + 2, 1.0);
    double running = 0.0;
    for (std::size_t lag = 1; lag <= longest + 1; ++lag) {
        running += d[lag];
        normalised[lag] = running > 0.0 ? d[lag] * static_cast<double>(lag) / running : 1.0;
    }
    std::size_t chosen = 0;
    for (std::size_t lag = shortest; lag <= longest && chosen == 0; ++lag) {
        if (normalised[lag] < 0.15) {
            while (lag + 1 <= longest && normalised[lag + 1] < normalised[lag])
                ++lag;
            chosen = lag;
        }
    }
    if (chosen == 0)
        chosen = static_cast<std::size_t>(
            std::min_element(normalised.begin() + static_cast<std::ptrdiff_t>(shortest),
                             normalised.begin() + static_cast<std::ptrdiff_t>(longest) + 1) -
            normalised.begin());
    const double a = normalised[chosen - 1];
    const double b = normalised[chosen];
    const double c = normalised[chosen + 1];
    const double bend = a - 2.0 * b + c;
    const double shift = bend > 0.0 ? 0.5 * (a - c) / bend : 0.0;
    return kSampleRate / (static_cast<double>(chosen) + shift);
}

// The frequency of s[from, to) in Hz from its rising zero crossings,
// interpolated between samples; 0 with fewer than two crossings.
inline double crossingFrequency(const std::vector<std::int16_t>& s, std::size_t from, std::size_t to)
{
    constexpr double kSampleRate = 44100.0;
    double first = -1.0;
    double last = -1.0;
    int crossings = 0;
    for (std::size_t i = from + 1; i < to; ++i) {
        if (s[i - 1] < 0 && s[i] >= 0) {
            const double t = static_cast<double>(i - 1) + (-s[i - 1]) / static_cast<double>(s[i] - s[i - 1]);
            if (first < 0.0)
                first = t;
            last = t;
            ++crossings;
        }
    }
    return crossings < 2 ? 0.0 : (crossings - 1) / (last - first) * kSampleRate;
}

}  // namespace tavimbo::test
