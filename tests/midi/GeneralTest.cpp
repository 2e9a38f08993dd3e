/*
 * Checks the General helpers for file extensions, MIDI time, file reading, error texts, memory
 * blocks, MacBinary headers and path questions. Tests that expect messages create a
 * MessageRecorder before the first call and then compare the texts, and in places the modality, in
 * the order they were raised. The path test does the same with scripted answers and recorded
 * requests. Output variables often start with a value the call must overwrite, so a result that
 * was never written shows up as a failure.
 */
#include "midi/General.h"

#include "RecordingPrompts.h"
#include "SmfBytes.h"

#include <gtest/gtest.h>

namespace tavimbo {
namespace {

using test::Bytes;
using test::MessageRecorder;
using test::TempFile;

const std::string kTooLarge = "データが大きすぎます。";

struct ExtensionCase {
    const char* name;
    const char* path;
    const char* extension;
};

class FileExtensionTest : public ::testing::TestWithParam<ExtensionCase> {};

TEST_P(FileExtensionTest, TextAfterTheLastDotInSmallLetters)
{
    EXPECT_EQ(General::fileExtension(GetParam().path), GetParam().extension);
}

// The last dot is searched in the whole path, folders included: in /home/v1.2/Take it is the one
// before 2, which gives 2/take. Without a dot the whole path comes back in small letters, and a
// dot at the end gives an empty text.
INSTANTIATE_TEST_SUITE_P(Paths, FileExtensionTest,
                         ::testing::Values(ExtensionCase{"CapitalsBecomeSmall", "/home/a/SONG.MID", "mid"},
                                           ExtensionCase{"FourLetters", "/home/a/song.midi", "midi"},
                                           ExtensionCase{"MixedCase", "/home/a/take.QnL", "qnl"},
                                           ExtensionCase{"NoDotGivesThePath", "/HOME/A/NODOT", "/home/a/nodot"},
                                           ExtensionCase{"DotInAFolder", "/home/v1.2/Take", "2/take"},
                                           ExtensionCase{"TrailingDot", "/home/a/trail.", ""}),
                         test::caseName<ExtensionCase>);

struct TimeCase {
    double seconds;
    std::int64_t ticks;
    std::int32_t division;
    std::int32_t tempo;
};

TEST(MidiTime, TicksToSecondsInTheOrderOfTheFormula)
{
    // 480 ticks at 480 per quarter note are one quarter, which lasts 500000 microseconds, or 0.5
    // seconds.
    EXPECT_DOUBLE_EQ(General::ticksToSeconds(480, 480, 500000), 0.5);
    EXPECT_EQ(General::ticksToSeconds(0, 480, 500000), 0.0);
    // 6 / 120 * 500000 * 0.000001 lies just below 0.025 in doubles, so the
    // delay in whole milliseconds is 24, one below the exact 25.
    EXPECT_EQ(static_cast<int>(General::ticksToSeconds(6, 120, 500000) * 1000), 24);
    // 60 / 480 of half a second is 62.5 milliseconds, and the cast drops the half.
    EXPECT_EQ(static_cast<int>(General::ticksToSeconds(60, 480, 500000) * 1000), 62);
    EXPECT_EQ(static_cast<int>(General::ticksToSeconds(240, 480, 500000) * 1000), 250);
}

TEST(MidiTime, SecondsToTicksTruncates)
{
    // The 0.96 and 1.92 tick cases tell truncation from rounding, which would give 1 and 2 instead
    // of 0 and 1.
    const TimeCase cases[] = {
        {0.001, 0, 480, 500000},  // 0.96 ticks
        {0.5, 480, 480, 500000},
        {0.0, 0, 480, 500000},
        {0.001, 1, 480, 250000},  // 1.92 ticks
        {1.0, 96, 96, 1000000},
    };
    for (const TimeCase& c : cases)
        EXPECT_EQ(General::secondsToTicks(c.seconds, c.division, c.tempo), c.ticks) << c.seconds << " s at " << c.tempo;
}

TEST(GeneralFiles, ReadFileOfExactlyOneBlockWarnsAndKeepsAll)
{
    MessageRecorder messages;
    Bytes bytes(General::kFileBlockSize, 0x5A);
    // The last byte differs from the rest, so the check below proves that the read reached the
    // very end of the block.
    bytes.back() = 0x11;
    TempFile file(bytes);
    auto block = General::allocZeroed(General::kFileBlockSize);
    std::int32_t length = -1;

    EXPECT_TRUE(General::readFile(file.path(), block.get(), length));
    EXPECT_EQ(length, General::kFileBlockSize);
    EXPECT_EQ(block[General::kFileBlockSize - 1], 0x11);
    // A file that just fills the block still loads and returns true, but already raises the
    // warning; one byte less, as tested below, stays silent.
    ASSERT_EQ(messages.texts(), std::vector<std::string>{kTooLarge});
    EXPECT_EQ(messages.entries()[0].modality, MessageModality::SystemModal);

    // Without this the warning from the first read would still be there and fail the check for
    // silence.
    messages.clear();
    file.write(Bytes(General::kFileBlockSize - 1, 1));
    EXPECT_TRUE(General::readFile(file.path(), block.get(), length));
    EXPECT_EQ(length, General::kFileBlockSize - 1);
    EXPECT_TRUE(messages.texts().empty());
}

TEST(GeneralFiles, MissingFileReportsTheCodeThenThePath)
{
    MessageRecorder messages;
    const std::string path = "/nonexistent/tavimbo/none.mid";
    auto block = General::allocZeroed(General::kFileBlockSize);
    // Starts at 99 to show that a failed read sets the length to 0.
    std::int32_t length = 99;

    EXPECT_FALSE(General::readFile(path, block.get(), length));
    EXPECT_EQ(length, 0);
    EXPECT_FALSE(General::readFileExact(path, block.get(), 10));
    // Each of the two failed reads raises two messages, the error text and then the path; the
    // checks below look at the first pair.
    ASSERT_EQ(messages.entries().size(), 4u);
    EXPECT_EQ(messages.entries()[0].text, "ファイルが開けませんでした。ファイルリストを絶対パスで記述してみてください。"
                                          "あるいは、出力フォルダや作業フォルダの設定などを確認してください。");
    EXPECT_EQ(messages.entries()[0].modality, MessageModality::SystemModal);
    EXPECT_EQ(messages.entries()[1].text, path);
    EXPECT_EQ(messages.entries()[1].modality, MessageModality::Ordinary);
}

TEST(GeneralFiles, ReadFileExactReportsAShortFile)
{
    MessageRecorder messages;
    TempFile file(Bytes{1, 2, 3});
    std::uint8_t block[8] = {};
    EXPECT_TRUE(General::readFileExact(file.path(), block, 3));
    EXPECT_TRUE(messages.texts().empty());
    // Asking for 5 bytes of a 3-byte file still returns true; the message is the only sign of the
    // shortfall, and the bytes that exist are in the block.
    EXPECT_TRUE(General::readFileExact(file.path(), block, 5));
    EXPECT_EQ(messages.texts(), std::vector<std::string>{kTooLarge});
    EXPECT_EQ(block[2], 3);
}

TEST(GeneralErrors, CodesHaveTheirTextsAndOthersTheGeneralOne)
{
    MessageRecorder messages;
    General::reportError(General::kOutOfMemory);
    // A code without a text of its own, so the general one is expected.
    General::reportError(3);
    EXPECT_EQ(messages.texts(), (std::vector<std::string>{"メモリーが不足しています。", "Generalでエラーが発生しました。"}));
    EXPECT_EQ(messages.entries()[0].caption, "Tavimbo");
}

TEST(GeneralBlocks, AllocZeroedGivesZeros)
{
    auto block = General::allocZeroed(4096);
    ASSERT_TRUE(block);
    for (int i = 0; i < 4096; ++i)
        ASSERT_EQ(block[i], 0);
    // Takes the owning pointer itself and leaves it empty, which the next line checks.
    General::freeBlock(block);
    EXPECT_FALSE(block);
}

TEST(GeneralBlocks, StripMacBinaryOnlyWithHeaderAt128)
{
    // 128 bytes of header plus 12 of content; as nothing at offset 128 reads MThd yet, the first
    // call must change neither bytes nor length.
    Bytes bytes(140, 0xEE);
    std::int32_t length = 140;
    EXPECT_FALSE(General::stripMacBinary(bytes.data(), length));
    EXPECT_EQ(length, 140);
    EXPECT_EQ(bytes, Bytes(140, 0xEE));

    bytes[128] = 'M';
    bytes[129] = 'T';
    bytes[130] = 'h';
    bytes[131] = 'd';
    // The content moves to the front of the same buffer and the length drops by 128, from 140 to
    // 12.
    EXPECT_TRUE(General::stripMacBinary(bytes.data(), length));
    EXPECT_EQ(length, 12);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "MThd");

    // Too short to hold the header at all.
    std::int32_t shortLength = 100;
    EXPECT_FALSE(General::stripMacBinary(bytes.data(), shortLength));
}

TEST(GeneralPaths, QuestionsCarryTheirKindExtensionAndFilter)
{
    test::ScriptedPathAsker asker;
    // Only one answer is scripted, so the first question gets the path and the second gets
    // nullopt. Both are still recorded in order.
    asker.answer(std::string("/tmp/a.qnl"));
    EXPECT_EQ(General::askSavePath("qnl", "data files|*.qnl|"), "/tmp/a.qnl");
    EXPECT_EQ(General::askOpenPath("mid", "x|*.mid|"), std::nullopt);
    ASSERT_EQ(asker.requests().size(), 2u);
    EXPECT_EQ(asker.requests()[0].kind, PathRequest::Kind::Save);
    EXPECT_EQ(asker.requests()[0].defaultExtension, "qnl");
    EXPECT_EQ(asker.requests()[1].kind, PathRequest::Kind::Open);
    EXPECT_EQ(asker.requests()[1].filter, "x|*.mid|");
}

}  // namespace
}  // namespace tavimbo
