/*
 * Checks how MidiFileLoader turns bytes on disk into a piece: format1() with several tracks or,
 * after toFormat0(), format0() with one. A test builds SMF bytes, puts them in a TempFile,
 * constructs a loader on its path and compares track summaries and the texts recorded in
 * messages_. Loading happens in the constructor, so the recorder must exist before it and be
 * cleared between loads whose messages are checked apart. Message lists are compared whole and in
 * order.
 */
#include "midi/MidiFileLoader.h"

#include "RecordingPrompts.h"
#include "SmfBytes.h"
#include "TrackSummary.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

namespace tavimbo {
namespace {

using namespace tavimbo::test;

const std::string kNoMasterVolume = "マスターボリュームが設定されていませんでしたので127を設定しました。";
// The byte after F0 is the length of what follows, F7 included: 0x07 covers 7F 7F 04 01 00 7F F7.
// The volume is the pair 00 7F, low seven bits first.
const Bytes kMasterVolume127{0xF0, 0x07, 0x7F, 0x7F, 0x04, 0x01, 0x00, 0x7F, 0xF7};

// The length is written as one byte, so a name must stay below 128 bytes; from 128 on, the top bit
// would announce another length byte and shift all that follows.
Bytes nameEvent(const std::string& name)
{
    return cat({{0, 0xFF, 0x03, static_cast<std::uint8_t>(name.size())}, Bytes(name.begin(), name.end())});
}

// A conductor track and one track of two notes on channel 0.
Bytes twoTrackFile()
{
    // 0x83 0x60 is a delta of 3 * 128 + 96 = 480 ticks. The note offs rely on running status:
    // after 0x90 the pair 60, 0 is a note on with velocity 0. The notes thus run from 0 to 480 and
    // from 480 to 960.
    return smf(1, 480, {cat({{0, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}, kEndOfTrack}),
                        cat({{0, 0x90, 60, 90, 0x83, 0x60, 60, 0, 0, 62, 90, 0x83, 0x60, 62, 0}, kEndOfTrack})});
}

class MidiFileTest : public ::testing::Test {
protected:
    // Running status passes from one track to the next in the reader, so each test starts it
    // afresh.
    void SetUp() override { resetReader(); }

    // Loads bytes and converts them to one track.
    std::unique_ptr<MidiFileLoader> loadAndMerge(const Bytes& bytes)
    {
        TempFile file(bytes);
        auto loader = std::make_unique<MidiFileLoader>(file.path());
        // toFormat0() on a loader without a ready piece records an internal error, which would mix
        // with the messages of the load itself.
        if (loader->fileLength() != 0)
            loader->toFormat0();
        return loader;
    }

    MessageRecorder messages_;
};

TEST_F(MidiFileTest, FormatOneFileLoadsWithItsTracks)
{
    TempFile file(twoTrackFile());
    MidiFileLoader loader(file.path());
    EXPECT_EQ(loader.fileLength(), static_cast<std::int32_t>(twoTrackFile().size()));
    ASSERT_NE(loader.format1(), nullptr);
    EXPECT_EQ(loader.format1()->state(), MidiF1Data::kReady);
    EXPECT_EQ(loader.format1()->trackCount(), 2);
    EXPECT_EQ(loader.format1()->division(), 480);
    // The track that carries channel messages receives the master volume.
    EXPECT_EQ(messages_.texts(), Lines{kNoMasterVolume});
    EXPECT_EQ(summary(loader.format1()->track(0)), (Lines{"tempo 500000 @0", "eot @0"}));
    const MidiEvent& first = loader.format1()->track(1).event(0);
    EXPECT_EQ(first.data, kMasterVolume127);
    EXPECT_EQ(summary(loader.format1()->track(1)),
              (Lines{"sysex 1=127 @0 c255", "note 60 @0 d480 c0", "note 62 @480 d480 c0", "eot @960"}));

    loader.toFormat0();
    EXPECT_EQ(loader.format1(), nullptr);
    ASSERT_NE(loader.format0(), nullptr);
    EXPECT_EQ(loader.format0()->division(), 480);
    // At equal times the lower track's events come first, even before the
    // name the merge puts in front.
    EXPECT_EQ(summary(loader.format0()->track()), (Lines{"tempo 500000 @0", "name '' @0", "sysex 1=127 @0 c255",
                                                        "note 60 @0 d480 c0", "note 62 @480 d480 c0", "eot @960"}));
}

TEST_F(MidiFileTest, MacBinaryHeaderIsSkipped)
{
    const auto bare = loadAndMerge(twoTrackFile());
    const Lines bareMessages = messages_.texts();
    messages_.clear();
    Bytes wrapped(128, 0x20);
    wrapped = cat({wrapped, twoTrackFile()});
    const auto mac = loadAndMerge(wrapped);
    ASSERT_NE(mac->format0(), nullptr);
    EXPECT_EQ(summary(mac->format0()->track()), summary(bare->format0()->track()));
    EXPECT_EQ(messages_.texts(), bareMessages);
}

TEST_F(MidiFileTest, SplitByChannelGivesEachSlotItsRole)
{
    // The byte before F7 is the checksum: 0x40 + 0x10 + 0x15 + 0x02 = 103, and 128 - 103 = 25 =
    // 0x19. The 0x10 in the address stands for part 10, so the event is expected in slot 10 with
    // channel 9.
    const Bytes gsPart10{0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x10, 0x15, 0x02, 0x19, 0xF7};
    const Bytes systemOn{0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
    // Both notes start at tick 0 and end after 0x60 = 96 ticks, on channels 0 and 9. The second
    // tempo, 0x0F4240 = 1000000, comes 96 ticks later at 192, where the track ends too.
    const Bytes track = cat({nameEvent("Song"), {0}, systemOn, {0}, gsPart10,
                             {0, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0, 0x90, 60, 90, 0, 0x99, 36, 90, 0x60, 0x80, 60, 0, 0,
                              0x89, 36, 0, 0x60, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40},
                             kEndOfTrack});
    TempFile file(smf(0, 96, {track}));
    MidiFileLoader loader(file.path());
    ASSERT_NE(loader.format1(), nullptr);
    const MidiF1Data& f1 = *loader.format1();
    // Slot 0 takes the name and the tempos, slot n the events of channel n - 1, which makes 1 + 16
    // = 17 slots. A sysex that names no channel, such as systemOn, lands in slot 1.
    ASSERT_EQ(f1.trackCount(), 17);
    EXPECT_EQ(f1.division(), 96);
    EXPECT_EQ(summary(f1.track(0)), (Lines{"name 'Song' @0", "tempo 500000 @0", "tempo 1000000 @192", "eot @192"}));
    EXPECT_EQ(summary(f1.track(1)), (Lines{"sysex 9=0 @0 c255", "note 60 @0 d96 c0", "eot @192"}));
    EXPECT_EQ(summary(f1.track(10)), (Lines{"sysex 18=2 @0 c9", "note 36 @0 d96 c9", "eot @192"}));
    for (int slot : {2, 3, 9, 11, 16})
        EXPECT_EQ(summary(f1.track(slot)), Lines{"eot @192"}) << slot;
    // A split piece gets no master volume of its own.
    EXPECT_TRUE(messages_.texts().empty());
}

TEST_F(MidiFileTest, EventsAfterTwoInnerEndsOfTrackKeepTheirTimes)
{
    // Two ends of track, 96 ticks apart, inside the track: the slots
    // without events between them must not lose those 96 ticks.
    const Bytes track = cat({{0, 0x90, 60, 90, 0x60, 0x80, 60, 0}, {0x60, 0xFF, 0x2F, 0x00}, {0x60, 0xFF, 0x2F, 0x00},
                             {0x60, 0x91, 64, 90, 0x60, 0x81, 64, 0}, kEndOfTrack});
    TempFile file(smf(0, 96, {track}));
    MidiFileLoader loader(file.path());
    ASSERT_NE(loader.format1(), nullptr);
    const MidiF1Data& f1 = *loader.format1();
    ASSERT_EQ(f1.trackCount(), 17);
    EXPECT_EQ(summary(f1.track(1)), (Lines{"note 60 @0 d96 c0", "eot @192"}));
    // The inner ends fall at 192 and 288, and the next delta brings the note to 384. The second
    // end doesn't show, but its 96 ticks still count towards the note's time.
    EXPECT_EQ(summary(f1.track(2)), (Lines{"eot @192", "note 64 @384 d96 c1", "eot @480"}));
}

TEST_F(MidiFileTest, AfterMergingATempoPrecedesANoteOfTheSameTick)
{
    // In the file the note on comes before the tempo. Loading splits them into slot 3 for channel
    // 2 and slot 0 for the tempo, and the merge takes the lower slot first at equal times.
    const auto loader = loadAndMerge(
        smf(0, 480, {cat({{0, 0x92, 64, 90, 0, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40, 0x60, 0x82, 64, 0}, kEndOfTrack})}));
    ASSERT_NE(loader->format0(), nullptr);
    EXPECT_EQ(summary(loader->format0()->track()),
              (Lines{"tempo 1000000 @0", "name '' @0", "note 64 @0 d96 c2", "eot @96"}));
}

TEST_F(MidiFileTest, TrackNamesJoinFromTheLastTrack)
{
    const auto loader = loadAndMerge(smf(1, 480, {cat({nameEvent("A"), kEndOfTrack}), cat({nameEvent("B"), kEndOfTrack}),
                                                  cat({nameEvent("C"), {0, 0xC0, 5}, kEndOfTrack})}));
    ASSERT_NE(loader->format0(), nullptr);
    EXPECT_EQ(loader->format0()->track().metaText(metatype::kTrackName), "C / B / A");
}

TEST_F(MidiFileTest, MasterVolumesInTwoTracksAreToldOnceAndTheFirstCounts)
{
    // The volumes differ, 0x50 in track 0 and 0x20 in track 2, so the value read back shows which
    // one counts. Track 1 has the only note and would be the place for an inserted volume, hence
    // the count check on it.
    const Bytes mv = {0, 0xF0, 0x07, 0x7F, 0x7F, 0x04, 0x01, 0x00, 0x50, 0xF7};
    const Bytes mv2 = {0, 0xF0, 0x07, 0x7F, 0x7F, 0x04, 0x01, 0x00, 0x20, 0xF7};
    TempFile file(smf(1, 480, {cat({mv, kEndOfTrack}), cat({{0, 0x90, 60, 1, 1, 60, 0}, kEndOfTrack}), cat({mv2, kEndOfTrack})}));
    MidiFileLoader loader(file.path());
    EXPECT_EQ(messages_.texts(), Lines{"マスターボリュームが複数設定されています。"});
    ASSERT_NE(loader.format1(), nullptr);
    EXPECT_EQ(loader.format1()->track(0).masterVolume(testReader()), 0x50);
    EXPECT_EQ(loader.format1()->track(1).count(), 2);  // nothing inserted
}

TEST_F(MidiFileTest, SeventyTracksAnnouncedReadThirtyTwo)
{
    std::vector<Bytes> tracks(70, cat({{0, 0xC0, 1}, kEndOfTrack}));
    // All 70 chunks really follow the header, so the stop at 32 comes from the loader's limit and
    // not from missing data.
    Bytes bytes = header(1, 70, 480);
    for (const Bytes& t : tracks)
        bytes = cat({bytes, chunk(t)});
    TempFile file(bytes);
    MidiFileLoader loader(file.path());
    ASSERT_NE(loader.format1(), nullptr);
    EXPECT_EQ(loader.format1()->trackCount(), 32);
    EXPECT_EQ(loader.format1()->track(0).count(), 3);  // with the master volume
    EXPECT_EQ(loader.format1()->track(31).count(), 2);
    EXPECT_EQ(messages_.texts(), (Lines{"Track Error", kNoMasterVolume}));
}

TEST_F(MidiFileTest, AFileMustBeShorterThanOneBlock)
{
    // One track holding a sequencer-specific event padded to the size.
    auto fileOfSize = [](std::size_t size) {
        // For 327679 bytes the payload is 327679 - 32 = 327647. Its length splits into seven-bit
        // groups of 19, 127 and 95, written as 0x93 0xFF 0x5F. The 6 in the sum counts these three
        // bytes, which can hold lengths up to 2097151.
        const std::size_t payload = size - (14 + 8 + 6 + 4);  // header, chunk header, event head, end of track
        const Bytes head{0, 0xFF, 0x7F, static_cast<std::uint8_t>(0x80 | (payload >> 14)),
                         static_cast<std::uint8_t>(0x80 | ((payload >> 7) & 0x7F)), static_cast<std::uint8_t>(payload & 0x7F)};
        return smf(1, 480, {cat({head, Bytes(payload, 0x11), kEndOfTrack})});
    };
    const Bytes largest = fileOfSize(327679);
    ASSERT_EQ(largest.size(), 327679u);
    TempFile accepted(largest);
    MidiFileLoader ok(accepted.path());
    EXPECT_EQ(ok.fileLength(), 327679);
    ASSERT_NE(ok.format1(), nullptr);
    EXPECT_EQ(ok.format1()->track(0).count(), 3);
    EXPECT_EQ(messages_.texts(), Lines{kNoMasterVolume});

    messages_.clear();
    // One zero byte after the last chunk brings the size to 327680 and leaves the music as it was,
    // so the size alone decides.
    TempFile refused(cat({largest, {0}}));
    MidiFileLoader tooLarge(refused.path());
    EXPECT_EQ(tooLarge.fileLength(), 0);
    EXPECT_EQ(tooLarge.format1(), nullptr);
    EXPECT_EQ(messages_.texts(), Lines{"MidiFileLoaderでデータが大きすぎてロードできませんでした。"});
}

TEST_F(MidiFileTest, FormatZeroHeaderWithTwoTracksLoadsEmpty)
{
    // Format 0 allows one track, so this header contradicts itself. The load still leaves a length
    // above zero and 17 slots; hasHeaderDivision() is what tells this piece from a good one.
    TempFile file(cat({header(0, 2, 480), chunk(cat({{0, 0x90, 60, 1, 1, 60, 0}, kEndOfTrack}))}));
    MidiFileLoader loader(file.path());
    EXPECT_EQ(messages_.texts(),
              (Lines{"フォーマット１ではありません。", kNoMasterVolume, "MidiF1Dataで内部エラーが発生しました。"}));
    EXPECT_GT(loader.fileLength(), 0);
    ASSERT_NE(loader.format1(), nullptr);
    EXPECT_EQ(loader.format1()->trackCount(), 17);
    EXPECT_FALSE(loader.format1()->hasHeaderDivision());
    loader.toFormat0();
    // Neither the note nor the announced master volume reaches the merged track.
    EXPECT_EQ(summary(loader.format0()->track()), (Lines{"name '' @0", "eot @0"}));
}

TEST_F(MidiFileTest, FilesThatCannotBeReadLeaveNothing)
{
    MidiFileLoader missing("/nonexistent/tavimbo/a.mid");
    EXPECT_EQ(missing.fileLength(), 0);
    EXPECT_EQ(messages_.texts(), Lines{"Midiファイルが開けませんでした。/nonexistent/tavimbo/a.mid"});

    messages_.clear();
    TempFile format2(smf(2, 480, {kEndOfTrack}));
    MidiFileLoader other(format2.path());
    EXPECT_EQ(other.fileLength(), 0);
    EXPECT_EQ(other.format1(), nullptr);
    EXPECT_EQ(messages_.texts(), Lines{"Midiファイルではありません。"});

    // A Format 1 header without "MThd" anywhere: the check tells, the
    // silent Format 0 fallback fails, and the split has nothing to take.
    messages_.clear();
    Bytes noHeader = twoTrackFile();
    noHeader[0] = 'X';
    TempFile bad(noHeader);
    MidiFileLoader refused(bad.path());
    EXPECT_EQ(refused.fileLength(), 0);
    EXPECT_EQ(messages_.texts(), (Lines{"Midiファイルではないか、ファイルにマックバイナリがついています。",
                                        "MidiF1Dataで内部エラーが発生しました。", kNoMasterVolume}));
}

// A FIFO, a folder or a device node chosen as a MIDI file is refused at
// once, as a file that cannot be opened, instead of holding the window.
TEST_F(MidiFileTest, OnlyARegularFileIsOpened)
{
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("tavimbo-odd-midi-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string fifo = (dir / "pipe.mid").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {fifo, dir.string(), std::string("/dev/zero")}) {
        messages_.clear();
        std::atomic<bool> done{false};
        std::atomic<bool> unblocked{false};
        // A watchdog, so that a blocking open fails the test instead of hanging it.
        std::thread watchdog([&] {
            // 500 rounds of 10 ms give the loader about 5 seconds; a finished load ends the wait
            // within about one round.
            for (int i = 0; i < 500 && !done.load(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!done.load()) {
                unblocked.store(true);
                // Opening the write end releases a reader that is blocked in open. With O_NONBLOCK
                // the call returns -1 at once when no reader is there, so the watchdog can't get
                // stuck itself.
                const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
                if (writer >= 0)
                    ::close(writer);
            }
        });
        MidiFileLoader loader(path);
        // Set before the join, or the watchdog would run its full time. The join has to come
        // before the loop body ends, because the thread uses done and unblocked by reference.
        done.store(true);
        watchdog.join();
        EXPECT_FALSE(unblocked.load()) << path << " held the loader until something wrote to it";
        EXPECT_EQ(loader.fileLength(), 0) << path;
        EXPECT_EQ(messages_.texts(), Lines{"Midiファイルが開けませんでした。" + path}) << path;
    }
    std::filesystem::remove_all(dir);
}

struct ShortCase {
    const char* name;
    Bytes bytes;
    int mergedEvents;  // -1: nothing usable
};

class ShortFileTest : public MidiFileTest, public ::testing::WithParamInterface<ShortCase> {};

TEST_P(ShortFileTest, MissingBytesReadAsZero)
{
    TempFile file(GetParam().bytes);
    MidiFileLoader loader(file.path());
    ASSERT_EQ(loader.fileLength() != 0, GetParam().mergedEvents >= 0);
    if (loader.fileLength() != 0) {
        loader.toFormat0();
        ASSERT_NE(loader.format0(), nullptr);
        // The name and the end, with the master volume when the header
        // passed the Format 1 check.
        EXPECT_EQ(loader.format0()->track().count(), GetParam().mergedEvents);
    }
}

// FourBytes reads its missing format as 0 and gets 2 events, like the bare Format 0 header.
// ChunkHeaderCut announces three tracks and stops after 6 of the 8 bytes of the first chunk
// header, yet it passes the Format 1 check and gets 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShortFileTest,
    ::testing::Values(ShortCase{"Empty", {}, -1}, ShortCase{"FourBytes", {'M', 'T', 'h', 'd'}, 2},
                      ShortCase{"HeaderOnlyFormat1", header(1, 1, 480), 3},
                      ShortCase{"HeaderOnlyFormat0", header(0, 1, 480), 2},
                      ShortCase{"ChunkHeaderCut", cat({header(1, 3, 96), {'M', 'T', 'r', 'k', 0, 0}}), 3}),
    caseName<ShortCase>);

TEST_F(MidiFileTest, ADeltaCutByTheChunkEndLeavesTheNextTrackItsRunningStatus)
{
    const Bytes bytes = smf(1, 96, {{0x00, 0x90, 0x3C, 0x5A,  // note on 60
                                     0x30, 0x3C, 0x00,        // running status: its note off
                                     0x81, 0x81},             // a delta the chunk's end cuts off
                                    cat({{0x00, 0x3E, 0x64,   // running status: note on 62
                                          0x30, 0x3E, 0x00},  // and its note off
                                         kEndOfTrack})});
    TempFile file(bytes);
    MidiFileLoader loader(file.path());
    ASSERT_NE(loader.format1(), nullptr);
    // Track 0 has no end event, as its bytes ran out inside the delta: 0x81 and 0x81 both say that
    // another byte follows. Track 1 opens without a status byte and is read with the 0x90 of track
    // 0.
    EXPECT_EQ(summary(loader.format1()->track(0)), (Lines{"sysex 1=127 @0 c255", "note 60 @0 d48 c0"}));
    EXPECT_EQ(summary(loader.format1()->track(1)), (Lines{"note 62 @0 d48 c0", "eot @48"}));
    const std::string internal = "MidiTrackDataで内部エラーが発生しました。";
    EXPECT_EQ(messages_.texts(), (Lines{internal, internal, kNoMasterVolume}));
}

TEST_F(MidiFileTest, BadChunkTypeRepeatsForEveryFollowingTrack)
{
    Bytes bytes = smf(1, 96, {cat({{0, 0xC0, 1}, kEndOfTrack}), kEndOfTrack, kEndOfTrack});
    // The first track body takes 3 bytes for the program change and 4 for the end, so the index is
    // 14 + 8 + 7 = 29, the M of the second chunk.
    bytes[14 + 8 + 7] = 'X';  // the second chunk's type
    TempFile file(bytes);
    MidiFileLoader loader(file.path());
    ASSERT_NE(loader.format1(), nullptr);
    EXPECT_EQ(loader.format1()->track(0).count(), 3);
    // Two messages for one bad chunk: the intact third chunk is refused as well, while the first
    // track stays loaded.
    const Lines expected{"MIDIファイルではないか、マックバイナリがついているファイルです。",
                         "MIDIファイルではないか、マックバイナリがついているファイルです。", kNoMasterVolume};
    EXPECT_EQ(messages_.texts(), expected);
}

TEST_F(MidiFileTest, APatternAsksForTheFile)
{
    ScriptedPathAsker paths;
    MidiFileLoader loader("/tmp/*.mid");
    // No answer has been scripted yet, so the loader gets no path: nothing is loaded and no
    // message is recorded.
    EXPECT_EQ(loader.fileLength(), 0);
    ASSERT_EQ(paths.requests().size(), 1u);
    EXPECT_EQ(paths.requests()[0].kind, PathRequest::Kind::Open);
    EXPECT_EQ(paths.requests()[0].defaultExtension, "mid");
    EXPECT_EQ(paths.requests()[0].filter, "指定種別のSMFファイル|/tmp/*.mid|");
    EXPECT_TRUE(messages_.texts().empty());

    TempFile file(twoTrackFile());
    paths.answer(file.path());
    MidiFileLoader chosen("/tmp/*.mid");
    EXPECT_EQ(chosen.path(), file.path());
    EXPECT_NE(chosen.format1(), nullptr);
}

TEST_F(MidiFileTest, ToFormat0NeedsAReadyPiece)
{
    MidiFileLoader loader("/nonexistent/x.mid");
    // Drops the message about the file that could not be opened, so that just the one from
    // toFormat0() is compared.
    messages_.clear();
    loader.toFormat0();
    EXPECT_EQ(loader.format0(), nullptr);
    EXPECT_EQ(messages_.texts(), Lines{"MidiFileLoaderで内部エラーが発生しました。"});
}

}  // namespace
}  // namespace tavimbo
