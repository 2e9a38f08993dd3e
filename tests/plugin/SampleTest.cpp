#include "plugin/Sample.h"
#include "plugin/SampleSet.h"
#include "WaveFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <fstream>
#include <string>
#include <unistd.h>

namespace sorbilan {
namespace {

using test::TempFolder;
using test::WaveSpec;

class SampleTest : public ::testing::Test {
protected:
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
    wave.junkBeforeFmt = true;
    ASSERT_TRUE(load(wave));
    EXPECT_EQ(sample_.frameCount(), 3u);
    for (int c : {0, 1}) {
        EXPECT_EQ(sample_.value(0, c), -32768);
        EXPECT_EQ(sample_.value(1, c), -1);
        EXPECT_EQ(sample_.value(2, c), 32767);
        EXPECT_EQ(sample_.value(3, c), 0);
        EXPECT_EQ(sample_.value(~0ull, c), 0);
    }
}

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
    EXPECT_EQ(sample_.frameCount(), 2u);
    EXPECT_EQ(sample_.value(1, 0), 200);
    EXPECT_EQ(sample_.value(1, 1), -200);
    EXPECT_EQ(sample_.value(1, 3), -200);  // only the low bit picks the channel
}

TEST_F(SampleTest, AHeaderThatUnderstatesItsFramesNeverReadsPastTheData)
{
    WaveSpec wave;
    wave.channels = 2;
    wave.blockAlign = 2;  // too small for two 16-bit channels
    wave.data = test::pcm16({1, 2, 3, 4});
    ASSERT_TRUE(load(wave));
    EXPECT_EQ(sample_.frameCount(), 4u);
    EXPECT_EQ(sample_.value(1, 1), 4);
    EXPECT_EQ(sample_.value(2, 0), 0);
    EXPECT_EQ(sample_.value(3, 1), 0);
}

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

// Resident memory of this process in bytes.
std::size_t residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

TEST_F(SampleTest, ADataChunkDeclaringGigabytesHoldsOnlyWhatTheFileHas)
{
    WaveSpec wave;
    wave.data = test::pcm16({7, 8});
    wave.declaredDataSize = 0xFFFFFFF0u;
    const std::size_t before = residentBytes();
    ASSERT_TRUE(load(wave));
    EXPECT_LT(residentBytes() - before, std::size_t{64} << 20) << "a 50-byte file must not take gigabytes";
    EXPECT_EQ(sample_.dataSize(), 0xFFFFFFF0u);
    EXPECT_EQ(sample_.frameCount(), 0x7FFFFFF8u);
    EXPECT_EQ(sample_.value(1, 0), 8);
    EXPECT_EQ(sample_.value(2, 0), 0);
    EXPECT_EQ(sample_.value(0x7FFFFFF7u, 1), 0);
}

TEST_F(SampleTest, FormatFieldsComeFromTheFile)
{
    WaveSpec wave;
    wave.sampleRate = 22050;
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

INSTANTIATE_TEST_SUITE_P(
    Files, BrokenWaveTest,
    ::testing::Values(BrokenCase{"NotWave", broken([](WaveSpec& s) { s.form = "AVI "; })},
                      BrokenCase{"NoFmt", broken([](WaveSpec& s) { s.withFmt = false; })},
                      BrokenCase{"NoData", broken([](WaveSpec& s) { s.withData = false; })},
                      BrokenCase{"FmtTooShortForBlockAlign", broken([](WaveSpec& s) { s.fmtSize = 12; })},
                      BrokenCase{"BlockAlignZero", broken([](WaveSpec& s) { s.blockAlign = 0; })}),
    [](const ::testing::TestParamInfo<BrokenCase>& p) { return std::string(p.param.label); });

TEST_F(SampleTest, MissingTruncatedAndEmptyPathsFail)
{
    EXPECT_FALSE(sample_.loadWaveFile(""));
    EXPECT_FALSE(sample_.loadWaveFile((folder_.path() / "none.wav").string()));
    auto bytes = test::waveBytes(test::constantWave(1, 4));
    bytes.resize(30);  // cut inside the "fmt " chunk
    test::writeBytes(folder_.sampleData() / "cut.wav", bytes);
    EXPECT_FALSE(sample_.loadWaveFile((folder_.sampleData() / "cut.wav").string()));
}

// Every instance of the plug-in loads the same files: a file's data is held
// once for all the samples that read the same bytes from it, and a file
// whose bytes have changed since gives the new bytes to the samples loaded
// after the change, piece for piece wherever the change lies.
TEST_F(SampleTest, SamplesOfOneFileShareItsDataWhileTheFileHoldsTheSameBytes)
{
    constexpr std::size_t kFrames = 40000;  // 80000 bytes: several pieces of the comparison
    WaveSpec original;
    original.data.resize(2 * kFrames);
    for (std::size_t i = 0; i < original.data.size(); ++i)
        original.data[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
    // A changed byte at the start, at and around a piece's edge (16384),
    // inside and at the very end; none at all.
    const std::optional<std::size_t> changes[] = {0, 16383, 16384, 50001, 2 * kFrames - 1, std::nullopt};
    const std::string path = (folder_.sampleData() / "w.wav").string();
    for (const std::optional<std::size_t>& at : changes) {
        SCOPED_TRACE(at ? std::to_string(*at) : "unchanged");
        folder_.writeWave("w.wav", original);
        Sample first, second;
        ASSERT_TRUE(first.loadWaveFile(path));
        ASSERT_TRUE(second.loadWaveFile(path));
        EXPECT_EQ(second.data(), first.data());

        WaveSpec changed = original;
        if (at)
            changed.data[*at] ^= 0x5A;
        folder_.writeWave("w.wav", changed);
        Sample third, fourth;
        ASSERT_TRUE(third.loadWaveFile(path));
        ASSERT_TRUE(fourth.loadWaveFile(path));
        EXPECT_EQ(at.has_value(), third.data() != first.data());
        EXPECT_EQ(fourth.data(), third.data());
        ASSERT_EQ(third.storedSize(), changed.data.size());
        EXPECT_EQ(std::memcmp(third.data(), changed.data.data(), changed.data.size()), 0);
        EXPECT_EQ(std::memcmp(first.data(), original.data.data(), original.data.size()), 0)
            << "a sample loaded before the change keeps what it read";
    }
    // Another size, or a file of the same bytes under another name, is
    // read for itself.
    Sample longer, elsewhere, same;
    ASSERT_TRUE(same.loadWaveFile(path));
    WaveSpec extended = original;
    extended.data.insert(extended.data.end(), {1, 2});
    folder_.writeWave("w.wav", extended);
    ASSERT_TRUE(longer.loadWaveFile(path));
    EXPECT_NE(longer.data(), same.data());
    EXPECT_EQ(longer.frameCount(), kFrames + 1);
    folder_.writeWave("v.wav", extended);
    ASSERT_TRUE(elsewhere.loadWaveFile((folder_.sampleData() / "v.wav").string()));
    EXPECT_NE(elsewhere.data(), longer.data());
    EXPECT_EQ(std::memcmp(elsewhere.data(), longer.data(), extended.data.size()), 0);
}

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

TEST(SampleSetTest, AMissingListGivesNoSamplesAndNoMessage)
{
    test::ErrorBoxRecorder boxes;
    TempFolder folder;
    SampleSet set;
    set.load(folder.path().string());
    EXPECT_EQ(set.count(), 0);
    EXPECT_TRUE(boxes.boxes().empty());
}

TEST(SampleSetTest, AListOrWaveThatIsAFolderIsUnreadableNotFatal)
{
    test::ErrorBoxRecorder boxes;
    TempFolder unreadableList;
    std::filesystem::create_directory(unreadableList.sampleData() / "samples.txt");
    SampleSet none;
    none.load(unreadableList.path().string());
    EXPECT_EQ(none.count(), 0);
    EXPECT_TRUE(boxes.boxes().empty());

    TempFolder unreadableWave;
    std::filesystem::create_directory(unreadableWave.sampleData() / "w.wav");
    unreadableWave.writeList("w.wav,Folder,60\n");
    SampleSet silent;
    silent.load(unreadableWave.path().string());
    ASSERT_EQ(silent.count(), 1);
    EXPECT_EQ(silent.sample(0).frameCount(), 0u);
    EXPECT_EQ(boxes.boxes(), std::vector<std::string>{"Error: Wave file load failed."});
}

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
    ASSERT_GE(set.count(), 6);
    EXPECT_EQ(set.sample(0).name(), "Pigeon Coo");
    EXPECT_EQ(set.sample(5).name(), "Cat Meow");
    for (int i = 0; i < set.count(); ++i) {
        const Sample& s = set.sample(i);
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
