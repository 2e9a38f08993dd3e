/*
 * Drives the play engine through hand moves, start and stop, recording and replay, and checks the
 * results in the model, the window, the voices and the MIDI output. All of these are fakes that
 * record what reaches them, and the clock is a plain number the tests advance, so no test waits
 * for real time. A hand move goes into the model first; the engine then updates pitch, display,
 * sound and, in record mode, the buffer. Replay runs the other way, from buffer entries back to
 * the hands. The parameterised suites check exact message sequences, and the last test runs the
 * replay on a stepped scheduler.
 */
#include "model/PitchTable.h"
#include "model/PlayEngine.h"
#include "model/ReplayTimers.h"
#include "model/SteppedScheduler.h"
#include "tests/support/CaseName.h"
#include "tests/support/FakeVoices.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>
#include <vector>

namespace tavimbo {
namespace {

// An instrument window reduced to what the engine reads and writes.
class FakeWindow : public InstrumentWindowPort {
public:
    bool mic = false, recordMode = true, started = false, standardBody = true;
    bool modeControlsEnabled = true, micEnabled = true;
    std::string note = "-";
    // -999 is a value the tests never expect from the engine, so finding it unchanged proves that
    // nothing was shown.
    int cents = -999, volume = -999, redraws = 0, repaints = 0;
    RecordBuffer buffer;

    bool isMicInputTicked() const override { return mic; }
    bool isRecordMode() const override { return recordMode; }
    bool isStarted() const override { return started; }
    bool isStandardBody() const override { return standardBody; }
    void showNote(const std::string& n, int c) override { note = n; cents = c; }
    void showVolume(int v) override { volume = v; }
    void redrawCanvas() override { ++redraws; }
    void repaintWindow() override { ++repaints; }
    void setStarted(bool on) override { started = on; }
    void setModeControlsEnabled(bool on) override { modeControlsEnabled = on; }
    void setMicInputEnabled(bool on) override { micEnabled = on; }
    // Also clears and disables the mic box, so a test can tell a stop after recording from a stop
    // in play mode, which enables it.
    void switchToPlayMode() override { recordMode = false; mic = false; micEnabled = false; }
    RecordBuffer& recordBuffer() override { return buffer; }
};

class Midi : public MidiOutput {
public:
    // Status byte, then the two data bytes. The high digit of the status is the message (9 note
    // on, 8 note off, B controller) and the low digit the channel.
    std::vector<std::tuple<int, int, int>> sent;
    void sendMidi(int s, int a, int b) override { sent.emplace_back(s, a, b); }
};

class PlayEngineTest : public ::testing::Test {
protected:
    // Only slot 0 gets a window; slot 1 exists in the model alone. The minimum period of 1 ms lets
    // tests record entries one clock step apart.
    void SetUp() override
    {
        m.createSlot(0, kDefaultRange);
        m.createSlot(1, kDefaultRange);
        m.setVoiceControl(&voices);
        m.setMinimumTimerPeriod(1);
        engine.attachWindow(0, &w);
        engine.setMidiOutput(&midi);
        // The clock is read through the fixture on each call, so a later change to the member
        // takes effect at once.
        engine.setClock([this] { return clock; });
    }
    // The position must be stored before playUpdate, which works from the hand's place in the
    // model.
    void handAt(double x, double y, InstrumentSlot s = 0) { m.setPitchHand(s, x, y); engine.playUpdate(s); }

    // Declared ahead of the engine because the engine's initializer takes it, and members are
    // built in declaration order.
    InstrumentModel m;
    PlayEngine engine{m};
    FakeWindow w;
    test::FakeVoices voices;
    Midi midi;
    std::int32_t clock = 1000;
};

TEST_F(PlayEngineTest, UpdateShowsNoteAndCentsAndSounds)
{
    handAt(231, 100);
    EXPECT_NEAR(m.frequency(0), 442.02, 0.01);
    EXPECT_EQ(w.note, "A");
    EXPECT_EQ(w.cents, 7);
    EXPECT_DOUBLE_EQ(voices.amplitude[0], 1.0);
    EXPECT_NEAR(voices.frequency[0], 442.02, 0.01);
    EXPECT_TRUE(midi.sent.empty());  // the built-in synthesizer takes no MIDI
}

// In the body just the amplitude drops to 0. Frequency, note and cents stay at their last values,
// so the display does not jump to the pitch of the body's centre.
TEST_F(PlayEngineTest, MutedHandSilencesAndKeepsEverythingElse)
{
    handAt(231, 100);
    const double f = m.frequency(0);
    for (auto [x, y] : {std::pair{66.0, 100.0}, {30.0, 20.0}, {100.0, 180.0}}) {  // the borders belong to it
        handAt(x, y);
        EXPECT_DOUBLE_EQ(voices.amplitude[0], 0.0);
        EXPECT_DOUBLE_EQ(m.frequency(0), f);
        EXPECT_EQ(w.note, "A");
        EXPECT_EQ(w.cents, 7);
    }
    handAt(101, 100);  // just outside: the sound is back
    EXPECT_DOUBLE_EQ(voices.amplitude[0], 1.0);
}

// With the mic box ticked the update returns no pitch from the hand: the frequency stays at its
// default and no note is shown.
TEST_F(PlayEngineTest, MicInputTickedMovesNothingButTheHand)
{
    w.mic = true;
    handAt(231, 100);
    EXPECT_DOUBLE_EQ(m.frequency(0), kDefaultFrequency);
    EXPECT_EQ(w.note, "-");
}

// The pitch is computed from the whole-number position and not from the requested note, hence
// 442.02 Hz for index 69. Index 57 is exact because its distance is the full length 266, where the
// square term is 0.
TEST_F(PlayEngineTest, PlaceHandOnNoteLandsOnTheNoteLine)
{
    struct Case { int index; int x; double hz; const char* name; int cents; };
    for (const Case c : {Case{69, 231, 442.02, "A", 7}, Case{81, 157, 886.55, "A", 11}, Case{57, 332, 220.0, "A", 0}}) {
        engine.placeHandOnNote(0, c.index, 0.0);
        EXPECT_DOUBLE_EQ(m.pitchHandX(0), c.x) << c.index;
        EXPECT_DOUBLE_EQ(m.pitchHandY(0), 100.0);
        EXPECT_NEAR(m.frequency(0), c.hz, 0.01);
        EXPECT_EQ(w.note, c.name);
        EXPECT_EQ(w.cents, c.cents);
    }
    // Each jump reaches the screen, not only the canvas.
    EXPECT_EQ(w.redraws, 3);
    EXPECT_EQ(w.repaints, 3);
}

// At x 229 the distance is 163, which sounds 450.9 Hz. That is still below the 453.08 Hz midpoint
// to the next note, so snapping moves the hand out to the A line at 231.
TEST_F(PlayEngineTest, SnapFollowsTheFlag)
{
    handAt(229, 100);  // 450.9 Hz, nearest A
    m.setSnapEnabled(false);
    engine.snapToNote(0);
    EXPECT_DOUBLE_EQ(m.pitchHandX(0), 229);
    m.setSnapEnabled(true);
    engine.snapToNote(0);
    EXPECT_DOUBLE_EQ(m.pitchHandX(0), 231);
    EXPECT_DOUBLE_EQ(m.pitchHandY(0), 100);
}

// Steps go from the note nearest to the current frequency and are held within 57 to 93. From 57
// one step up aims at 233.08 Hz: distance 241, x 307, which sounds about 233.6 Hz and is again
// nearest to 58.
TEST_F(PlayEngineTest, SemitoneStepsStopAtBothEnds)
{
    // Sets the frequency directly, without a hand move, so the step starts from the top note.
    m.applyDistance(0, 0);  // 1760 Hz, index 93
    engine.semitoneStep(0, true);
    EXPECT_DOUBLE_EQ(m.pitchHandX(0), m.handXForNote(0, 93, 0));
    engine.placeHandOnNote(0, 57, 0);
    engine.semitoneStep(0, false);
    EXPECT_DOUBLE_EQ(m.pitchHandX(0), 332);
    engine.semitoneStep(0, true);  // towards the body
    EXPECT_DOUBLE_EQ(m.pitchHandX(0), m.handXForNote(0, 58, 0));
    EXPECT_EQ(nearest(m.frequency(0)).index, 58);
}

// A bend is a quarter of a semitone and is taken from the model's frequency. The second bend
// therefore lands below f and does not merely cancel the first.
TEST_F(PlayEngineTest, BendMovesOnlyTheVoice)
{
    handAt(231, 100);
    const double f = m.frequency(0);
    engine.bend(0, true);
    EXPECT_NEAR(voices.frequency[0], f * std::pow(2.0, 1.0 / 48), 1e-9);
    engine.bend(0, false);
    EXPECT_NEAR(voices.frequency[0], f * std::pow(2.0, -1.0 / 48), 1e-9);
    EXPECT_DOUBLE_EQ(m.frequency(0), f);
}

TEST_F(PlayEngineTest, VolumeStepChangesTheSoundOnlyWithTheCatEaredBody)
{
    m.resetHands(0, false);  // volume hand at 100: silent
    engine.volumeStep(0, true);
    EXPECT_DOUBLE_EQ(m.volumeHandY(0), 98);
    EXPECT_DOUBLE_EQ(m.expression(0), 1.0);  // standard body: the hand moves, the sound stays
    EXPECT_EQ(w.volume, -999);
    w.standardBody = false;
    // The second step brings the hand to y 96, so the expression is 4 / 90 and the display shows 4
    // / 90 * 127 = 5.64, cut to 5. The first step repainted the window as well, hence two
    // repaints.
    engine.volumeStep(0, true);
    EXPECT_NEAR(m.expression(0), 4.0 / 90, 1e-12);
    EXPECT_EQ(w.volume, 5);
    EXPECT_EQ(w.repaints, 2);
}

// Starting in record mode drops the old entries but still measures from the last entry time: the
// clock's 1000 less 990 gives a dt of 10. The new entry stores both resting hands, so a replay
// begins from the same pose.
TEST_F(PlayEngineTest, StartInRecordModeRestsTheHandsAndRecordsTheVolume)
{
    w.standardBody = false;
    w.buffer.setCount(5);
    w.buffer.setLastEntryTime(990);
    engine.startInstrument(0);
    EXPECT_TRUE(w.started);
    EXPECT_FALSE(w.modeControlsEnabled);
    EXPECT_FALSE(w.micEnabled);
    EXPECT_DOUBLE_EQ(m.volumeHandY(0), 100);  // cat-eared body rests silent
    EXPECT_EQ(w.volume, 0);
    EXPECT_DOUBLE_EQ(m.expression(0), 1.0);   // the stored expression is not changed here
    ASSERT_EQ(w.buffer.count(), 1);
    EXPECT_EQ(w.buffer[0].dt, 10);
    EXPECT_DOUBLE_EQ(w.buffer[0].volumeY, 100);
    EXPECT_DOUBLE_EQ(w.buffer[0].x, 66);

    engine.stopInstrument(0);
    EXPECT_FALSE(w.started);
    EXPECT_FALSE(w.recordMode);  // ready to replay what was recorded
    EXPECT_FALSE(w.micEnabled);
    EXPECT_TRUE(w.modeControlsEnabled);
}

// In play mode a start must not clear the buffer, since it holds the recording about to be
// replayed.
TEST_F(PlayEngineTest, StopInPlayModeEnablesTheMicBox)
{
    w.recordMode = false;
    w.buffer.setCount(3);
    engine.startInstrument(0);
    EXPECT_EQ(w.buffer.count(), 3);  // replay keeps the recording
    engine.stopInstrument(0);
    EXPECT_TRUE(w.micEnabled);
}

// Takes the conditions for a hand entry in turn. The entries before a failing condition stay as
// they are, and the sound follows the hand whether or not it is recorded.
TEST_F(PlayEngineTest, HandEntriesNeedRecordModeStartRoomAndTheMinimumPeriod)
{
    engine.startInstrument(0);
    const int afterStart = w.buffer.count();
    handAt(231, 100);
    EXPECT_EQ(w.buffer.count(), afterStart);  // same millisecond as the last entry
    clock += 1;
    handAt(240, 100);
    ASSERT_EQ(w.buffer.count(), afterStart + 1);
    EXPECT_EQ(w.buffer[afterStart].dt, 1);
    EXPECT_DOUBLE_EQ(w.buffer[afterStart].x, 240);
    // -1 marks an entry without a volume position; replay then leaves the volume hand alone.
    EXPECT_DOUBLE_EQ(w.buffer[afterStart].volumeY, -1.0);
    clock += 5;
    handAt(66, 100);  // muted: no entry for the silence
    EXPECT_EQ(w.buffer.count(), afterStart + 1);

    // Claims a full buffer without writing its entries, to reach the capacity check directly.
    w.buffer.setCount(RecordBuffer::kCapacity);
    clock += 5;
    handAt(250, 100);
    EXPECT_EQ(w.buffer.count(), RecordBuffer::kCapacity);
    EXPECT_NEAR(voices.frequency[0], m.frequency(0), 1e-9);  // the sound still follows

    w.buffer.setCount(2);
    w.recordMode = false;
    clock += 5;
    handAt(260, 100);
    EXPECT_EQ(w.buffer.count(), 2);
}

TEST_F(PlayEngineTest, VolumeStepsAreRecordedOnlyWithTheCatEaredBody)
{
    w.standardBody = false;
    engine.startInstrument(0);
    ASSERT_EQ(w.buffer.count(), 1);
    clock += 3;
    // Goes to the model and not through handAt, so the move adds no entry of its own and the next
    // one comes from the volume step.
    m.setPitchHand(0, 240, 90);
    engine.volumeStep(0, true);
    ASSERT_EQ(w.buffer.count(), 2);
    // A volume entry also carries the pitch hand's place, because replay applies both from the
    // same entry.
    EXPECT_EQ(w.buffer[1].dt, 3);
    EXPECT_DOUBLE_EQ(w.buffer[1].volumeY, 98);
    EXPECT_DOUBLE_EQ(w.buffer[1].x, 240);
    EXPECT_DOUBLE_EQ(w.buffer[1].y, 90);
    engine.volumeStep(0, true);  // within the minimum period of the last entry
    EXPECT_EQ(w.buffer.count(), 2);
    w.standardBody = true;
    clock += 3;
    engine.volumeStep(0, true);
    EXPECT_EQ(w.buffer.count(), 2);
}

// Controller 11 is MIDI expression. The resting hand at y 100 sends 0, one step to y 98 sends 2 /
// 90 * 127 = 2.8, cut to 2, and the replayed y 10 sends 127.
TEST_F(PlayEngineTest, PluginPathSendsTheExpressionOfTheVolumeHand)
{
    m.setOutputMode(OutputMode::CatVoice);
    w.standardBody = false;
    engine.startInstrument(0);  // the cat-eared body rests silent
    engine.volumeStep(0, true);
    // Removes what the start and the step recorded, so the replay consists of the single entry
    // appended next.
    w.buffer.clear();
    w.buffer.append({231, 100, 5, 0, 10.0});
    engine.startReplay(0, 1.0);
    engine.replayTick(0, true);
    std::vector<int> expression;
    for (auto [status, controller, value] : midi.sent)
        if (status == 0xB0 && controller == 11)
            expression.push_back(value);
    EXPECT_EQ(expression, (std::vector<int>{0, 2, 127}));
}

// The plug-in's note number is the table index less 12, so index 69 goes out as 57. Volume is sent
// on each update, 0.5 * 127 cut to 63; notes are sent only on a change, with the old note's off
// before the new note's on.
TEST_F(PlayEngineTest, PluginPathSendsVolumeAndNotesInOrder)
{
    m.setOutputMode(OutputMode::CatVoice);
    m.setVolume(0, 50);
    handAt(231, 100);  // A, index 69, note 57
    handAt(232, 100);  // same note: volume only
    handAt(66, 100);   // muted
    handAt(157, 100);  // index 81
    using T = std::tuple<int, int, int>;
    EXPECT_EQ(midi.sent, (std::vector<T>{{0xB0, 7, 63}, {0x90, 57, 127}, {0xB0, 7, 63}, {0xB0, 7, 0},
                                         {0xB0, 7, 63}, {0x80, 57, 127}, {0x90, 69, 127}}));
    midi.sent.clear();
    engine.stopInstrument(0);
    EXPECT_EQ(midi.sent, (std::vector<T>{{0x80, 69, 127}}));
}

TEST_F(PlayEngineTest, BuiltInPathStopSendsNoNoteOff)
{
    engine.startInstrument(0);
    handAt(231, 100);
    engine.stopInstrument(0);
    EXPECT_TRUE(midi.sent.empty());
}

// The detector's pitch sits 12 below the table index: 57.6 becomes 69.6, which rounds to index 70
// at about -40 cents. An index of -1 stands for silence, whether from low level or from a pitch of
// 0.
TEST_F(PlayEngineTest, VoiceReports)
{
    const VoiceReport r = voiceReportFor(57.6, -20.0);
    EXPECT_EQ(r.pitchIndex, 70);
    EXPECT_EQ(r.cents, -39);  // 57.6 is stored a hair above 57.6, so the truncated cents are -39
    // 57.75 has an exact binary form, so truncation leaves a whole -25.
    EXPECT_EQ(voiceReportFor(57.75, -20.0).cents, -25);
    EXPECT_EQ(voiceReportFor(57.6, -50.0).pitchIndex, -1);  // -50 dB counts as silence
    EXPECT_EQ(voiceReportFor(0.0, -10.0).pitchIndex, -1);

    w.mic = true;
    engine.voiceReport(0, 70, -40);
    EXPECT_DOUBLE_EQ(m.pitchHandX(0), m.handXForNote(0, 70, -40));
    EXPECT_EQ(w.note, "-");  // the voice moves the drawn hand only
    // Silence puts the pitch hand back at the body's centre and the volume hand at its silent end.
    engine.voiceReport(0, -1, 0);
    EXPECT_DOUBLE_EQ(m.pitchHandX(0), 66);
    EXPECT_DOUBLE_EQ(m.volumeHandY(0), 100);
}

}  // namespace
}  // namespace tavimbo

namespace tavimbo {
namespace {

class ReplayTest : public PlayEngineTest {
protected:
    // Replaces the buffer's contents, so one test can load several recordings in turn.
    void record(std::initializer_list<PerformanceRecord> entries)
    {
        w.buffer.clear();
        for (const PerformanceRecord& e : entries)
            w.buffer.append(e);
    }
};

// The delay is dt divided by speed and cut to whole milliseconds, 101 / 2 = 50, then raised to the
// minimum period if shorter: 8 / 2 = 4 becomes 5. A choice outside 0 to 2 falls back to normal
// speed.
TEST_F(ReplayTest, DelaysFollowTheSpeedButNeverUndercutTheMinimumPeriod)
{
    EXPECT_EQ(engine.replayDelay(101, 2.0), 50);
    EXPECT_EQ(engine.replayDelay(101, 0.5), 202);
    EXPECT_EQ(engine.replayDelay(101, 1.0), 101);
    EXPECT_EQ(engine.replayDelay(0, 1.0), 1);
    m.setMinimumTimerPeriod(5);
    EXPECT_EQ(engine.replayDelay(8, 2.0), 5);
    EXPECT_EQ(replaySpeedForChoice(0), 2.0);
    EXPECT_EQ(replaySpeedForChoice(1), 1.0);
    EXPECT_EQ(replaySpeedForChoice(2), 0.5);
    EXPECT_EQ(replaySpeedForChoice(-1), 1.0);
}

// Speed does not scale the first delay, so both speeds give 101. The minimum period still applies,
// turning 0 into 1, and an empty buffer returns -1, meaning there is no tick to arm.
TEST_F(ReplayTest, TheFirstDelayIsTheFirstEntrysOwn)
{
    record({{200, 100, 101, 0, -1}, {210, 100, 101, 0, -1}});
    for (double speed : {2.0, 0.5})
        EXPECT_EQ(engine.startReplay(0, speed), 101);
    record({{200, 100, 0, 0, -1}});
    EXPECT_EQ(engine.startReplay(0, 1.0), 1);
    w.buffer.clear();
    EXPECT_EQ(engine.startReplay(0, 1.0), -1);
}

// A tick applies the current entry and returns the delay before the next one: 101 / 2 = 50, then
// 40 / 2 = 20. After the last entry it returns -1, and a further tick changes nothing and leaves
// the position at 3.
TEST_F(ReplayTest, TicksApplyEntriesInOrderAndEndAtTheLast)
{
    record({{66, 100, 3, 0, 10.0}, {231, 100, 101, 0, -1}, {157, 100, 40, 0, 100.0}});
    // An expression that differs from both 1.0 and 0.0, so the values checked below must come from
    // the replayed entries.
    m.setExpression(0, 0.3);
    ASSERT_EQ(engine.startReplay(0, 2.0), 3);
    EXPECT_EQ(engine.replayTick(0, true), 50);  // the volume entry at y 10
    EXPECT_DOUBLE_EQ(m.volumeHandY(0), 10);
    EXPECT_DOUBLE_EQ(m.expression(0), 1.0);
    EXPECT_EQ(w.volume, 127);
    EXPECT_EQ(engine.replayTick(0, true), 20);
    EXPECT_DOUBLE_EQ(m.pitchHandX(0), 231);
    EXPECT_EQ(w.note, "A");
    EXPECT_EQ(engine.replayTick(0, true), -1);  // the last entry: replay ends
    EXPECT_DOUBLE_EQ(m.expression(0), 0.0);
    EXPECT_EQ(w.volume, 0);
    EXPECT_DOUBLE_EQ(m.pitchHandX(0), 157);
    EXPECT_EQ(engine.replayTick(0, true), -1);
    EXPECT_EQ(engine.replayPosition(0), 3);
}

// The second argument tells the tick whether the instrument is still running. With false, the
// entry already due is applied, but no further delay is returned.
TEST_F(ReplayTest, ATickAfterTheStopAppliesItsEntryAndArmsNothing)
{
    record({{231, 100, 5, 0, -1}, {157, 100, 5, 0, -1}});
    engine.startReplay(0, 1.0);
    EXPECT_EQ(engine.replayTick(0, false), -1);
    EXPECT_DOUBLE_EQ(m.pitchHandX(0), 231);
    engine.startReplay(0, 1.0);  // a new start replays from the first entry
    EXPECT_EQ(engine.replayPosition(0), 0);
}

// The clock moves by 10 before both ticks, so the minimum period cannot be what keeps the count at
// 2; play mode is.
TEST_F(ReplayTest, ReplayDoesNotRecordOverItself)
{
    record({{231, 100, 5, 0, -1}, {157, 100, 5, 0, -1}});
    w.recordMode = false;
    engine.startInstrument(0);
    engine.startReplay(0, 1.0);
    clock += 10;
    engine.replayTick(0, true);
    clock += 10;
    engine.replayTick(0, true);
    EXPECT_EQ(w.buffer.count(), 2);
}

}  // namespace
}  // namespace tavimbo

namespace tavimbo {
namespace {

// What the plug-in sound path hears of the play engine: sequences of play
// actions and the messages they send, in order.
using Sent = std::vector<std::tuple<int, int, int>>;

// Declared early because the case type names the fixture in its function pointer, while the
// fixture needs the case type as its parameter.
class PlayEngineSequenceTest;

struct SequenceCase {
    const char* name;
    OutputMode mode;
    // A plain function pointer, so the lambdas in the table cannot capture anything and reach the
    // fixture through the argument.
    void (*play)(PlayEngineSequenceTest& s);
    Sent expected;
};

// Gives public access to protected fixture members, which lambdas written outside the class could
// not otherwise use.
class PlayEngineSequenceTest : public PlayEngineTest, public ::testing::WithParamInterface<SequenceCase> {
public:
    // The fixture's parts, for the cases' play functions.
    void hand(double x, double y, InstrumentSlot s = 0) { handAt(x, y, s); }
    PlayEngine& playEngine() { return engine; }
    InstrumentModel& instruments() { return m; }
    FakeWindow& window() { return w; }
};

TEST_P(PlayEngineSequenceTest, SendsTheseMessages)
{
    m.setOutputMode(GetParam().mode);
    GetParam().play(*this);
    // Comparing the whole list catches extra, missing and reordered messages alike.
    EXPECT_EQ(midi.sent, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    PluginPath, PlayEngineSequenceTest,
    ::testing::Values(
        SequenceCase{"MutedUpdatesSendOnlyVolumeZero", OutputMode::CatVoice,
                     [](PlayEngineSequenceTest& s) {
                         s.hand(66, 100);
                         s.hand(40, 30);
                     },
                     {{0xB0, 7, 0}, {0xB0, 7, 0}}},
        SequenceCase{"LeavingTheMuteRectangleSendsVolumeAndTheNote", OutputMode::CatVoice,
                     [](PlayEngineSequenceTest& s) {
                         s.hand(231, 100);  // index 69
                         s.hand(66, 100);
                         // The note stays on in the plug-in while the hand is in the body,
                         // silenced by volume 0. Coming back to it therefore needs just the
                         // volume.
                         s.hand(231, 100);  // the same note: no new note on
                         s.hand(157, 100);  // index 81
                     },
                     {{0xB0, 7, 127}, {0x90, 57, 127}, {0xB0, 7, 0}, {0xB0, 7, 127}, {0xB0, 7, 127},
                      {0x80, 57, 127}, {0x90, 69, 127}}},
        SequenceCase{"TheSameNearestNoteSendsOnlyTheVolume", OutputMode::DoveVoice,
                     [](PlayEngineSequenceTest& s) {
                         s.hand(231, 100);
                         s.hand(232, 100);
                         s.hand(230, 101);
                     },
                     {{0xB0, 7, 127}, {0x90, 57, 127}, {0xB0, 7, 127}, {0xB0, 7, 127}}},
        SequenceCase{"HalfVolumeIs63", OutputMode::CatVoice,
                     [](PlayEngineSequenceTest& s) {
                         s.instruments().setVolume(0, 50.0);
                         s.hand(231, 100);
                     },
                     {{0xB0, 7, 63}, {0x90, 57, 127}}},
        SequenceCase{"Index93GoesOutAsNote81AndStopsWithItsNoteOff", OutputMode::CatVoice,
                     [](PlayEngineSequenceTest& s) {
                         // The widest range reaches the top note just outside the body.
                         s.instruments().setRange(0, 532);
                         // With the default length the closest unmuted point straight out, 35 from
                         // the centre, sounds about 1381 Hz. Index 93 needs more than 1710.6 Hz,
                         // its midpoint to index 92, so the length has to grow.
                         s.instruments().setFineTuning(0, 10000);
                         s.hand(101, 100);
                         s.playEngine().stopInstrument(0);
                     },
                     {{0xB0, 7, 127}, {0x90, 81, 127}, {0x80, 81, 127}}},
        SequenceCase{"AnotherSlotSendsOnItsOwnChannel", OutputMode::CatVoice,
                     [](PlayEngineSequenceTest& s) {
                         // Slot 1 has no window attached, yet its messages still go out, with the
                         // slot number as the channel digit.
                         s.hand(231, 100, 1);
                         s.hand(66, 100, 1);
                     },
                     {{0xB1, 7, 127}, {0x91, 57, 127}, {0xB1, 7, 0}}},
        SequenceCase{"ReplayedVolumeEntriesSendTheExpression", OutputMode::CatVoice,
                     [](PlayEngineSequenceTest& s) {
                         s.window().buffer.clear();
                         s.window().buffer.append({66, 100, 5, 0, 10.0});   // loudest, in the body
                         s.window().buffer.append({66, 100, 5, 0, 100.0});  // silent
                         s.playEngine().startReplay(0, 1.0);
                         // The expression goes out even in the body, while the volume controller
                         // keeps it silent. The plug-in thus has the right expression once the
                         // hand leaves.
                         s.playEngine().replayTick(0, true);
                         s.playEngine().replayTick(0, true);
                     },
                     {{0xB0, 11, 127}, {0xB0, 7, 0}, {0xB0, 11, 0}, {0xB0, 7, 0}}},
        SequenceCase{"StartingTheCatEaredBodySendsTheExpressionOfTheRestingHand", OutputMode::CatVoice,
                     [](PlayEngineSequenceTest& s) {
                         // Recording rests the volume hand at the silent end and
                         // the pitch hand in the body.
                         s.window().standardBody = false;
                         s.playEngine().startInstrument(0);
                         s.playEngine().volumeStep(0, true);
                     },
                     {{0xB0, 11, 0}, {0xB0, 7, 0}, {0xB0, 11, 2}}},
        SequenceCase{"TheClosingNoteOffFollowsTheLastNoteInEveryMode", OutputMode::CatVoice,
                     [](PlayEngineSequenceTest& s) {
                         s.hand(231, 100);
                         // The switch comes while note 57 is sounding. Its note off must still be
                         // sent, or the note would hang in the plug-in.
                         s.instruments().setOutputMode(OutputMode::Sine);
                         s.playEngine().stopInstrument(0);
                     },
                     {{0xB0, 7, 127}, {0x90, 57, 127}, {0x80, 57, 127}}},
        SequenceCase{"TheSinePathSendsNothingNotEvenAtItsStop", OutputMode::Sine,
                     [](PlayEngineSequenceTest& s) {
                         s.window().standardBody = false;
                         s.playEngine().startInstrument(0);
                         s.hand(231, 100);
                         s.hand(66, 100);
                         s.playEngine().volumeStep(0, true);
                         s.playEngine().placeHandOnNote(0, 93, 0.0);
                         // No note on was sent on this path, so there is no note to close.
                         s.playEngine().stopInstrument(0);
                     },
                     Sent{}}),
    test::CaseName());

}  // namespace
}  // namespace tavimbo

namespace tavimbo {
namespace {

// A volume hand a file places anywhere gives an expression of 0..1: the
// controller, the display and the voice all see the held value.
struct ExpressionCase {
    const char* name;
    // No case uses a negative position, as -1 marks an entry without a volume. 0.0 still counts as
    // a volume position.
    double volumeY;
    int value;  // controller 11 and the display
    // For y 40 this is 60 / 90, and times 127 it is 84.67, shown and sent as 84. Positions outside
    // 10 to 100 are held at 1 or 0.
    double expression;
};

class ReplayedExpressionTest : public PlayEngineTest, public ::testing::WithParamInterface<ExpressionCase> {};

TEST_P(ReplayedExpressionTest, StaysWithinZeroToOne)
{
    m.setOutputMode(OutputMode::CatVoice);
    w.standardBody = false;
    // Play mode matters for the later start: in record mode it would rest the hands and lose the
    // position taken from the entry.
    w.recordMode = false;
    w.buffer.clear();
    w.buffer.append({231, 100, 5, 0, GetParam().volumeY});
    engine.startReplay(0, 1.0);
    engine.replayTick(0, true);
    std::vector<int> sent;
    for (auto [status, controller, value] : midi.sent)
        if (status == 0xB0 && controller == 11)
            sent.push_back(value);
    EXPECT_EQ(sent, std::vector<int>{GetParam().value});
    EXPECT_EQ(w.volume, GetParam().value);
    EXPECT_DOUBLE_EQ(m.expression(0), GetParam().expression);
    // The volume is still 1.0 and the hand at x 231 is outside the body, so the amplitude equals
    // the expression.
    EXPECT_DOUBLE_EQ(voices.amplitude[0], GetParam().expression);

    // A start shows the expression of the hand where the file left it.
    midi.sent.clear();
    // Puts back the marker value, so a start that shows nothing cannot pass on the number left by
    // the replay.
    w.volume = -999;
    engine.startInstrument(0);
    EXPECT_EQ(w.volume, GetParam().value);
    ASSERT_FALSE(midi.sent.empty());
    EXPECT_EQ(midi.sent.front(), std::make_tuple(0xB0, 11, GetParam().value));
}

INSTANTIATE_TEST_SUITE_P(VolumeHands, ReplayedExpressionTest,
                         ::testing::Values(ExpressionCase{"AtTheLoudestEnd", 10.0, 127, 1.0},
                                           ExpressionCase{"HalfWay", 55.0, 63, 0.5},
                                           ExpressionCase{"OneThirdDown", 40.0, 84, 60.0 / 90.0},
                                           ExpressionCase{"AtTheSilentEnd", 100.0, 0, 0.0},
                                           ExpressionCase{"AboveTheLoudestEnd", 5.0, 127, 1.0},
                                           ExpressionCase{"AtTheTopOfTheCanvas", 0.0, 127, 1.0},
                                           ExpressionCase{"JustBelowTheSilentEnd", 100.5, 0, 0.0},
                                           ExpressionCase{"FarBelowTheSilentEnd", 1000.0, 0, 0.0},
                                           ExpressionCase{"FarBelowTheCanvas", 1e300, 0, 0.0}),
                         test::CaseName());

// Holding the value first keeps the result within a MIDI data byte: 1.11 * 127 would be 140. It
// also keeps infinities and NaN away from the integer conversion, which is undefined for them.
TEST(ExpressionDisplayValueTest, HoldsTheExpressionBeforeScalingIt)
{
    EXPECT_EQ(expressionDisplayValue(-10.0), 0);
    EXPECT_EQ(expressionDisplayValue(-0.001), 0);
    EXPECT_EQ(expressionDisplayValue(0.0), 0);
    EXPECT_EQ(expressionDisplayValue(0.5), 63);
    EXPECT_EQ(expressionDisplayValue(1.0), 127);
    EXPECT_EQ(expressionDisplayValue(1.11), 127);
    EXPECT_EQ(expressionDisplayValue(std::nan("")), 0);
    EXPECT_EQ(expressionDisplayValue(-HUGE_VAL), 0);
    EXPECT_EQ(expressionDisplayValue(HUGE_VAL), 127);
    // Inside 0..1 the value is trunc(e * 127), as it always was.
    for (int i = 0; i <= 1000; ++i) {
        // 1001 evenly spaced values show that the hold changes nothing inside the range, both ends
        // included.
        const double e = i / 1000.0;
        EXPECT_EQ(expressionDisplayValue(e), static_cast<int>(e * 127.0)) << e;
    }
}

}  // namespace
}  // namespace tavimbo

namespace tavimbo {
namespace {

// The voice's loudness is volume x expression, and 0 while the pitch hand is
// in the mute rectangle, whatever moved last: the volume hand of the
// cat-eared body (wheel, keypad + and -), the volume knob, a replayed volume
// entry. Each case runs on the sine voice and on the plug-in path; what the
// steps after listen() hand the voice and the plug-in is checked.
class MutedVoiceTest;

struct MutedVoiceCase {
    const char* name;
    void (*play)(MutedVoiceTest& s);
    // Checked against the model after the steps, so a case that ends in the wrong place fails
    // rather than testing the wrong rule.
    bool muted;  // where the steps leave the pitch hand
};

// GoogleTest finds this overload through the argument's namespace and prints the case name;
// otherwise it would dump the struct's bytes.
void PrintTo(const MutedVoiceCase& c, std::ostream* os) { *os << c.name; }

class MutedVoiceTest : public PlayEngineTest,
                       public ::testing::WithParamInterface<std::tuple<MutedVoiceCase, OutputMode>> {
public:
    void hand(double x, double y) { handAt(x, y); }
    PlayEngine& playEngine() { return engine; }
    InstrumentModel& instruments() { return m; }
    FakeWindow& window() { return w; }
    // From here on every amplitude and message counts.
    void listen()
    {
        amplitudes.clear();
        midi.sent.clear();
    }
    // Replays one entry: the pitch hand at the body's centre, the volume
    // hand at the loudest end.
    void replayLoudestInTheBody()
    {
        w.recordMode = false;
        w.buffer.clear();
        w.buffer.append({66, 100, 5, 0, 10.0});
        engine.startReplay(0, 1.0);
        // Placed between the start and the tick, so just the effect of the replayed entry is
        // checked.
        listen();
        engine.replayTick(0, true);
    }

    struct AmplitudeLog : VoiceControl {
        explicit AmplitudeLog(std::vector<double>& to) : log(to) {}
        void setVoiceFrequency(InstrumentSlot, double) override {}
        void setVoiceAmplitude(InstrumentSlot slot, double a) override
        {
            // The checks compare with slot 0's volume and expression, so amplitudes of other slots
            // would not fit.
            if (slot == 0)
                log.push_back(a);
        }
        // A reference to the fixture's list, so clearing that list also empties what the log has
        // gathered.
        std::vector<double>& log;
    };
    std::vector<double> amplitudes;
    AmplitudeLog log{amplitudes};
};

TEST_P(MutedVoiceTest, TheVoiceIsVolumeTimesExpressionOrSilentInTheBody)
{
    const auto& [c, mode] = GetParam();
    m.setOutputMode(mode);
    // Replaces the voices set up by the base fixture, which are read for their latest value; here
    // every amplitude has to be seen.
    m.setVoiceControl(&log);
    w.standardBody = false;
    c.play(*this);
    ASSERT_EQ(m.isMuted(0), c.muted);
    // Worked out after the steps from the final state, yet every logged amplitude has to match it.
    // A single loud value on the way into the body fails the test.
    const double expected = c.muted ? 0.0 : m.volume(0) * m.expression(0);
    for (const double a : amplitudes)
        EXPECT_DOUBLE_EQ(a, expected);
    // A muted case may hand the voice nothing at all and still be right, but a step outside the
    // body has to be heard.
    if (!c.muted) {
        EXPECT_FALSE(amplitudes.empty());
    }
    for (auto [status, data1, data2] : midi.sent) {
        EXPECT_TRUE(isPluginPath(mode)) << "the sine path sends no MIDI";
        EXPECT_NE(status, 0x90) << "no note starts";
        // Controller 11 may carry a nonzero expression in the body; it is controller 7 that has to
        // stay at 0.
        if (c.muted && status == 0xB0 && data1 == 7) {
            EXPECT_EQ(data2, 0) << "the volume controller stays 0 in the body";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    VolumeSteps, MutedVoiceTest,
    ::testing::Combine(
        ::testing::Values(
            MutedVoiceCase{"ANeverPlayedInstrumentStepsUp",
                           [](MutedVoiceTest& s) {
                               // The hand rests at the body's centre, as a new instrument's does.
                               s.listen();
                               // A new volume hand already stands at y 10, the upper limit, so the
                               // step keeps expression 1.0. Without the mute rule the voice would
                               // get full loudness.
                               s.playEngine().volumeStep(0, true);
                               s.playEngine().volumeStep(0, true);
                           },
                           true},
            MutedVoiceCase{"AStartedInstrumentStepsUpInTheBody",
                           [](MutedVoiceTest& s) {
                               s.playEngine().startInstrument(0);  // the volume hand rests at the silent end
                               s.listen();
                               for (int i = 0; i < 3; ++i)
                                   s.playEngine().volumeStep(0, true);
                           },
                           true},
            MutedVoiceCase{"AHandMovedIntoTheBodyStepsDown",
                           [](MutedVoiceTest& s) {
                               s.instruments().setVolumeHandY(0, 50.0);
                               s.hand(231, 100);
                               s.hand(30, 20);  // a corner of the mute rectangle
                               s.listen();
                               // The step takes y from 50 to 52, an expression of 48 / 90, which
                               // must not reach the voice while the hand is on the border.
                               s.playEngine().volumeStep(0, false);
                           },
                           true},
            MutedVoiceCase{"TheVolumeKnobTurnedInTheBody",
                           [](MutedVoiceTest& s) {
                               s.hand(100, 180);
                               s.listen();
                               // Outside the body these two calls would give 0.8 and then 0.4.
                               s.instruments().setVolume(0, 80.0);
                               s.instruments().setExpression(0, 0.5);
                           },
                           true},
            MutedVoiceCase{"AReplayedVolumeEntryInTheBody",
                           [](MutedVoiceTest& s) { s.replayLoudestInTheBody(); },
                           true},
            MutedVoiceCase{"AReplayedEntryIntoTheBodyWithItsVolume",
                           [](MutedVoiceTest& s) {
                               // Starts the hand outside, so one entry brings both the move into
                               // the body and the loudest volume. Sounding the volume before the
                               // mute takes effect would log a 1.0.
                               s.hand(231, 100);
                               s.replayLoudestInTheBody();
                           },
                           true},
            MutedVoiceCase{"OutsideTheBodyAStepIsHeard",
                           [](MutedVoiceTest& s) {
                               s.instruments().setVolumeHandY(0, 50.0);
                               s.instruments().setVolume(0, 50.0);
                               s.hand(101, 100);  // just outside the mute rectangle
                               s.listen();
                               // The step takes y from 50 to 48, so the voice should get 0.5 * 52
                               // / 90, about 0.289.
                               s.playEngine().volumeStep(0, true);
                           },
                           false}),
        ::testing::Values(OutputMode::Sine, OutputMode::CatVoice)),
    [](const auto& caseInfo) {
        // The mode suffix keeps names unique, as each case runs once per output mode.
        return std::string(std::get<0>(caseInfo.param).name) +
               (std::get<1>(caseInfo.param) == OutputMode::Sine ? "_Sine" : "_CatVoice");
    });

// The replay on the stepped clock: each entry at its delay, a restart
// beginning a new chain, a cancel leaving the pending tick unrun.
TEST(ReplayTimersTest, TicksComeAtTheEntriesDelaysAndACancelledOneNeverRuns)
{
    InstrumentModel model;
    model.setMinimumTimerPeriod(1);
    model.createSlot(0, kDefaultRange);
    PlayEngine engine(model);
    SteppedScheduler clock;
    // The engine's clock and the timers share the scheduler's time, so nothing depends on real
    // time.
    engine.setClock([&clock] { return static_cast<std::int32_t>(clock.now()); });
    FakeWindow window;
    window.recordMode = false;
    window.started = true;
    // At normal speed the ticks fall due at 30, 70 and 120; the cancel after 70 removes the last
    // one.
    for (const auto& [dt, x] : {std::pair{30, 200.0}, {40, 210.0}, {50, 220.0}})
        window.buffer.append(PerformanceRecord{x, 100.0, dt, 0, -1.0});
    engine.attachWindow(0, &window);
    bool running = true;
    ReplayTimers replay(engine, clock, [&running] { return running; });

    replay.start(0, 1.0);
    EXPECT_TRUE(replay.isArmed(0));
    // One millisecond early: the first entry must not have been applied yet.
    clock.runUntil(29);
    EXPECT_EQ(engine.replayPosition(0), 0);
    clock.runUntil(30);
    EXPECT_EQ(model.pitchHandX(0), 200.0);
    clock.runUntil(70);
    EXPECT_EQ(model.pitchHandX(0), 210.0);
    replay.cancel(0);
    EXPECT_FALSE(replay.isArmed(0));
    clock.runUntil(500);
    EXPECT_EQ(model.pitchHandX(0), 210.0) << "the cancelled tick did not run";

    // Again at double speed: the first delay as recorded, the others halved;
    // the last entry ends the chain.
    replay.start(0, 2.0);
    // The restart happens at 500, where runUntil left the clock. Its ticks come at 530, then 40 /
    // 2 later at 550, and 50 / 2 later at 575.
    clock.runUntil(530);
    EXPECT_EQ(model.pitchHandX(0), 200.0);
    clock.runUntil(550);
    EXPECT_EQ(model.pitchHandX(0), 210.0);
    clock.runUntil(575);
    EXPECT_EQ(model.pitchHandX(0), 220.0);
    EXPECT_FALSE(replay.isArmed(0));
    EXPECT_FALSE(clock.hasTasks());
    // The window is destroyed before the engine, as locals go in reverse order, so it is detached
    // while both still exist.
    engine.detachWindow(0, &window);
}

}  // namespace
}  // namespace tavimbo
