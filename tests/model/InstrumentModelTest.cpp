/*
 * Checks the instrument model's pitch geometry, volume and expression arithmetic, hand limits and
 * vibrato. The fixture creates the slots and connects a log in place of real voices, so a test can
 * compare both the model's own values and what it handed on, in call order. Pitch takes two steps:
 * placing the hand stores a position, and applying its distance from the body turns that into a
 * frequency. The expected numbers rest on f = 220 + 1540 * ((L - d) / L)^2, where L is range times
 * fine tuning.
 */
#include "model/InstrumentModel.h"
#include "model/PitchTable.h"

#include <cmath>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavimbo {
namespace {

// Keeps what the model hands to the voices.
struct VoiceLog : VoiceControl {
    // Calls are appended in order, so a test can check the whole sequence or just the latest value
    // with back().
    std::vector<std::pair<int, double>> frequencies;
    std::vector<std::pair<int, double>> amplitudes;
    void setVoiceFrequency(InstrumentSlot slot, double hz) override { frequencies.emplace_back(slot, hz); }
    void setVoiceAmplitude(InstrumentSlot slot, double a) override { amplitudes.emplace_back(slot, a); }
};

class ModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (int s = 0; s < kMaxInstruments; ++s)
            m.createSlot(s, kDefaultRange);
        m.setVoiceControl(&voices);
    }

    // Setting the hand alone leaves the stored frequency as it was; applyDistance is what
    // recomputes it and passes it to the voice.
    double frequencyAt(double x, double y, InstrumentSlot slot = 0)
    {
        m.setPitchHand(slot, x, y);
        m.applyDistance(slot, m.distanceFromBody(slot));
        return m.frequency(slot);
    }

    InstrumentModel m;
    VoiceLog voices;
};

TEST_F(ModelTest, DefaultsOfANewSlot)
{
    EXPECT_EQ(m.pitchHandX(2), 66.0);
    EXPECT_EQ(m.pitchHandY(2), 100.0);
    EXPECT_EQ(m.volumeHandX(2), 16.0);
    EXPECT_EQ(m.volumeHandY(2), 10.0);
    EXPECT_EQ(m.range(2), 133);
    EXPECT_EQ(m.fineTuning(2), 2.0);
    EXPECT_EQ(m.pitchRange(2), 266.0);
    // 110 Hz lies below the 220 Hz minimum of the square law, so it is a starting value that no
    // hand distance produces.
    EXPECT_EQ(m.frequency(2), 110.0);
    EXPECT_EQ(m.volume(2), 1.0);
    EXPECT_EQ(m.expression(2), 1.0);
    EXPECT_EQ(m.lastNote(2), -1);
    EXPECT_TRUE(m.autoVibrato(2));
    EXPECT_EQ(m.micSlot(), -1);
    EXPECT_TRUE(m.snapEnabled());
    EXPECT_EQ(m.outputMode(), OutputMode::Sine);
}

struct DistanceCase {
    double x, y;
    double hz;
    // A negative index skips the note checks and leaves just the frequency compared.
    int index;
    const char* name;
};

class DistanceToFrequency : public ModelTest, public ::testing::WithParamInterface<DistanceCase> {};

// Distance 67 with L = 266 gives 220 + 1540 * (199 / 266)^2 = 1081.91 Hz. That is above 1077.6,
// the midpoint between C and C#, so the nearest index is 85.
TEST_P(DistanceToFrequency, FollowsTheSquareLaw)
{
    const auto& c = GetParam();
    const double f = frequencyAt(c.x, c.y);
    EXPECT_NEAR(f, c.hz, 0.005);
    const NearestNote n = nearest(f);
    if (c.index >= 0) {
        EXPECT_EQ(n.index, c.index);
        EXPECT_EQ(noteName(n.index), c.name);
    }
    // Stops here when nothing was logged, because back() on an empty vector is undefined.
    ASSERT_FALSE(voices.frequencies.empty());
    EXPECT_EQ(voices.frequencies.back(), std::make_pair(0, f));  // the voice follows
}

INSTANTIATE_TEST_SUITE_P(Cases, DistanceToFrequency, ::testing::Values(
    DistanceCase{66, 100, 1760.0, 93, "A"},         // the body centre
    DistanceCase{133, 100, 1081.91, 85, "C#"},      // distance 67
    DistanceCase{66 + 266, 100, 220.0, 57, "A"},    // distance L
    DistanceCase{66 + 300, 100, 245.16, -1, ""},    // beyond L the pitch rises again
    DistanceCase{66, 100 + 532, 1760.0, 93, "A"}),  // 2L
    [](const ::testing::TestParamInfo<DistanceCase>& caseInfo) {
        // The cases are named by position, such as At332x100, because the note name "A" occurs in
        // several of them and test names must be unique.
        return "At" + std::to_string(static_cast<int>(caseInfo.param.x)) + "x" +
               std::to_string(static_cast<int>(caseInfo.param.y));
    });

// The inverse of the square law, cut to a whole number: 440 Hz gives 266 * (1 - sqrt(220 / 1540))
// = 165.46, so 165, and 880 Hz gives 91.86, so 91. The hand's x adds the body centre at 66, hence
// 231 and 157.
TEST_F(ModelTest, DistanceForFrequencyAnchorsAndTheLowClamp)
{
    EXPECT_EQ(m.distanceForFrequency(0, 220.0), 266);
    EXPECT_EQ(m.distanceForFrequency(0, frequencyOf(69, 0)), 165);
    EXPECT_EQ(m.distanceForFrequency(0, frequencyOf(81, 0)), 91);
    EXPECT_EQ(m.distanceForFrequency(0, 1760.0), 0);
    // Below 220 Hz the hand lands on the outer edge of the range.
    EXPECT_EQ(m.distanceForFrequency(0, 110.0), 266);
    EXPECT_EQ(m.distanceForFrequency(0, 0.0), 266);
    EXPECT_EQ(m.handXForNote(0, 45, 0), 332);
    EXPECT_EQ(m.handXForNote(0, 69, 0), 231);
    EXPECT_EQ(m.handXForNote(0, 81, 0), 157);
    EXPECT_EQ(m.handXForNote(0, 57, 0), 332);
}

TEST_F(ModelTest, SnappedPositionsSoundSlightlyOffTheirNote)
{
    EXPECT_NEAR(frequencyAt(231, 100), 442.02, 0.005);
    EXPECT_EQ(static_cast<int>(centsBetween(m.frequency(0), 440.0)), 7);
    EXPECT_NEAR(frequencyAt(157, 100), 886.55, 0.005);
    EXPECT_EQ(static_cast<int>(centsBetween(m.frequency(0), 880.0)), 11);
}

TEST_F(ModelTest, MuteRectangleBordersAreInside)
{
    struct { double x, y; bool muted; } cases[] = {
        {30, 20, true}, {100, 180, true}, {66, 100, true},
        {29.99, 100, false}, {100.01, 100, false}, {66, 19.99, false}, {66, 180.01, false},
    };
    for (const auto& c : cases) {
        m.setPitchHand(0, c.x, c.y);
        EXPECT_EQ(m.isMuted(0), c.muted) << c.x << "," << c.y;
    }
}

// Changing the range or fine tuning recomputes the frequency from the hand's present position
// without a separate applyDistance call.
TEST_F(ModelTest, TuningAndFineTuningMoveTheSoundingPitchAtOnce)
{
    m.setPitchHand(1, 231, 100);
    m.setRange(1, 266);  // L = 532: distance 165 is now much higher
    EXPECT_NEAR(m.frequency(1), 220.0 + 1540.0 * std::pow((532.0 - 165.0) / 532.0, 2), 1e-9);
    EXPECT_EQ(voices.frequencies.back().first, 1);

    m.setRange(1, 66);
    m.setFineTuning(1, 100);  // L = 6.6: almost every position lies beyond it
    EXPECT_NEAR(m.pitchRange(1), 6.6, 1e-12);
    // The hand lies 24 lengths past L, and squaring removes the sign: 220 + 1540 * 576 = 887260
    // Hz. The model puts no upper limit on the pitch.
    EXPECT_NEAR(m.frequency(1), 220.0 + 1540.0 * std::pow((6.6 - 165.0) / 6.6, 2), 1e-6);
}

TEST_F(ModelTest, VolumeAndExpressionGiveTheVoiceTheirProductOutsideTheBody)
{
    m.setPitchHand(0, 231, 100);
    m.setVolume(0, 50);
    m.setExpression(0, 0.5);
    EXPECT_EQ(m.volume(0), 0.5);
    m.setPitchHand(0, 100, 20);  // a corner of the mute rectangle
    m.setVolume(0, 80);
    m.setExpression(0, 1.0);
    // Four setter calls give four entries. Moving the pitch hand into the body adds none by
    // itself; the two setters after it report 0.0 although the product would be 0.8.
    EXPECT_EQ(voices.amplitudes, (std::vector<std::pair<int, double>>{{0, 0.5}, {0, 0.25}, {0, 0.0}, {0, 0.0}}));
    EXPECT_EQ(m.amplitude(0), 0.0);
    m.setPitchHand(0, 101, 20);
    EXPECT_EQ(m.amplitude(0), 0.8);
}

// Up means a smaller y. A step is 2 and is held within 10 to 100, so from 11 it goes to 10 and not
// 9.
TEST_F(ModelTest, VolumeHandStepsStopAtTheLimits)
{
    struct { double from; bool up; double to; } cases[] = {
        {11, true, 10}, {10, true, 10}, {12, true, 10}, {50, true, 48},
        {99, false, 100}, {100, false, 100}, {50, false, 52},
    };
    for (const auto& c : cases) {
        m.setVolumeHandY(0, c.from);
        m.stepVolumeHand(0, c.up);
        EXPECT_EQ(m.volumeHandY(0), c.to) << c.from << (c.up ? " up" : " down");
    }
}

// Expression is (100 - y) / 90: y 10 is loudest, y 100 silent, and y 55 gives 45 / 90 = 0.5.
TEST_F(ModelTest, ExpressionFromTheVolumeHand)
{
    m.setVolumeHandY(0, 10);
    EXPECT_DOUBLE_EQ(m.expressionFromVolumeHand(0), 1.0);
    m.setVolumeHandY(0, 100);
    EXPECT_DOUBLE_EQ(m.expressionFromVolumeHand(0), 0.0);
    m.setVolumeHandY(0, 55);
    EXPECT_DOUBLE_EQ(m.expressionFromVolumeHand(0), 0.5);
}

TEST_F(ModelTest, ResetHandsByBodyStyle)
{
    m.setPitchHand(0, 200, 30);
    m.setVolumeHandY(0, 40);
    m.resetHands(0, false);
    EXPECT_EQ(m.pitchHandX(0), 66.0);
    EXPECT_EQ(m.pitchHandY(0), 100.0);
    EXPECT_EQ(m.volumeHandY(0), 100.0);
    m.resetHands(0, true);
    EXPECT_EQ(m.volumeHandY(0), 10.0);
}

// The argument limits the tick to the first two slots: the later ones have vibrato on by default
// and still stay quiet. The phase advances by 0.3 a tick, and the swing is at most a quarter of a
// semitone.
TEST_F(ModelTest, VibratoTickWobblesOnlySlotsWithVibratoOn)
{
    m.setPitchHand(0, 231, 100);
    m.applyDistance(0, m.distanceFromBody(0));
    m.setAutoVibrato(1, false);
    // Placing the hand already logged a frequency, which would spoil the count of two below.
    voices.frequencies.clear();

    m.vibratoTick(2);  // phase 0: sin 0 = 0
    m.vibratoTick(2);  // phase 0.3
    ASSERT_EQ(voices.frequencies.size(), 2u);
    for (const auto& [slot, hz] : voices.frequencies)
        EXPECT_EQ(slot, 0);
    const double f = m.frequency(0);
    EXPECT_DOUBLE_EQ(voices.frequencies[0].second, f);
    EXPECT_DOUBLE_EQ(voices.frequencies[1].second, f + std::sin(0.3) * f * (std::pow(2.0, 1.0 / 48) - 1));
    EXPECT_DOUBLE_EQ(m.vibratoPhase(), 0.6);
    EXPECT_EQ(m.frequency(0), f);  // the model's frequency is untouched
}

// Writes to slots -1 and 16 must be ignored; the slots at both ends of the table are read back to
// show they kept their x.
TEST_F(ModelTest, SlotsOutsideTheTablesAreHarmless)
{
    m.setPitchHand(16, 1, 1);
    m.setPitchHand(-1, 1, 1);
    EXPECT_EQ(m.pitchHandX(0), 66.0);
    EXPECT_EQ(m.pitchHandX(15), 66.0);
}

}  // namespace
}  // namespace tavimbo
