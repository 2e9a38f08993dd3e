/*
 * Checks how buildPerformance() turns the notes of one track into RecordBuffer entries, and how
 * importMidi() gets there from a file and a chosen channel. The expected lists run from an opening
 * rest, whose dt is the minimum timer period, over the pitch entries to a closing rest of 1000.
 * Each dt in between follows from ticks, division and tempo, in whole milliseconds. A note with
 * enough time before it becomes a scoop of four entries, at -60, -40, -20 and 0 cents.
 */
#include "midi/MidiImport.h"

#include "RecordingPrompts.h"
#include "SmfBytes.h"

#include <gtest/gtest.h>

namespace tavimbo {
namespace {

using namespace tavimbo::test;

constexpr InstrumentSlot kSlot = 2;

// What one entry should be: a rest (note < 0) or a pitch entry.
struct Expected {
    int note;
    double cents;
    std::int32_t dt;
};

class MidiImportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        model().setMinimumTimerPeriod(1);
        resetReader();
        buffer_ = std::make_unique<RecordBuffer>();
    }
    InstrumentModel& model() { return model_; }
    const InstrumentModel& model() const { return model_; }

    // A wrong count ends this helper before an index can leave either list, but not the test that
    // called it. Pitch positions are recomputed with handXForNote() on the same model and must
    // match exactly.
    void expectEntries(const std::vector<Expected>& expected) const
    {
        ASSERT_EQ(buffer_->count(), static_cast<std::int32_t>(expected.size()));
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const PerformanceRecord& r = (*buffer_)[static_cast<std::int32_t>(i)];
            const Expected& e = expected[i];
            EXPECT_EQ(r.dt, e.dt) << "entry " << i;
            EXPECT_EQ(r.y, 100.0) << "entry " << i;
            if (e.note < 0) {
                EXPECT_EQ(r.x, 66.0) << "entry " << i;
                EXPECT_EQ(r.volumeY, 10.0) << "entry " << i;
            } else {
                EXPECT_EQ(r.x, model().handXForNote(kSlot, e.note, e.cents)) << "entry " << i;
                EXPECT_EQ(r.volumeY, -1.0) << "entry " << i;
            }
        }
    }

    // A delta counts from the note before it: {0, 69}, {480, 72}, {240, 76} start at ticks 0, 480
    // and 720.
    static std::unique_ptr<MidiTrackData> notesAt(std::initializer_list<std::pair<std::int32_t, int>> deltasAndNotes)
    {
        auto t = std::make_unique<MidiTrackData>();
        for (const auto& [delta, note] : deltasAndNotes)
            t->append(noteEvent(delta, note, 10));
        t->closeTrack();
        return t;
    }

    MessageRecorder messages_;
    InstrumentModel model_;
    std::unique_ptr<RecordBuffer> buffer_;
};

TEST_F(MidiImportTest, WorkedExampleAtDivision480)
{
    const auto t = notesAt({{0, 69}, {480, 72}, {240, 76}});
    buildPerformance(model(), *t, kSlot, 480, *buffer_);
    // At 500 ms a quarter, a thirty-second note is 60 ticks, 62.5 ms cut to 62. The gap of 480
    // leaves 480 - 4 * 60 = 240 ticks, 250 ms, for the first scoop entry. The gap of 240 is
    // shorter than 5 * 60 = 300, so 76 comes as one entry.
    expectEntries({{-1, 0, 1},
                   {69, 0, 0},
                   {72, -60, 250}, {72, -40, 62}, {72, -20, 62}, {72, 0, 62},
                   {76, 0, 250},
                   {-1, 0, 1000}});
}

TEST_F(MidiImportTest, ScoopNeedsFiveThirtySecondNotes)
{
    const auto t = notesAt({{0, 69}, {59, 71}, {60, 72}});
    buildPerformance(model(), *t, kSlot, 96, *buffer_);
    // A thirty-second note is 12 ticks here. The gap of 59 misses 5 * 12 = 60 by one tick and
    // gives 59 * 500 / 96 = 307 ms in one entry; the gap of 60 just reaches it and leaves 12
    // ticks, 62 ms, for the first scoop entry.
    expectEntries({{-1, 0, 1},
                   {69, 0, 0},
                   {71, 0, 307},
                   {72, -60, 62}, {72, -40, 62}, {72, -20, 62}, {72, 0, 62},
                   {-1, 0, 1000}});
}

TEST_F(MidiImportTest, ALongTimerPeriodLeavesNoRoomForAScoop)
{
    // 50 ms is 9 ticks at division 96: a step of 12 ticks is too short.
    model().setMinimumTimerPeriod(50);
    const auto t = notesAt({{0, 69}, {96, 72}});
    buildPerformance(model(), *t, kSlot, 96, *buffer_);
    expectEntries({{-1, 0, 50}, {69, 0, 0}, {72, 0, 500}, {-1, 0, 1000}});
}

TEST_F(MidiImportTest, TempoChangeAppliesToTheWholeGap)
{
    MidiTrackData t;
    t.append(noteEvent(0, 69, 10));
    t.append(metaEvent(100, metatype::kTempo, 1000000));
    t.append(noteEvent(140, 70, 10));  // 240 ticks after the first, all at 1 s a quarter
    t.closeTrack();
    buildPerformance(model(), t, kSlot, 480, *buffer_);
    // 240 ticks at 1000 ms a quarter are 500 ms. Counting the first 100 ticks at the old tempo
    // would give about 396 instead.
    expectEntries({{-1, 0, 1}, {69, 0, 0}, {70, 0, 500}, {-1, 0, 1000}});
}

TEST_F(MidiImportTest, RestEntriesPutTheHandsAtRest)
{
    model().setPitchHand(kSlot, 200.0, 40.0);
    model().setVolumeHandY(kSlot, 30.0);
    const MidiTrackData empty;
    buildPerformance(model(), empty, kSlot, 480, *buffer_);
    expectEntries({{-1, 0, 1}, {-1, 0, 1000}});
    EXPECT_EQ(model().pitchHandX(kSlot), 66.0);
    EXPECT_EQ(model().pitchHandY(kSlot), 100.0);
    EXPECT_EQ(model().volumeHandY(kSlot), 100.0);
}

TEST_F(MidiImportTest, AFullBufferKeepsRoomForTheClosingRest)
{
    MidiTrackData t;
    // A gap of 480 ticks has room for a four-entry scoop, so 20000 notes ask for close to 80000
    // entries, more than the buffer takes.
    for (int i = 0; i < 20000; ++i)
        t.append(noteEvent(480, 69 + i % 12, 10));
    t.closeTrack();
    buildPerformance(model(), t, kSlot, 480, *buffer_);
    ASSERT_EQ(buffer_->count(), RecordBuffer::kCapacity);
    EXPECT_EQ((*buffer_)[RecordBuffer::kCapacity - 1].dt, 1000);
    EXPECT_EQ((*buffer_)[RecordBuffer::kCapacity - 1].volumeY, 10.0);
    EXPECT_EQ((*buffer_)[RecordBuffer::kCapacity - 2].volumeY, -1.0);
}

TEST_F(MidiImportTest, LowNotesTakeTheLowestHandPosition)
{
    const auto t = notesAt({{0, 40}, {480, 57}});
    buildPerformance(model(), *t, kSlot, 480, *buffer_);
    ASSERT_EQ(buffer_->count(), 7);
    // A larger x is a lower pitch. Entry 1 is note 40, entries 2 to 5 are the scoop to 57, and
    // entries 0 and 6 are the rests.
    const double lowest = 66.0 + 266.0;  // the far end of the default range
    EXPECT_EQ((*buffer_)[1].x, lowest);
    EXPECT_EQ((*buffer_)[2].x, lowest);  // 60 cents below index 57
    EXPECT_EQ((*buffer_)[5].x, lowest);
}

// Channel 1 plays a chord and a note, channel 2 its own line; tempo in the
// conductor track.
Bytes twoChannelFile(unsigned division = 480)
{
    const Bytes conductor = cat({{0, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}, kEndOfTrack});
    const Bytes first = cat({{0, 0x90, 60, 90, 0, 64, 90, 0, 67, 90,  // C4-E4-G4
                              0x83, 0x60, 60, 0, 0, 64, 0, 0, 67, 0, 0, 62, 90, 0x83, 0x60, 62, 0},
                             kEndOfTrack});
    const Bytes second = cat({{0, 0xC1, 3, 0x81, 0x70, 0x91, 50, 90, 0x60, 50, 0}, kEndOfTrack});
    return smf(1, division, {conductor, first, second});
}

TEST_F(MidiImportTest, ImportTakesTheChosenChannelOnly)
{
    TempFile file(twoChannelFile());
    buffer_->append(PerformanceRecord{1, 2, 3, 0, 4});
    int asked = 0;
    EXPECT_TRUE(importMidi(model(), kSlot, file.path(), *buffer_, [&] {
        ++asked;
        return 1;
    }));
    EXPECT_EQ(asked, 1);
    // Choosing 1 selects the events with status 0x90, channel 0 in the file. Of the three notes at
    // tick 0 just 67, the highest, gives an entry, and the entry put into the buffer beforehand is
    // gone.
    expectEntries({{-1, 0, 1}, {67, 0, 0}, {62, -60, 250}, {62, -40, 62}, {62, -20, 62}, {62, 0, 62}, {-1, 0, 1000}});
    EXPECT_EQ(messages_.texts(), std::vector<std::string>{"マスターボリュームが設定されていませんでしたので127を設定しました。"});

    // Channel 2: one note 240 ticks in; channel 3 holds no notes at all.
    EXPECT_TRUE(importMidi(model(), kSlot, file.path(), *buffer_, [] { return 2; }));
    expectEntries({{-1, 0, 1}, {50, 0, 250}, {-1, 0, 1000}});
    EXPECT_TRUE(importMidi(model(), kSlot, file.path(), *buffer_, [] { return 3; }));
    expectEntries({{-1, 0, 1}, {-1, 0, 1000}});
}

TEST_F(MidiImportTest, UnusableFilesLeaveTheBufferAlone)
{
    buffer_->append(PerformanceRecord{1, 2, 3, 0, 4});
    int asked = 0;
    const ChannelChooser choose = [&] {
        ++asked;
        return 1;
    };
    EXPECT_FALSE(importMidi(model(), kSlot, "/nonexistent/tavimbo/x.mid", *buffer_, choose));

    // A header that passed its check but gives 0 ticks per quarter note.
    TempFile zero(twoChannelFile(0));
    messages_.clear();
    EXPECT_FALSE(importMidi(model(), kSlot, zero.path(), *buffer_, choose));
    EXPECT_EQ(messages_.texts().back(), "Midiファイルではありません。");
    // The chooser is not called for either file, and the entry from before is still in the buffer.
    EXPECT_EQ(asked, 0);
    ASSERT_EQ(buffer_->count(), 1);
    EXPECT_EQ((*buffer_)[0].x, 1.0);
}

TEST_F(MidiImportTest, AFileWhoseHeadersNeverPassedImportsTwoRests)
{
    TempFile file(cat({header(0, 2, 480), chunk(cat({{0, 0x90, 60, 1, 1, 60, 0}, kEndOfTrack}))}));
    // The header leaves a piece without notes, and that counts as a successful import: the result
    // is true and the buffer holds the two rests.
    EXPECT_TRUE(importMidi(model(), kSlot, file.path(), *buffer_, [] { return 1; }));
    expectEntries({{-1, 0, 1}, {-1, 0, 1000}});
}

}  // namespace
}  // namespace tavimbo
