/*
 * Checks the note table, the nearest-note search, the cents arithmetic and the conversion of
 * doubles to 32-bit integers. The expected values sit on the edges where rounding decides: exact
 * midpoints and their neighbouring doubles, fractions cut toward zero, and input outside the table
 * or the integer range.
 */
#include "model/PitchTable.h"
#include "model/Truncate.h"

#include <cmath>
#include <limits>
#include <gtest/gtest.h>

#include <string>

namespace tavimbo {
namespace {

TEST(PitchTable, AnchorsOfTheTable)
{
    const auto& t = PitchTable::instance();
    EXPECT_DOUBLE_EQ(t.at(69), 440.0);
    EXPECT_DOUBLE_EQ(t.at(57), 220.0);
    EXPECT_DOUBLE_EQ(t.at(93), 1760.0);
    EXPECT_EQ(nearest(220.0).index, kLowestNote);
    EXPECT_EQ(nearest(1760.0).index, kHighestNote);
    // Both ends count: 93 - 57 + 1 = 37.
    EXPECT_EQ(kNoteCount, 37);
}

struct NearestCase {
    const char* name;
    double f;
    int index;
};

class Nearest : public ::testing::TestWithParam<NearestCase> {};

// The frequency returned is the table's own for that index, not the one passed in.
TEST_P(Nearest, FindsTheIndexByArithmeticMidpoints)
{
    const NearestNote n = nearest(GetParam().f);
    EXPECT_EQ(n.index, GetParam().index);
    EXPECT_DOUBLE_EQ(n.tableFrequency, PitchTable::instance().at(GetParam().index));
}

// The arithmetic mean of 440 and 466.16 is 453.08 Hz; halfway in pitch would be about 452.89. The
// boundary cases need exactly this double, since nextafter moves it by the smallest possible step
// to either side.
const double kMid69to70 = (440.0 + 440.0 * 1.0594630943592953) / 2.0;

INSTANTIATE_TEST_SUITE_P(Cases, Nearest, ::testing::Values(
    NearestCase{"Zero", 0.0, 0},                 // below the first midpoint
    NearestCase{"Negative", -5.0, 0},
    NearestCase{"A440", 440.0, 69},
    NearestCase{"OnAMidpoint", kMid69to70, 69},         // exactly on a midpoint: the lower note
    NearestCase{"JustAboveAMidpoint", std::nextafter(kMid69to70, 1e9), 70},
    NearestCase{"JustBelowAMidpoint", std::nextafter(kMid69to70, 0.0), 69},
    NearestCase{"CSharp6", 1081.91, 85},
    NearestCase{"TopOfTheTable", 12543.853951415975, 127},  // top of the table
    NearestCase{"AboveEveryMidpoint", 1.0e9, 127}),
    [](const ::testing::TestParamInfo<NearestCase>& caseInfo) { return std::string(caseInfo.param.name); });

// Cents shift the table value by a factor of 2^(cents / 1200), so 100 cents on index 69 give index
// 70. An index outside 0 to 127 yields 0.0.
TEST(PitchTable, FrequencyOfWithCentsAndOutOfRange)
{
    EXPECT_DOUBLE_EQ(frequencyOf(69, 0), 440.0);
    EXPECT_NEAR(frequencyOf(69, 100), PitchTable::instance().at(70), 1e-9);
    EXPECT_NEAR(frequencyOf(70, -40), 466.1637615180899 * std::pow(2.0, -0.4 / 12.0), 1e-9);
    EXPECT_EQ(frequencyOf(128, 0), 0.0);
    EXPECT_EQ(frequencyOf(-1, 0), 0.0);
}

TEST(PitchTable, NoteNamesAndBlackKeys)
{
    const char* names[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    const bool black[12] = {false, true, false, true, false, false, true, false, true, false, true, false};
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(noteName(60 + i), names[i]);
        EXPECT_EQ(isBlackKey(60 + i), black[i]) << i;
    }
    EXPECT_EQ(noteName(85), "C#");
    EXPECT_EQ(noteName(57), "A");
}

// Both frequencies lose their fraction first: 445.7 counts as 445, which gives 19.56 cents where
// the unrounded value would give about 22.3.
TEST(PitchTable, CentsAreTakenBetweenWholeHertz)
{
    EXPECT_NEAR(centsBetween(445.7, 440.0), 19.56, 0.01);
    EXPECT_EQ(static_cast<int>(centsBetween(445.7, 440.0)), 19);
    EXPECT_EQ(static_cast<int>(centsBetween(440.9, 440.0)), 0);  // same whole hertz
    EXPECT_EQ(static_cast<int>(centsBetween(435.0, 440.0)), -19);  // truncated toward zero
}

}  // namespace
}  // namespace tavimbo

namespace tavimbo {
namespace {

// Positions and times can come from files: no conversion to an integer may
// depend on them being in range.
TEST(Truncation, IsDefinedForEveryDouble)
{
    // Values beyond the range are held at the nearest limit and NaN becomes 0. The lowest limit is
    // written as a subtraction because 2147483648 does not fit in an int.
    const double inf = std::numeric_limits<double>::infinity();
    struct { double v; std::int32_t expected; } cases[] = {
        {2.9, 2}, {-2.9, -2}, {0.0, 0}, {std::nan(""), 0},
        {1e12, 2147483647}, {inf, 2147483647}, {-1e12, -2147483647 - 1}, {-inf, -2147483647 - 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(truncToInt32(c.v), c.expected) << c.v;
}

}  // namespace
}  // namespace tavimbo
