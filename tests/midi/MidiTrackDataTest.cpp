#include "midi/MidiTrackData.h"

#include "RecordingPrompts.h"
#include "SmfBytes.h"
#include "TrackSummary.h"

#include <gtest/gtest.h>

#include <random>

namespace tavimbo {
namespace {

using namespace tavimbo::test;

const std::string kTrackError = "MidiTrackDataでエラーが発生しました。";
const std::string kTrackInternal = "MidiTrackDataで内部エラーが発生しました。";

struct PairCase {
    const char* name;
    Bytes events;
    Lines expected;
};

class PairNotesTest : public ::testing::TestWithParam<PairCase> {
protected:
    void SetUp() override { resetReader(); }
    MessageRecorder messages_;
};

TEST_P(PairNotesTest, NotesGetDurationsAndNoteOffsGiveTheirTimeOn)
{
    const auto track = readyTrack(GetParam().events);
    EXPECT_EQ(track->state(), MidiTrackData::kReady);
    EXPECT_EQ(summary(*track), GetParam().expected);
    EXPECT_TRUE(messages_.texts().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PairNotesTest,
    ::testing::Values(
        PairCase{"OverlappingSamePitch",
                 cat({{0, 0x90, 60, 90, 10, 0x90, 60, 80, 10, 0x80, 60, 0, 20, 0x80, 60, 0}, kEndOfTrack}),
                 {"note 60 @0 d20 c0", "note 60 @10 d30 c0", "eot @40"}},
        PairCase{"NoteOffOnAnotherChannel",
                 cat({{0, 0x90, 60, 90, 10, 0x81, 60, 0, 5, 0xB0, 7, 100}, kEndOfTrack}),
                 {"ctrl 7=100 @15 c0", "eot @15"}},
        PairCase{"OnAndOffAtTheSameTick",
                 cat({{0, 0x90, 64, 90, 0, 0x80, 64, 0, 30, 0x90, 65, 1, 10, 0x90, 65, 0}, kEndOfTrack}),
                 {"note 65 @30 d10 c0", "eot @40"}},
        PairCase{"VelocityZeroIsANoteOff",
                 cat({{0, 0x93, 70, 90, 0x60, 0x93, 70, 0, 0, 0xB3, 1, 2}, kEndOfTrack}),
                 {"note 70 @0 d96 c3", "ctrl 1=2 @96 c3", "eot @96"}},
        PairCase{"UnmatchedNoteOnIsDeleted",
                 cat({{0, 0x90, 60, 90, 0, 0x90, 62, 90, 7, 0x80, 62, 0}, kEndOfTrack}),
                 {"note 62 @0 d7 c0", "eot @7"}}),
    caseName<PairCase>);

TEST(PairNotes, NeedsATrackAsRead)
{
    MessageRecorder messages;
    MidiTrackData empty;
    empty.pairNotes();
    EXPECT_EQ(messages.texts(), Lines{kTrackInternal});
}

TEST(TrackEditing, RemovalsGiveTheirTimeToTheNextEvent)
{
    MessageRecorder messages;
    auto t = trackOf({noteEvent(0, 60, 5), metaEvent(10, metatype::kEndOfTrack), controlEvent(5, 7, 1, 2),
                      metaEvent(3, metatype::kEndOfTrack), controlEvent(2, 7, 2)});
    t->closeTrack();
    EXPECT_EQ(summary(*t), (Lines{"note 60 @0 d5 c0", "ctrl 7=1 @15 c2", "ctrl 7=2 @20 c0", "eot @20"}));

    EXPECT_TRUE(t->removeChannel(2));
    EXPECT_FALSE(t->removeChannel(9));
    EXPECT_EQ(summary(*t), (Lines{"note 60 @0 d5 c0", "ctrl 7=2 @20 c0", "eot @20"}));

    t->event(1).kind = midikind::kNone;
    t->purgeDeleted();
    EXPECT_EQ(summary(*t), (Lines{"note 60 @0 d5 c0", "eot @20"}));

    t->removeAt(1);  // the last event: its time goes with it
    EXPECT_EQ(summary(*t), Lines{"note 60 @0 d5 c0"});
    t->closeTrack();
    t->appendEndOfTrack(9);  // already closed
    EXPECT_EQ(summary(*t), (Lines{"note 60 @0 d5 c0", "eot @0"}));
    EXPECT_EQ(t->event(1).data, (Bytes{0xFF, 0x2F, 0x00}));

    MidiTrackData none;
    none.closeTrack();
    EXPECT_EQ(summary(none), Lines{"eot @0"});
    EXPECT_TRUE(messages.texts().empty());
}

// Removing every channel but one at once gives what removing them one by
// one gives: the same events with the same deltas, also where carried time
// reaches the largest delta and where a delta is negative.
TEST(TrackEditing, RemovingTheOtherChannelsAtOnceMatchesOneByOne)
{
    std::mt19937 engine(11);
    const std::int32_t deltas[] = {0, 1, 7, 480, 0x0FFFFFFF, 0x7FFFFFFF, 0x7FFFFFF0, -3};
    for (int round = 0; round < 300; ++round) {
        const bool negatives = round % 3 == 0;
        std::vector<MidiEvent> events;
        const int n = static_cast<int>(engine() % 40);
        for (int k = 0; k < n; ++k) {
            const std::int32_t delta = deltas[engine() % (negatives ? 8 : 7)];
            const auto r = static_cast<std::uint32_t>(engine() % 10);
            const auto channel = static_cast<std::int32_t>(r < 2 ? kNoChannel : engine() % 4);
            if (r == 0)
                events.push_back(metaEvent(delta, metatype::kTempo, 500000));
            else
                events.push_back(controlEvent(delta, 7, k, channel));
        }
        const auto keep = static_cast<std::int32_t>(engine() % 4);
        MidiTrackData atOnce;
        MidiTrackData oneByOne;
        for (const MidiEvent& e : events) {
            atOnce.append(e);
            oneByOne.append(e);
        }
        atOnce.removeOtherChannels(keep);
        for (std::int32_t c = 0; c < 16; ++c) {
            if (c != keep)
                oneByOne.removeChannel(c);
        }
        ASSERT_EQ(atOnce.count(), oneByOne.count()) << "round " << round;
        for (std::int32_t i = 0; i < atOnce.count(); ++i) {
            EXPECT_EQ(atOnce.event(i).delta, oneByOne.event(i).delta) << "round " << round << " event " << i;
            EXPECT_EQ(atOnce.event(i).value, oneByOne.event(i).value) << "round " << round << " event " << i;
        }
    }
}

TEST(TrackEditing, MetaTextsAreFoundInsertedAndRemoved)
{
    MessageRecorder messages;
    MidiTrackData t;
    EXPECT_EQ(t.metaText(metatype::kTrackName), std::nullopt);
    t.append(controlEvent(4, 7, 1));
    t.insertMetaText(metatype::kTrackName, "Second");
    t.insertMetaText(metatype::kTrackName, "First");
    EXPECT_EQ(t.metaText(metatype::kTrackName), "First");
    EXPECT_EQ(t.event(0).dataLength, 5);
    EXPECT_EQ(t.event(0).data.back(), 0);

    EXPECT_TRUE(t.removeMeta(metatype::kTrackName, false));
    EXPECT_EQ(t.metaText(metatype::kTrackName), "Second");
    EXPECT_TRUE(t.removeMeta(metatype::kTrackName, true));
    EXPECT_FALSE(t.removeMeta(metatype::kTrackName, true));
    EXPECT_TRUE(messages.texts().empty());

    t.insertMetaText(metatype::kTrackName, std::string(128, 'n'));
    EXPECT_EQ(messages.texts(), Lines{kTrackError});
    EXPECT_EQ(t.metaText(metatype::kTrackName)->size(), 128u);
}

TEST(TrackEditing, FirstChannelSkipsSystemExclusive)
{
    MidiEvent sysex;
    sysex.kind = midikind::kSysEx;
    sysex.channel = 9;
    auto t = trackOf({metaEvent(0, metatype::kTempo, 500000), sysex, controlEvent(0, 7, 1, 4)});
    EXPECT_EQ(t->firstChannel(), 4);
    EXPECT_EQ(trackOf({sysex})->firstChannel(), kNoChannel);
    // A system exclusive message given a channel goes with that channel.
    EXPECT_TRUE(t->removeChannel(9));
    EXPECT_EQ(t->count(), 2);
}

TEST(TrackEditing, MasterVolumeIsInsertedFirstAndDuplicatesWarnOnce)
{
    MessageRecorder messages;
    resetReader();
    MidiTrackData t;
    EXPECT_EQ(t.masterVolume(testReader()), -1);
    t.append(noteEvent(3, 60, 1));
    t.insertMasterVolume(127);
    ASSERT_EQ(t.count(), 2);
    const MidiEvent& mv = t.event(0);
    EXPECT_EQ(mv.kind, midikind::kSysEx);
    EXPECT_EQ(mv.delta, 0);
    EXPECT_EQ(mv.channel, kNoChannel);
    EXPECT_EQ(mv.dataLength, 9);
    EXPECT_EQ(mv.data, (Bytes{0xF0, 0x07, 0x7F, 0x7F, 0x04, 0x01, 0x00, 0x7F, 0xF7}));
    EXPECT_EQ(t.masterVolume(testReader()), 127);
    EXPECT_TRUE(messages.texts().empty());

    t.insertMasterVolume(90);
    t.insertMasterVolume(80);
    EXPECT_EQ(t.masterVolume(testReader()), 127);  // the last one counts
    EXPECT_EQ(t.masterVolume(testReader()), 127);
    EXPECT_EQ(messages.texts(), Lines{"複数のマスターボリュームが設定されています。"});

    messages.clear();
    t.insertMasterVolume(128);
    EXPECT_EQ(messages.texts(), Lines{kTrackInternal});
    EXPECT_EQ(t.count(), 4);
}

TEST(TrackEditing, AFullTableDropsFurtherEventsAndSaysSoOnce)
{
    MessageRecorder messages;
    MidiTrackData t;
    for (std::int32_t i = 0; i < MidiTrackData::kMaxEvents; ++i)
        ASSERT_TRUE(t.append(controlEvent(1, 7, 1)));
    EXPECT_FALSE(t.append(noteEvent(0, 60, 1)));
    EXPECT_FALSE(t.append(noteEvent(0, 60, 1)));
    EXPECT_EQ(t.count(), MidiTrackData::kMaxEvents);
    EXPECT_EQ(messages.texts(), Lines{"データの量が多すぎます。"});
}

TEST(TrackEditing, CopyNeedsAReadySource)
{
    MessageRecorder messages;
    resetReader();
    const auto raw = readTrack(cat({{0, 0x90, 60, 1, 5, 0x80, 60, 0}, kEndOfTrack}));
    MidiTrackData copy;
    copy.append(noteEvent(0, 1, 1));
    copy.copyFrom(*raw);
    EXPECT_EQ(copy.count(), 0);
    EXPECT_EQ(copy.state(), MidiTrackData::kReady);
    EXPECT_EQ(messages.texts(), Lines{kTrackInternal});
}

TEST(TrackEditing, DestroyingATrackTellsOfEachLongEvent)
{
    MessageRecorder messages;
    {
        MidiEvent text = metaEvent(0, 0x01);
        text.dataLength = 300;
        text.data.assign(301, 'x');
        MidiEvent sequencer = text;
        sequencer.subtype = metatype::kSequencer;
        auto t = trackOf({text, sequencer, text});
    }
    EXPECT_EQ(messages.texts(), (Lines{kTrackError, kTrackError}));
}

TEST(MergeFrom, EqualTimesPutTheOtherTrackFirst)
{
    MessageRecorder messages;
    auto notes = trackOf({noteEvent(5, 60, 10)});
    const auto controls = trackOf({controlEvent(5, 7, 100)});
    notes->mergeFrom(*controls);
    EXPECT_EQ(summary(*notes), (Lines{"name '' @0", "ctrl 7=100 @5 c0", "note 60 @5 d10 c0", "eot @5"}));
    EXPECT_EQ(notes->event(2).delta, 0);
    EXPECT_TRUE(messages.texts().empty());
}

TEST(MergeFrom, InterleavesByTime)
{
    auto a = trackOf({noteEvent(0, 60, 1), noteEvent(10, 62, 1), metaEvent(10, metatype::kEndOfTrack)});
    const auto b = trackOf({controlEvent(4, 1, 1), controlEvent(12, 1, 2), metaEvent(30, metatype::kEndOfTrack)});
    a->mergeFrom(*b);
    EXPECT_EQ(summary(*a), (Lines{"name '' @0", "note 60 @0 d1 c0", "ctrl 1=1 @4 c0", "note 62 @10 d1 c0", "ctrl 1=2 @16 c0",
                                  "eot @46"}));
}

struct NameCase {
    const char* name;
    const char* mine;
    const char* other;
    const char* joined;
};

class MergeNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(MergeNameTest, NamesAreJoinedWithASlash)
{
    MessageRecorder messages;
    auto mine = trackOf({noteEvent(0, 60, 1)});
    auto other = trackOf({noteEvent(0, 62, 1)});
    if (*GetParam().mine)
        mine->insertMetaText(metatype::kTrackName, GetParam().mine);
    if (*GetParam().other)
        other->insertMetaText(metatype::kTrackName, GetParam().other);
    mine->mergeFrom(*other);
    EXPECT_EQ(mine->metaText(metatype::kTrackName), GetParam().joined);
    int names = 0;
    for (const MidiEvent& e : mine->events())
        names += e.isMeta(metatype::kTrackName) ? 1 : 0;
    EXPECT_EQ(names, 1);
    EXPECT_TRUE(messages.texts().empty());
}

const std::string kLong(120, 'a');
INSTANTIATE_TEST_SUITE_P(Names, MergeNameTest,
                         ::testing::Values(NameCase{"OtherUnnamed", "Lead", "", "Lead / "},
                                           NameCase{"MineUnnamed", "", "Lead", "Lead"},
                                           NameCase{"BothNamed", "B", "A", "B / A"},
                                           NameCase{"NeitherNamed", "", "", ""},
                                           NameCase{"TooLongBecomesLongName", kLong.c_str(), "long enough", "long name"}),
                         caseName<NameCase>);

struct ThinCase {
    const char* name;
    std::vector<MidiEvent> events;
    Lines expected;
};

class ThinTest : public ::testing::TestWithParam<ThinCase> {};

TEST_P(ThinTest, KeepsTheTopNoteHeldUntilTheNextOnset)
{
    MessageRecorder messages;
    MidiTrackData t;
    for (const MidiEvent& e : GetParam().events)
        t.append(e);
    t.thinToTopNote();
    EXPECT_EQ(summary(t), GetParam().expected);
    EXPECT_TRUE(messages.texts().empty());
}

std::vector<MidiEvent> wideChord()
{
    std::vector<MidiEvent> events;
    for (int n = 0; n < 70; ++n)
        events.push_back(noteEvent(0, 20 + n, 100));
    events.push_back(metaEvent(100, metatype::kEndOfTrack));
    return events;
}

const MidiEvent kEot100 = metaEvent(100, metatype::kEndOfTrack);

INSTANTIATE_TEST_SUITE_P(
    Cases, ThinTest,
    ::testing::Values(
        ThinCase{"ChordThenSingleNote",
                 {noteEvent(0, 60, 480), noteEvent(0, 64, 480), noteEvent(0, 67, 480), noteEvent(480, 62, 480), kEot100},
                 {"note 67 @0 d480 c0", "note 62 @480 d100 c0", "eot @580"}},
        ThinCase{"ChordAtTheVeryEnd",
                 {noteEvent(0, 62, 100), noteEvent(100, 67, 5), noteEvent(0, 60, 5), noteEvent(0, 64, 5),
                  metaEvent(5, metatype::kEndOfTrack)},
                 {"note 62 @0 d100 c0", "note 67 @100 d5 c0", "eot @105"}},
        ThinCase{"CutAtTheNextOnset",
                 {noteEvent(0, 60, 480), noteEvent(240, 62, 240), kEot100},
                 {"note 60 @0 d240 c0", "note 62 @240 d100 c0", "eot @340"}},
        ThinCase{"SameNoteTwiceAtOneTick",
                 {noteEvent(10, 60, 50), noteEvent(0, 60, 30), kEot100},
                 {"note 60 @10 d30 c0", "eot @110"}},
        ThinCase{"AGroupSpansOtherEvents",
                 {controlEvent(10, 7, 1), noteEvent(0, 72, 20), controlEvent(0, 7, 2), noteEvent(0, 48, 20), kEot100},
                 {"ctrl 7=1 @10 c0", "note 72 @10 d20 c0", "ctrl 7=2 @10 c0", "eot @110"}},
        ThinCase{"WideChord", wideChord(), {"note 89 @0 d100 c0", "eot @100"}}),
    caseName<ThinCase>);

TEST(Thin, NeedsAReadyTrack)
{
    MessageRecorder messages;
    resetReader();
    auto raw = readTrack(cat({{0, 0x90, 60, 1, 5, 0x80, 60, 0}, kEndOfTrack}));
    raw->thinToTopNote();
    EXPECT_EQ(messages.texts(), Lines{kTrackError});
    EXPECT_EQ(raw->count(), 3);
}

}  // namespace
}  // namespace tavimbo
