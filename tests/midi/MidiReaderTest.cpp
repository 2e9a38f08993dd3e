#include "midi/MidiTrackData.h"

#include "RecordingPrompts.h"
#include "SmfBytes.h"
#include "TrackSummary.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace tavimbo {
namespace {

using namespace tavimbo::test;

const std::string kInternal = "MidiTrackDataで内部エラーが発生しました。";
const std::string kLargeEvent = "サイズが大きすぎるイベントが含まれています。";
const std::string kGeneral = "MidiTrackDataでエラーが発生しました。";

class MidiReaderTest : public ::testing::Test {
protected:
    void SetUp() override { resetReader(); }
    MessageRecorder messages_;
};

TEST_F(MidiReaderTest, RunningStatusCarriesAcrossMetaEventsAndTracks)
{
    const auto first = readTrack(cat({{0, 0x92, 60, 90, 0, 0xFF, 0x01, 0x01, 'x', 5, 62, 91}, kEndOfTrack}));
    ASSERT_EQ(first->count(), 4);
    EXPECT_EQ(first->event(2).kind, midikind::kNoteOn);
    EXPECT_EQ(first->event(2).channel, 2);
    EXPECT_EQ(first->event(2).note, 62);
    EXPECT_EQ(first->event(2).delta, 5);
    EXPECT_EQ(testReader().lastStatus, 0x92);

    // The next track starts with a data byte.
    const auto second = readTrack(cat({{0, 64, 0}, kEndOfTrack}));
    ASSERT_EQ(second->count(), 2);
    EXPECT_EQ(second->event(0).kind, midikind::kNoteOff);
    EXPECT_EQ(second->event(0).channel, 2);
    EXPECT_EQ(second->event(0).note, 64);
    EXPECT_TRUE(messages_.texts().empty());
}

TEST_F(MidiReaderTest, UndefinedEventIsToldAndSkipped)
{
    // No last status yet: the data byte cannot be read, nor can 0xF4.
    const auto t = readTrack(cat({{0, 0x3C, 0, 0xF4, 0, 0x90, 60, 90}, kEndOfTrack}));
    EXPECT_EQ(messages_.texts(), (Lines{"未定義のMIDIイベントです。", "未定義のMIDIイベントです。"}));
    ASSERT_EQ(t->count(), 4);
    EXPECT_EQ(t->event(0).kind, midikind::kNone);
    EXPECT_EQ(t->event(1).kind, midikind::kNone);
    EXPECT_EQ(t->event(2).kind, midikind::kNoteOn);
    EXPECT_EQ(t->event(2).note, 60);
    EXPECT_EQ(t->state(), MidiTrackData::kRead);
}

TEST_F(MidiReaderTest, SystemExclusiveRunsThroughItsEndByte)
{
    const auto t = readTrack(cat({{0, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7, 0, 0xF7, 0x02, 0xAA, 0xBB}, kEndOfTrack}));
    ASSERT_EQ(t->count(), 3);
    const MidiEvent& on = t->event(0);
    EXPECT_EQ(on.kind, midikind::kSysEx);
    EXPECT_EQ(on.dataLength, 7);
    EXPECT_EQ((Bytes{on.data.begin(), on.data.begin() + 7}), (Bytes{0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7}));
    EXPECT_EQ(on.subtype, 9);
    const MidiEvent& escape = t->event(1);
    EXPECT_EQ(escape.kind, midikind::kSysExEscape);
    EXPECT_EQ(escape.dataLength, 4);
    EXPECT_EQ(escape.data, (Bytes{0xF7, 0x02, 0xAA, 0xBB}));
    EXPECT_EQ(testReader().lastStatus, 0xF7);
    EXPECT_TRUE(messages_.texts().empty());
}

TEST_F(MidiReaderTest, MetaEventsKeepTheirValues)
{
    const auto t = readTrack(cat({{0, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,   // tempo 500000
                                   0, 0xFF, 0x58, 0x04, 0x06, 0x03, 0x18, 0x08,  // 6/8
                                   0, 0xFF, 0x59, 0x02, 0xFD, 0x01,    // key
                                   0, 0xFF, 0x09, 0x03, 'P', 'n', 'o',  // device name
                                   0, 0xFF, 0x21, 0x01, 0x00,           // port
                                   0, 0xFF, 0x00, 0x02, 0x00, 0x01,     // sequence number
                                   0, 0xFF, 0x54, 0x05, 1, 2, 3, 4, 5,  // SMPTE offset
                                   0, 0xFF, 0x20, 0x01, 0x00},          // channel prefix
                                  kEndOfTrack}));
    ASSERT_EQ(t->count(), 9);
    EXPECT_EQ(t->event(0).value, 500000);
    EXPECT_EQ(t->event(1).value, 6 * 256 + 8);
    EXPECT_EQ((Bytes{t->event(1).data.begin(), t->event(1).data.begin() + 4}), (Bytes{0x06, 0x03, 0x18, 0x08}));
    EXPECT_EQ((Bytes{t->event(2).data.begin(), t->event(2).data.begin() + 2}), (Bytes{0xFD, 0x01}));
    EXPECT_EQ(t->event(3).subtype, metatype::kInstrumentName);
    EXPECT_EQ(t->event(3).text(), "Pno");
    EXPECT_EQ(t->event(4).kind, midikind::kNone);  // port: read whole, deleted later
    for (int i = 5; i <= 7; ++i)
        EXPECT_EQ(t->event(i).kind, midikind::kMeta) << i;
    EXPECT_TRUE(t->event(8).isEndOfTrack());
    EXPECT_TRUE(messages_.texts().empty());

    t->pairNotes();
    EXPECT_EQ(t->count(), 8);
}

TEST_F(MidiReaderTest, BadValuesAreToldAndReplaced)
{
    const auto t = readTrack(cat({{0, 0xFF, 0x51, 0x03, 0, 0, 0,              // tempo 0
                                   0, 0xFF, 0x58, 0x04, 0x00, 0x02, 0x18, 0x08,  // numerator 0
                                   0, 0xC1, 200,                              // program 200
                                   0, 0x90, 200, 90, 0, 0x80, 201, 0},         // note numbers above 127
                                  kEndOfTrack}));
    EXPECT_EQ(messages_.texts(), (Lines{"テンポに誤りがあります。", "MidiTrackDataでエラーが発生しました。",
                                        "プログラム・チェンジで不正な番号がありました。0に調整しました。",
                                        "内部処理のエラーでノートナンバーが異常になりましたので０に修正しました。"}));
    EXPECT_EQ(t->event(0).value, 500000);
    EXPECT_EQ(t->event(1).value, 1028);
    EXPECT_EQ(t->event(2).value, 0);
    EXPECT_EQ(t->event(3).note, 0);
    EXPECT_EQ(t->event(3).velocity, 0);

    // Each chunk may warn once again.
    messages_.clear();
    readTrack(cat({{0, 0x90, 130, 1}, kEndOfTrack}));
    EXPECT_EQ(messages_.texts().size(), 1u);
}

TEST_F(MidiReaderTest, LongEventsWarnUnlessSequencerSpecific)
{
    const Bytes payload(300, 'a');
    const Bytes text = cat({{0, 0xFF, 0x01, 0x82, 0x2C}, payload});
    const Bytes sequencer = cat({{0, 0xFF, 0x7F, 0x82, 0x2C}, payload});
    {
        const auto t = readTrack(cat({sequencer, kEndOfTrack}));
        EXPECT_EQ(t->event(0).dataLength, 300);
        EXPECT_TRUE(messages_.texts().empty());
    }
    EXPECT_TRUE(messages_.texts().empty());
    {
        const auto t = readTrack(cat({text, text, kEndOfTrack}));
        EXPECT_EQ(t->event(1).text(), std::string(300, 'a'));
        EXPECT_TRUE(t->event(2).isEndOfTrack());
        EXPECT_EQ(messages_.texts(), Lines{kLargeEvent});
    }
    // Destroying the track tells of both long events.
    EXPECT_EQ(messages_.texts(), (Lines{kLargeEvent, "MidiTrackDataでエラーが発生しました。", "MidiTrackDataでエラーが発生しました。"}));
}

TEST_F(MidiReaderTest, ChunksAreCheckedBeforeReading)
{
    const Bytes events = cat({{0, 0x90, 60, 90}, kEndOfTrack});
    Bytes xf = chunk(events);
    std::copy_n("XFKM", 4, xf.begin());
    const ByteReader xfFile(xf);
    EXPECT_EQ(MidiTrackData(xfFile.length(), 0, xfFile, testReader()).count(), 2);
    EXPECT_TRUE(messages_.texts().empty());

    Bytes other = xf;
    std::copy_n("MThd", 4, other.begin());
    const ByteReader otherFile(other);
    const MidiTrackData refused(otherFile.length(), 0, otherFile, testReader());
    EXPECT_EQ(refused.length(), 0);
    EXPECT_EQ(refused.count(), 0);
    EXPECT_EQ(messages_.texts(), Lines{"MIDIファイルではないか、マックバイナリがついているファイルです。"});

    messages_.clear();
    Bytes cut = chunk(events);
    cut.pop_back();
    const ByteReader cutFile(cut);
    const MidiTrackData tooLong(cutFile.length(), 0, cutFile, testReader());
    EXPECT_EQ(tooLong.length(), 0);
    EXPECT_EQ(messages_.texts(), Lines{kInternal});
}

// A chunk that ends inside its last event, with no End of Track: the events
// read, the messages while reading and when the track goes, and the status
// left for the next chunk.
struct ChunkEndCase {
    const char* name;
    Bytes events;
    Lines read;  // as summary() gives them
    std::vector<std::int32_t> dataLengths;
    Lines told;
    int lastStatus;
    Lines toldWhenDestroyed;
};

void PrintTo(const ChunkEndCase& c, std::ostream* os) { *os << c.name; }

class ChunkEndTest : public MidiReaderTest, public ::testing::WithParamInterface<ChunkEndCase> {};

TEST_P(ChunkEndTest, ReadsWhatTheChunkHoldsAndTellsWhatIsWrong)
{
    const ChunkEndCase& c = GetParam();
    {
        const auto t = readTrack(c.events);
        EXPECT_EQ(t->state(), MidiTrackData::kRead);
        EXPECT_EQ(t->length(), static_cast<std::int32_t>(c.events.size()) + 8);
        EXPECT_EQ(summary(*t), c.read);
        std::vector<std::int32_t> lengths;
        for (const MidiEvent& e : t->events())
            lengths.push_back(e.dataLength);
        EXPECT_EQ(lengths, c.dataLengths);
        EXPECT_EQ(messages_.texts(), c.told);
        EXPECT_EQ(testReader().lastStatus, c.lastStatus);
        messages_.clear();
    }
    EXPECT_EQ(messages_.texts(), c.toldWhenDestroyed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChunkEndTest,
    ::testing::Values(
        // A variable-length quantity that reaches the chunk's last byte:
        // that byte still belongs to it and is never taken for a status.
        ChunkEndCase{"DeltaRunsToTheEnd",
                     {0x00, 0x90, 0x3C, 0x5A,  // note on 60
                      0x81, 0x81},             // a delta whose second byte, still marked, ends the chunk
                     {"kind 144/0 @0 c0", "kind 0/0 @257 c255"}, {3, 0}, {kInternal, kInternal}, 0x90, {}},
        ChunkEndCase{"DeltaEndsOnTheLastByte",
                     {0x00, 0x90, 0x3C, 0x5A,  // note on 60
                      0x81, 0x00},             // a delta of 128 that ends the chunk
                     {"kind 144/0 @0 c0", "kind 0/0 @128 c255"}, {3, 0}, {kInternal, kInternal}, 0x90, {}},
        ChunkEndCase{"DeltaStartsOnTheLastByte",
                     {0x00, 0x90, 0x3C, 0x5A,  // note on 60
                      0x81},                   // a marked delta byte ends the chunk
                     {"kind 144/0 @0 c0", "kind 0/0 @128 c255"}, {3, 0}, {kInternal, kInternal}, 0x90, {}},
        // An event that starts inside the chunk and runs past its end: its
        // missing bytes read as 0.
        ChunkEndCase{"NoteOnWithoutVelocity",
                     {0x00, 0x90, 0x3C},  // note on 60, the velocity cut off: a note off
                     {"kind 128/0 @0 c0"}, {3}, {kInternal}, 0x90, {}},
        ChunkEndCase{"ProgramChangeWithoutNumber",
                     {0x00, 0xC3},  // program change on channel 3, no number
                     {"kind 192/0 @0 c3"}, {2}, {kInternal}, 0xC3, {}},
        ChunkEndCase{"RunningStatusWithoutVelocity",
                     {0x00, 0x90, 0x3C, 0x5A,  // note on 60
                      0x10, 0x3E},             // running status: note 62, velocity cut off
                     {"kind 144/0 @0 c0", "kind 128/0 @16 c0"}, {3, 3}, {kInternal}, 0x90, {}},
        ChunkEndCase{"TempoWithoutItsLastByte",
                     {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1},  // tempo 07 A1 (00)
                     {"tempo 499968 @0"}, {3}, {kInternal}, 0, {}},
        ChunkEndCase{"EndOfTrackWithoutItsLength",
                     {0x00, 0xFF, 0x2F},  // End of Track, its 00 cut off
                     {"eot @0"}, {0}, {kInternal}, 0, {}},
        ChunkEndCase{"EscapeLongerThanTheChunk",
                     {0x00, 0xF7, 0x05, 0x01, 0x02},  // escaped bytes: 5 announced, 2 present
                     {"kind 247/0 @0 c255"}, {7}, {kInternal}, 0xF7, {}},
        ChunkEndCase{"LongEscapeLongerThanTheChunk",
                     {0x00, 0xF7, 0xFE, 0x01, 0x02},  // escaped bytes: 254 announced, 2 present
                     {"kind 247/0 @0 c255"}, {256}, {kLargeEvent, kInternal}, 0xF7, {kGeneral}},
        ChunkEndCase{"EventAfterADeltaAtTheEnd",
                     {0x00, 0x90, 0x3C, 0x5A,  // note on 60
                      0x00},                   // a delta, then nothing
                     {"kind 144/0 @0 c0", "kind 0/0 @0 c255"}, {3, 0}, {kInternal}, 0x90, {}},
        // A text or other meta event that announces more bytes than the
        // chunk holds: the announced length is its length, the missing bytes
        // read as 0, and a long one is told as every long event is.
        ChunkEndCase{"TextOf300WithThreePresent",
                     {0x00, 0xFF, 0x01, 0x82, 0x2C,  // text, 300 bytes announced
                      0x61, 0x62, 0x63},             // "abc"
                     {"kind 255/1 @0 c255"}, {300}, {kLargeEvent, kInternal}, 0, {kGeneral}},
        ChunkEndCase{"TextLongerThanTheChunk",
                     {0x00, 0xFF, 0x01, 0x8F, 0x7F,  // text, 2047 bytes announced
                      0x61, 0x62},                   // "ab"
                     {"kind 255/1 @0 c255"}, {2047}, {kLargeEvent, kInternal}, 0, {kGeneral}},
        ChunkEndCase{"HugeQuantity",
                     {0x00, 0xFF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F,  // text, a six-byte length: held to 0x0FFFFFFF
                      0x61, 0x62},                                           // "ab"
                     {"kind 255/1 @0 c255"}, {0x0FFFFFFF}, {kLargeEvent, kInternal}, 0, {kGeneral}},
        ChunkEndCase{"ShortTextLongerThanTheChunk",
                     {0x00, 0xFF, 0x01, 0x0A,  // text, 10 bytes announced
                      0x61, 0x62},             // "ab"
                     {"kind 255/1 @0 c255"}, {10}, {kInternal}, 0, {}},
        ChunkEndCase{"TextLengthEndsTheChunk",
                     {0x00, 0xFF, 0x01, 0x83},  // text, its length cut after a marked byte: 384
                     {"kind 255/1 @0 c255"}, {384}, {kInternal, kLargeEvent, kInternal}, 0, {kGeneral}},
        ChunkEndCase{"SequencerDataLongerThanTheChunk",
                     {0x00, 0xFF, 0x7F, 0x82, 0x2C,  // sequencer-specific, 300 bytes announced
                      0x01, 0x02, 0x03},
                     {"kind 255/127 @0 c255"}, {300}, {kInternal}, 0, {}},
        ChunkEndCase{"UnknownMetaLongerThanTheChunk",
                     {0x00, 0xFF, 0x21, 0x82, 0x2C,  // port, 300 bytes announced
                      0x00},
                     {"kind 0/33 @0 c255"}, {300}, {kLargeEvent, kInternal}, 0, {kGeneral}},
        // A system exclusive message whose end byte does not come before the
        // chunk's last byte: it ends with the chunk, and the user is told.
        ChunkEndCase{"SysExEndByteIsTheLastByte",
                     {0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7},  // system on, its F7 ends the chunk
                     {"sysex 9=0 @0 c255"}, {7}, {kInternal}, 0xF0, {}},
        ChunkEndCase{"SysExWithoutEndByte",
                     {0x00, 0xF0, 0x03, 0x41, 0x10, 0x42},  // F0, length 3, no F7
                     {"sysex 0=0 @0 c255"}, {5}, {kInternal}, 0xF0, {}},
        ChunkEndCase{"SysExStatusIsTheLastByte",
                     {0x00, 0xF0},  // F0 and nothing after it
                     {"sysex 0=0 @0 c255"}, {1}, {kInternal}, 0xF0, {}}),
    caseName<ChunkEndCase>);

TEST_F(MidiReaderTest, AnnouncedBytesTheChunkLacksReadAsZero)
{
    {
        const auto t = readTrack({0x00, 0xFF, 0x01, 0x82, 0x2C,  // text, 300 bytes announced
                                  0x61, 0x62, 0x63});            // "abc"
        ASSERT_EQ(t->count(), 1);
        const MidiEvent& e = t->event(0);
        EXPECT_EQ(e.dataLength, 300);
        // The bytes, then the 0 that ends every text.
        EXPECT_EQ(e.data, cat({{'a', 'b', 'c'}, Bytes(297, 0), {0}}));
        EXPECT_EQ(e.text(), std::string("abc") + std::string(297, '\0'));
    }
    {
        // No file holds more than a file block, so no more is kept.
        const auto t = readTrack({0x00, 0xFF, 0x01, 0xFF, 0xFF, 0xFF, 0x7F,  // text, 0x0FFFFFFF bytes announced
                                  0x61, 0x62});                             // "ab"
        ASSERT_EQ(t->count(), 1);
        const MidiEvent& e = t->event(0);
        EXPECT_EQ(e.dataLength, 0x0FFFFFFF);
        ASSERT_EQ(e.data.size(), static_cast<std::size_t>(General::kFileBlockSize) + 1);
        EXPECT_EQ(e.data[0], 'a');
        EXPECT_EQ(e.data[1], 'b');
        EXPECT_EQ(std::count(e.data.begin(), e.data.end(), 0), General::kFileBlockSize - 1);
    }
}

TEST_F(MidiReaderTest, AFullTableDropsTheRestOfTheChunk)
{
    Bytes events{0, 0xB0, 7, 100};
    for (std::int32_t i = 1; i < MidiTrackData::kMaxEvents + 5; ++i)
        events.insert(events.end(), {0, 7, 100});
    const auto t = readTrack(cat({events, kEndOfTrack}));
    EXPECT_EQ(t->count(), MidiTrackData::kMaxEvents);
    EXPECT_EQ(messages_.texts(), Lines{"データの量が多すぎます。"});
}

struct SysExCase {
    const char* name;
    Bytes message;
    std::int32_t subtype;
    std::int32_t value;
    std::int32_t channel;
};

class ClassifySysExTest : public MidiReaderTest, public ::testing::WithParamInterface<SysExCase> {};

TEST_P(ClassifySysExTest, GivesClassValueAndChannel)
{
    const auto t = readTrack(cat({{0}, GetParam().message, kEndOfTrack}));
    const MidiEvent& e = t->event(0);
    EXPECT_EQ(e.kind, midikind::kSysEx);
    EXPECT_EQ(e.dataLength, static_cast<std::int32_t>(GetParam().message.size()));
    EXPECT_EQ(e.subtype, GetParam().subtype);
    EXPECT_EQ(e.value, GetParam().value);
    EXPECT_EQ(e.channel, GetParam().channel);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, ClassifySysExTest,
    ::testing::Values(
        SysExCase{"MasterVolume", {0xF0, 0x07, 0x7F, 0x7F, 0x04, 0x01, 0x00, 0x64, 0xF7}, 1, 100, kNoChannel},
        SysExCase{"MasterBalance", {0xF0, 0x07, 0x7F, 0x7F, 0x04, 0x02, 0x00, 0x40, 0xF7}, 40, 0x40, kNoChannel},
        SysExCase{"VendorMasterVolume", {0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x04, 0x50, 0x6C, 0xF7}, 1, 0x50, kNoChannel},
        SysExCase{"Effect31", {0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x01, 0x31, 0x05, 0x09, 0xF7}, 0x15, 5, kNoChannel},
        SysExCase{"Effect38", {0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x01, 0x38, 0x06, 0x09, 0xF7}, 0x21, 6, kNoChannel},
        SysExCase{"Effect5A", {0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x01, 0x5A, 0x07, 0x09, 0xF7}, 0x40, 7, kNoChannel},
        SysExCase{"EffectOther", {0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x01, 0x36, 0x07, 0x09, 0xF7}, 0, 7, kNoChannel},
        SysExCase{"Block2", {0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x02, 0x03, 0x08, 0x09, 0xF7}, 0x44, 8, kNoChannel},
        SysExCase{"RhythmPart10", {0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x10, 0x15, 0x02, 0x19, 0xF7}, 0x12, 2, 9},
        SysExCase{"RhythmPart1", {0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x11, 0x15, 0x01, 0x19, 0xF7}, 0x12, 1, 0},
        SysExCase{"RhythmPart16", {0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x1F, 0x15, 0x01, 0x19, 0xF7}, 0x12, 1, 15},
        SysExCase{"PartBlock4A", {0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x4A, 0x20, 0x03, 0x19, 0xF7}, 0x45, 3, 10},
        SysExCase{"PartOther", {0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x12, 0x16, 0x04, 0x19, 0xF7}, 0, 4, kNoChannel},
        SysExCase{"Reset", {0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x00, 0x00, 0x7F, 0x00, 0x01, 0xF7}, 0x13, 0, kNoChannel},
        SysExCase{"SequencerData", {0xF0, 0x08, 0x43, 0x79, 0x06, 0x7F, 0x01, 0x02, 0xF7}, 127, 0, kNoChannel},
        SysExCase{"SystemOn", {0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7}, 9, 0, kNoChannel},
        SysExCase{"Unknown", {0xF0, 0x03, 0x43, 0x12, 0xF7}, 0, 0, kNoChannel}),
    caseName<SysExCase>);

TEST_F(MidiReaderTest, ClassifyOnlyTakesSystemExclusive)
{
    MidiTrackData t;
    MidiEvent e;
    e.kind = midikind::kMeta;
    t.classifySysEx(e);
    EXPECT_EQ(messages_.texts(), Lines{kInternal});
}

}  // namespace
}  // namespace tavimbo
