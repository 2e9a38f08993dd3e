/*
 * Tests the path from wave files and a list on disk to playable samples. The Sample tests write
 * one generated wave, load it and read values back; the broken ones change a valid wave and check
 * that a failed load leaves the old contents. The SampleSet tests load whole folders and compare
 * entries with the recorded error messages, including lists and waves that are folders, pipes or
 * endless devices. The last test drives the list reader directly to see where it stops.
 */
#include "plugin/Sample.h"
#include "plugin/SampleList.h"
#include "plugin/SampleSet.h"
#include "WaveFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <future>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace sorbilan {
namespace {

using test::TempFolder;
using test::WaveSpec;

class SampleTest : public ::testing::Test {
protected:
    // Each call overwrites the same w.wav and loads into the same sample_, so a second call in a
    // test shows what a load does to a sample already filled.
    bool load(const WaveSpec& wave)
    {
        folder_.writeWave("w.wav", wave);
        return sample_.loadWaveFile((folder_.sampleData() / "w.wav").string());
    }

    TempFolder folder_;
    Sample sample_;
};

TEST_F(SampleTest, FreshSampleIsEmptyAndReadsZero)
{
    EXPECT_EQ(sample_.dataSize(), 0u);
    EXPECT_EQ(sample_.frameCount(), 0u);
    EXPECT_EQ(sample_.value(0, 0), 0);
    EXPECT_DOUBLE_EQ(sample_.rootFrequency(), 440.0);
}

TEST_F(SampleTest, SixteenBitMonoReadsFramesAndZeroPastTheEnd)
{
    WaveSpec wave;
    wave.data = test::pcm16({-32768, -1, 32767});
    // An unknown chunk ahead of the format makes the reader find chunks by name and skip by size
    // instead of trusting fixed offsets.
    wave.junkBeforeFmt = true;
    ASSERT_TRUE(load(wave));
    EXPECT_EQ(sample_.frameCount(), 3u);
    // Mono data answers for both channels.
    for (int c : {0, 1}) {
        EXPECT_EQ(sample_.value(0, c), -32768);
        EXPECT_EQ(sample_.value(1, c), -1);
        EXPECT_EQ(sample_.value(2, c), 32767);
        EXPECT_EQ(sample_.value(3, c), 0);
        // The largest index, doubled to a byte offset, would wrap round; the range check has to
        // come before the multiplication.
        EXPECT_EQ(sample_.value(~0ull, c), 0);
    }
}

// Eight-bit waves store silence as 128, so 0 reads as -128 and 255 as 127. Without rescaling, such
// a sample plays far more quietly than a 16-bit one at the same gain.
TEST_F(SampleTest, EightBitMonoIsUnsignedMinus128WithoutRescaling)
{
    WaveSpec wave;
    wave.bitsPerSample = 8;
    wave.blockAlign = 1;
    wave.data = {0, 1, 128, 255};
    ASSERT_TRUE(load(wave));
    EXPECT_EQ(sample_.frameCount(), 4u);
    EXPECT_EQ(sample_.value(0, 0), -128);
    EXPECT_EQ(sample_.value(1, 1), -127);
    EXPECT_EQ(sample_.value(2, 0), 0);
    EXPECT_EQ(sample_.value(3, 1), 127);
    EXPECT_EQ(sample_.value(4, 0), 0);
}

TEST_F(SampleTest, StereoDataIsReadAsInterleavedChannels)
{
    WaveSpec wave;
    wave.channels = 2;
    wave.blockAlign = 4;
    wave.data = test::pcm16({100, -100, 200, -200});
    ASSERT_TRUE(load(wave));
    // Four values are 8 bytes, and a block of 4 bytes holds one value per channel, so there are 2
    // frames.
    EXPECT_EQ(sample_.frameCount(), 2u);
    EXPECT_EQ(sample_.value(1, 0), 200);
    EXPECT_EQ(sample_.value(1, 1), -200);
    EXPECT_EQ(sample_.value(1, 3), -200);  // only the low bit picks the channel
}

// The header declares 8 bytes and the file holds 4. The size follows the header, and the 2 values
// that are not there read as 0.
TEST_F(SampleTest, ADataChunkShorterThanDeclaredKeepsItsSizeWithSilence)
{
    WaveSpec wave;
    wave.data = test::pcm16({7, 8});
    wave.declaredDataSize = 8;
    ASSERT_TRUE(load(wave));
    EXPECT_EQ(sample_.dataSize(), 8u);
    EXPECT_EQ(sample_.value(1, 0), 8);
    EXPECT_EQ(sample_.value(2, 0), 0);
    EXPECT_EQ(sample_.value(3, 0), 0);
}

TEST_F(SampleTest, FormatFieldsComeFromTheFile)
{
    WaveSpec wave;
    wave.sampleRate = 22050;
    // A format chunk of 18 bytes has 2 more than the plain 16; the reader must step over them to
    // reach the data.
    wave.fmtSize = 18;
    wave.data = test::pcm16({1});
    ASSERT_TRUE(load(wave));
    EXPECT_EQ(sample_.format().sampleRate, 22050);
    EXPECT_EQ(sample_.format().bitsPerSample, 16);
    EXPECT_EQ(sample_.format().channels, 1);
    EXPECT_EQ(sample_.format().blockAlign, 2);
}

struct BrokenCase {
    const char* label;
    WaveSpec wave;
};

// Starts from a valid wave of two frames of 5, so the change is what makes it fail. Neither the 5
// nor the 2 frames match the earlier contents, so any trace of the failed load would show.
WaveSpec broken(void (*change)(WaveSpec&))
{
    WaveSpec wave;
    wave.data = test::pcm16({5, 5});
    change(wave);
    return wave;
}

class BrokenWaveTest : public SampleTest, public ::testing::WithParamInterface<BrokenCase> {};

TEST_P(BrokenWaveTest, FailsAndKeepsWhatTheSampleHad)
{
    ASSERT_TRUE(load(test::constantWave(1234, 3)));
    EXPECT_FALSE(load(GetParam().wave));
    EXPECT_EQ(sample_.frameCount(), 3u);
    EXPECT_EQ(sample_.value(2, 0), 1234);
}

// The short format chunks end at 12 bytes, just before the block align field, and at 14, just
// before the bits per sample.
INSTANTIATE_TEST_SUITE_P(
    Files, BrokenWaveTest,
    ::testing::Values(BrokenCase{"NotWave", broken([](WaveSpec& s) { s.form = "AVI "; })},
                      BrokenCase{"NoFmt", broken([](WaveSpec& s) { s.withFmt = false; })},
                      BrokenCase{"NoData", broken([](WaveSpec& s) { s.withData = false; })},
                      BrokenCase{"FmtTooShortForBlockAlign", broken([](WaveSpec& s) { s.fmtSize = 12; })},
                      BrokenCase{"BlockAlignZero", broken([](WaveSpec& s) { s.blockAlign = 0; })},
                      BrokenCase{"FmtWithoutBitsPerSample", broken([](WaveSpec& s) { s.fmtSize = 14; })},
                      BrokenCase{"NoChannels", broken([](WaveSpec& s) { s.channels = 0; })},
                      BrokenCase{"ThreeChannels", broken([](WaveSpec& s) {
                                     // Block size and data are made to fit three 16-bit channels,
                                     // so the channel count is the one thing left to refuse.
                                     s.channels = 3;
                                     s.blockAlign = 6;
                                     s.data = test::pcm16({1, 2, 3});
                                 })},
                      BrokenCase{"RateZero", broken([](WaveSpec& s) { s.sampleRate = 0; })},
                      BrokenCase{"BlockAlignTooSmallForStereo", broken([](WaveSpec& s) {
                                     s.channels = 2;
                                     s.blockAlign = 2;
                                 })},
                      BrokenCase{"BlockAlignTooLarge", broken([](WaveSpec& s) { s.blockAlign = 4; })},
                      BrokenCase{"AdpcmTag2", broken([](WaveSpec& s) { s.formatTag = 2; })},
                      BrokenCase{"ALawTag6", broken([](WaveSpec& s) { s.formatTag = 6; })},
                      BrokenCase{"TwelveBitPcm", broken([](WaveSpec& s) { s.bitsPerSample = 12; })},
                      BrokenCase{"SixteenBitFloat", broken([](WaveSpec& s) { s.formatTag = 3; })},
                      BrokenCase{"ExtensibleAdpcm", broken([](WaveSpec& s) { s.subformat = 2; })},
                      BrokenCase{"ExtensibleOfAnotherVendor", broken([](WaveSpec& s) {
                                     // The format number says PCM, but the rest of the identifier
                                     // is not the standard one, so the number alone must not be
                                     // accepted.
                                     s.subformat = 1;
                                     s.standardSubformat = false;
                                 })},
                      BrokenCase{"DataDeclaringFourGiB", broken([](WaveSpec& s) { s.declaredDataSize = 0xFFFFFFFFu; })},
                      BrokenCase{"DataDeclaringOneValueBeyondTheLimit",
                                 broken([](WaveSpec& s) { s.declaredDataSize = 2 * Sample::kMaxValues + 2; })}),
    [](const ::testing::TestParamInfo<BrokenCase>& p) { return std::string(p.param.label); });

TEST_F(SampleTest, MissingTruncatedAndEmptyPathsFail)
{
    EXPECT_FALSE(sample_.loadWaveFile(""));
    EXPECT_FALSE(sample_.loadWaveFile((folder_.path() / "none.wav").string()));
    auto bytes = test::waveBytes(test::constantWave(1, 4));
    // The RIFF header takes 12 bytes and the chunk header 8, so 30 bytes leave 10 of the 16 format
    // bytes.
    bytes.resize(30);  // cut inside the "fmt " chunk
    test::writeBytes(folder_.sampleData() / "cut.wav", bytes);
    EXPECT_FALSE(sample_.loadWaveFile((folder_.sampleData() / "cut.wav").string()));
}

// The line without commas has too few fields and takes no place, while the missing file does. Were
// its entry dropped, Dog would move from index 2 to 1 and answer to another program number. Notes
// 60, 69 and 81 give about 261.63, 440 and 880 Hz.
TEST(SampleSetTest, LoadsTheListedFilesWithNamesAndRootFrequencies)
{
    test::ErrorBoxRecorder boxes;
    TempFolder folder;
    folder.writeWave("a.wav", test::constantWave(100, 4));
    folder.writeWave("b.wav", test::constantWave(200, 4));
    folder.writeList("a.wav,Cat,60\nnot a sample line\nmissing.wav,Gone,69\nb.wav,Dog,81\n");

    SampleSet set;
    set.load(folder.path().string());
    ASSERT_EQ(set.count(), 3);
    EXPECT_EQ(set.sample(0).name(), "Cat");
    EXPECT_NEAR(set.sample(0).rootFrequency(), 261.63, 0.005);
    EXPECT_EQ(set.sample(0).value(0, 0), 100);
    // A file that does not load still takes its place, silent.
    EXPECT_EQ(set.sample(1).name(), "Gone");
    EXPECT_DOUBLE_EQ(set.sample(1).rootFrequency(), 440.0);
    EXPECT_EQ(set.sample(1).frameCount(), 0u);
    EXPECT_EQ(set.sample(2).value(3, 1), 200);
    EXPECT_DOUBLE_EQ(set.sample(2).rootFrequency(), 880.0);
    EXPECT_EQ(boxes.boxes(), std::vector<std::string>{"Error: Wave file load failed."});
}

// Having no list is a normal state and stays silent, unlike a list that exists but cannot be read.
TEST(SampleSetTest, AMissingListGivesNoSamplesAndNoMessage)
{
    test::ErrorBoxRecorder boxes;
    TempFolder folder;
    SampleSet set;
    set.load(folder.path().string());
    EXPECT_EQ(set.count(), 0);
    EXPECT_TRUE(boxes.boxes().empty());
}

// On Linux a folder can be opened for reading and fails at the first read, so checking the open
// alone would miss it. The recorder covers both halves, hence the two messages at the end.
TEST(SampleSetTest, AListOrWaveThatIsAFolderIsUnreadableNotFatal)
{
    test::ErrorBoxRecorder boxes;
    TempFolder unreadableList;
    std::filesystem::create_directory(unreadableList.sampleData() / "samples.txt");
    SampleSet none;
    none.load(unreadableList.path().string());
    EXPECT_EQ(none.count(), 0);
    EXPECT_EQ(boxes.boxes(), std::vector<std::string>{"Error: Sample list load failed."});

    TempFolder unreadableWave;
    std::filesystem::create_directory(unreadableWave.sampleData() / "w.wav");
    unreadableWave.writeList("w.wav,Folder,60\n");
    SampleSet silent;
    silent.load(unreadableWave.path().string());
    ASSERT_EQ(silent.count(), 1);
    EXPECT_EQ(silent.sample(0).frameCount(), 0u);
    EXPECT_EQ(boxes.boxes(), (std::vector<std::string>{"Error: Sample list load failed.", "Error: Wave file load failed."}));
}

// The 130 lines are two more than the table holds. The first 128 are kept, S0 to S127, and the
// surplus is no error.
TEST(SampleSetTest, LinesBeyondTheTableAreIgnored)
{
    test::ErrorBoxRecorder boxes;
    TempFolder folder;
    folder.writeWave("a.wav", test::constantWave(1, 1));
    std::string list;
    for (int i = 0; i < 130; ++i)
        list += "a.wav,S" + std::to_string(i) + ",60\n";
    folder.writeList(list);

    SampleSet set;
    set.load(folder.path().string());
    EXPECT_EQ(set.count(), SampleSet::kCapacity);
    EXPECT_EQ(set.sample(127).name(), "S127");
    EXPECT_TRUE(boxes.boxes().empty());
}

}  // namespace
}  // namespace sorbilan

namespace sorbilan {
namespace {

// The set that ships beside the plug-in: the first line must be the coo
// (program 0) and the sixth the meow (program 5); every file 16-bit mono
// 44100 Hz and long enough to hold a note.
TEST(ShippedSampleSetTest, EveryListedFileLoadsInTheShippedFormat)
{
    test::ErrorBoxRecorder boxes;
    SampleSet set;
    set.load(SHIPPED_SAMPLE_FOLDER);
    // Must stop the test here, as the sample at index 5 is read next.
    ASSERT_GE(set.count(), 6);
    EXPECT_EQ(set.sample(0).name(), "Pigeon Coo");
    EXPECT_EQ(set.sample(5).name(), "Cat Meow");
    for (int i = 0; i < set.count(); ++i) {
        const Sample& s = set.sample(i);
        // Adds the sample's name to any failure in this round of the loop.
        SCOPED_TRACE(s.name());
        EXPECT_LE(s.name().size(), 24u);
        EXPECT_EQ(s.format().bitsPerSample, 16);
        EXPECT_EQ(s.format().channels, 1);
        EXPECT_EQ(s.format().sampleRate, 44100);
        const double seconds = static_cast<double>(s.frameCount()) / 44100.0;
        EXPECT_GE(seconds, 2.0);
        EXPECT_LE(seconds, 3.0);
    }
    EXPECT_TRUE(boxes.boxes().empty());
}

}  // namespace
}  // namespace sorbilan

namespace sorbilan {
namespace {

// What a user may point the list, or a line of it, at that is no file of
// samples: each is refused at once. The load runs in a child process first,
// so that a load that hangs or reads without end fails the test.
struct SpecialFileCase {
    const char* label;
    bool asList;  // the list itself, or a wave file it names
    bool fifo;    // a FIFO, or a symbolic link to /dev/zero
};

class SpecialFileTest : public ::testing::TestWithParam<SpecialFileCase> {};

TEST_P(SpecialFileTest, IsRefusedAtOnceWithTheMessageAndTheRestLoads)
{
    const SpecialFileCase& c = GetParam();
    TempFolder folder;
    folder.writeWave("good.wav", test::constantWave(500, 10));
    const std::filesystem::path special = folder.sampleData() / (c.asList ? "samples.txt" : "odd.wav");
    // When the list itself is the special file, writing a normal one would take its name.
    if (!c.asList)
        folder.writeList("good.wav,Good,60\nodd.wav,Odd,61\n");
    // The two hang a careless reader differently: opening a FIFO for reading waits for a writer
    // that does not come, and /dev/zero has neither an end nor a line break.
    if (c.fifo)
        ASSERT_EQ(mkfifo(special.c_str(), 0600), 0);
    else
        std::filesystem::create_symlink("/dev/zero", special);

    const std::string path = folder.path().string();
    ASSERT_TRUE(test::endsWithin(10000, [&] {
        test::ErrorBoxRecorder quiet;
        SampleSet set;
        set.load(path);
    })) << "the load did not end within 10 s";

    // The load is repeated here because the child's set and messages are not visible in this
    // process.
    test::ErrorBoxRecorder boxes;
    SampleSet set;
    set.load(path);
    if (c.asList) {
        EXPECT_EQ(set.count(), 0);
        EXPECT_EQ(boxes.boxes(), std::vector<std::string>{"Error: Sample list load failed."});
    } else {
        // The good file before the odd one must still load, and the odd one keeps its place, named
        // but empty.
        ASSERT_EQ(set.count(), 2);
        EXPECT_EQ(set.sample(0).value(9, 0), 500);
        EXPECT_EQ(set.sample(1).name(), "Odd");
        EXPECT_EQ(set.sample(1).frameCount(), 0u);
        EXPECT_EQ(boxes.boxes(), std::vector<std::string>{"Error: Wave file load failed."});
    }
}

INSTANTIATE_TEST_SUITE_P(Files, SpecialFileTest,
                         ::testing::Values(SpecialFileCase{"ListIsAFifo", true, true},
                                           SpecialFileCase{"ListIsDevZero", true, false},
                                           SpecialFileCase{"WaveIsAFifo", false, true},
                                           SpecialFileCase{"WaveIsDevZero", false, false}),
                         [](const ::testing::TestParamInfo<SpecialFileCase>& p) { return std::string(p.param.label); });

TEST(SampleSetTest, ALineBeyondTheLimitEndsTheListAfterTheEntriesBeforeIt)
{
    test::ErrorBoxRecorder boxes;
    TempFolder folder;
    folder.writeWave("a.wav", test::constantWave(1, 1));
    // At the limit a line is read (as pieces); one character more ends the list.
    const std::string longest = "a.wav,AtLimit,60," + std::string(kListLineLimit - 17, 'x') + "\n";
    // The 17 characters of fields plus the filler make the second line exactly the limit. Its
    // further pieces are x without commas and yield no entries. The line of y is one over: A,
    // AtLimit and B stay, C is not reached, and one message is given.
    folder.writeList("a.wav,A,60\n" + longest + "a.wav,B,61\n" + std::string(kListLineLimit + 1, 'y') +
                     "\na.wav,C,62\n");
    SampleSet set;
    set.load(folder.path().string());
    ASSERT_EQ(set.count(), 3);
    EXPECT_EQ(set.sample(1).name(), "AtLimit");
    EXPECT_EQ(set.sample(2).name(), "B");
    EXPECT_EQ(boxes.boxes(), std::vector<std::string>{"Error: Sample list load failed."});
}

// The reader takes no line after the 128th entry: a list fed through a pipe
// whose writer stays open must come back, as a reader that reads to the end
// would wait for ever.
TEST(SampleListReaderTest, StopsAtTheLastEntryUsedWithoutReadingFurther)
{
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::string list;
    for (int i = 0; i < 300; ++i)
        list += "a.wav,S" + std::to_string(i) + ",60\n";
    // The 300 lines come to 4090 bytes, which the pipe's buffer holds, so this write does not wait
    // for a reader.
    ASSERT_EQ(write(ends[1], list.data(), list.size()), static_cast<ssize_t>(list.size()));
    std::FILE* in = fdopen(ends[0], "rb");
    std::vector<SampleListEntry> entries;
    // Reading on another thread lets this one limit the wait. The entries are looked at after get
    // has returned, when that thread is done with them.
    auto reading = std::async(std::launch::async, [&] { return readSampleList(in, 128, entries); });
    const bool ended = reading.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    close(ends[1]);  // lets a reader that waits for the end go on
    // The order matters: the writing end is closed first, or get could wait for ever on a stuck
    // reader, and the stream is closed once nobody reads it. The check of ended comes last, so a
    // failure still cleans up.
    const ListReading result = reading.get();
    std::fclose(in);
    ASSERT_TRUE(ended) << "the reader waited for more lines than it uses";
    EXPECT_EQ(result, ListReading::complete);
    ASSERT_EQ(entries.size(), 128u);
    EXPECT_EQ(entries.back().name, "S127");
}

}  // namespace
}  // namespace sorbilan
