#include "midi/PerformanceFile.h"

#include "RecordingPrompts.h"
#include "SmfBytes.h"

#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>

namespace tavimbo {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::MessageRecorder;
using test::ScriptedPathAsker;

PerformanceRecord entry(int i)
{
    return PerformanceRecord{66.0 + i * 0.25, 100.0 - i, 7 * i + 1, 0, i % 2 ? -1.0 : 10.0 + i};
}

void fill(RecordBuffer& buffer, int n)
{
    buffer.clear();
    for (int i = 0; i < n; ++i)
        buffer.append(entry(i));
}

// The file of n entries as the format lays it out.
Bytes performanceBytes(std::int32_t count, int entries)
{
    Bytes out(4 + 32 * static_cast<std::size_t>(entries));
    const auto c = static_cast<std::uint32_t>(count);
    for (int i = 0; i < 4; ++i)
        out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(c >> (8 * i));
    for (int i = 0; i < entries; ++i)
        encodeEntry(entry(i), out.data() + 4 + 32 * i);
    return out;
}

bool sameEntry(const PerformanceRecord& a, const PerformanceRecord& b)
{
    return a.x == b.x && a.y == b.y && a.dt == b.dt && a.volumeY == b.volumeY;
}

class PerformanceFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() / ("tavimbo-perf-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string at(const std::string& name) const { return (dir_ / name).string(); }

    fs::path dir_;
    MessageRecorder messages_;
    ScriptedPathAsker paths_;
};

TEST_F(PerformanceFileTest, SavedFileHasTheLayoutAndReloadsByteForByte)
{
    auto buffer = std::make_unique<RecordBuffer>();
    fill(*buffer, 3);
    (*buffer)[1].reserved = 0x12345678;  // never reaches the file
    paths_.answer(at("take.qnl"));
    savePerformance(*buffer);

    const Bytes saved = test::readAll(at("take.qnl"));
    ASSERT_EQ(saved.size(), 4u + 3 * 32);
    EXPECT_EQ(saved, performanceBytes(3, 3));
    EXPECT_EQ((Bytes{saved.begin(), saved.begin() + 4}), (Bytes{3, 0, 0, 0}));
    // Entry 2: dt 15 at offset 16, reserved 0, volumeY 12.0 at offset 24.
    const std::uint8_t* e2 = saved.data() + 4 + 64;
    EXPECT_EQ((Bytes{e2 + 16, e2 + 24}), (Bytes{15, 0, 0, 0, 0, 0, 0, 0}));
    double volumeY = 0;
    std::memcpy(&volumeY, e2 + 24, 8);
    EXPECT_EQ(volumeY, 12.0);
    ASSERT_EQ(paths_.requests().size(), 1u);
    EXPECT_EQ(paths_.requests()[0].kind, PathRequest::Kind::Save);
    EXPECT_EQ(paths_.requests()[0].defaultExtension, "qnl");
    EXPECT_EQ(paths_.requests()[0].filter, "data files|*.qnl|");

    auto loaded = std::make_unique<RecordBuffer>();
    fill(*loaded, 9);
    ASSERT_TRUE(loadPerformance(at("take.qnl"), *loaded));
    ASSERT_EQ(loaded->count(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(sameEntry((*loaded)[i], entry(i))) << i;

    paths_.answer(at("again.qnl"));
    savePerformance(*loaded);
    EXPECT_EQ(test::readAll(at("again.qnl")), saved);
    EXPECT_TRUE(messages_.texts().empty());
}

TEST_F(PerformanceFileTest, NothingToSaveAsksNothing)
{
    RecordBuffer buffer;
    savePerformance(buffer);
    ASSERT_EQ(messages_.texts(), std::vector<std::string>{"保存するデータがありません。"});
    EXPECT_EQ(messages_.entries()[0].modality, MessageModality::Ordinary);
    EXPECT_TRUE(paths_.requests().empty());
}

TEST_F(PerformanceFileTest, CancelWritesNothingAndAnUnwritablePathSaysError)
{
    RecordBuffer buffer;
    fill(buffer, 2);
    savePerformance(buffer);  // the asker cancels
    EXPECT_TRUE(messages_.texts().empty());
    EXPECT_TRUE(fs::is_empty(dir_));

    paths_.answer(at("missing-folder/take.qnl"));
    savePerformance(buffer);
    EXPECT_EQ(messages_.texts(), std::vector<std::string>{"error"});
}

TEST_F(PerformanceFileTest, CountZeroFileLoadsAsEmpty)
{
    test::TempFile file(Bytes{0, 0, 0, 0}, ".qnl");
    RecordBuffer buffer;
    fill(buffer, 5);
    EXPECT_TRUE(loadPerformance(file.path(), buffer));
    EXPECT_EQ(buffer.count(), 0);
    EXPECT_TRUE(messages_.texts().empty());
}

TEST_F(PerformanceFileTest, CountOutsideTheBufferIsRefusedAndChangesNothing)
{
    for (const std::int32_t count : {-1, RecordBuffer::kCapacity + 1, std::numeric_limits<std::int32_t>::min()}) {
        messages_.clear();
        test::TempFile file(performanceBytes(count, 2), ".qnl");
        auto buffer = std::make_unique<RecordBuffer>();
        buffer->append(PerformanceRecord{1.0, 2.0, 3, 0, 4.0});
        EXPECT_FALSE(loadPerformance(file.path(), *buffer)) << count;
        EXPECT_EQ(messages_.texts(), std::vector<std::string>{"error"});
        EXPECT_EQ(buffer->count(), 1);
        EXPECT_EQ((*buffer)[0].x, 1.0);
        EXPECT_EQ((*buffer)[1].x, 0.0);
    }
}

TEST_F(PerformanceFileTest, ShortFileKeepsOnlyTheWholeEntriesItHolds)
{
    Bytes bytes = performanceBytes(5, 3);
    bytes.resize(bytes.size() - 10);  // the third entry is cut
    test::TempFile file(bytes, ".qnl");
    auto buffer = std::make_unique<RecordBuffer>();
    fill(*buffer, 8);
    for (int i = 0; i < 8; ++i)
        (*buffer)[i].x = -5.0;
    ASSERT_TRUE(loadPerformance(file.path(), *buffer));
    EXPECT_EQ(buffer->count(), 2);
    EXPECT_TRUE(sameEntry((*buffer)[1], entry(1)));

    // Not even a whole count.
    test::TempFile tiny(Bytes{7, 0}, ".qnl");
    ASSERT_TRUE(loadPerformance(tiny.path(), *buffer));
    EXPECT_EQ(buffer->count(), 0);
}

TEST_F(PerformanceFileTest, FullBufferFileLoads)
{
    test::TempFile file(performanceBytes(RecordBuffer::kCapacity, 0), ".qnl");
    Bytes bytes = performanceBytes(RecordBuffer::kCapacity, 0);
    bytes.resize(4 + 32 * static_cast<std::size_t>(RecordBuffer::kCapacity), 0);
    file.write(bytes);
    auto buffer = std::make_unique<RecordBuffer>();
    ASSERT_TRUE(loadPerformance(file.path(), *buffer));
    EXPECT_EQ(buffer->count(), RecordBuffer::kCapacity);
}

TEST_F(PerformanceFileTest, MissingFileSaysError)
{
    RecordBuffer buffer;
    fill(buffer, 2);
    EXPECT_FALSE(loadPerformance(at("none.qnl"), buffer));
    EXPECT_EQ(messages_.texts(), std::vector<std::string>{"error"});
    EXPECT_EQ(buffer.count(), 2);
}

struct RouteCase {
    const char* name;
    const char* relativePath;
    bool imported;
};

class PerformanceRouteTest : public PerformanceFileTest, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(PerformanceRouteTest, MidExtensionGoesToTheImport)
{
    const std::string path = at(GetParam().relativePath);
    fs::create_directories(fs::path(path).parent_path());
    // A MIDI file holding one note where the import is expected, a
    // performance file of three entries elsewhere.
    const Bytes midi = test::smf(0, 480, {test::cat({{0x00, 0x90, 60, 100, 0x83, 0x60, 0x80, 60, 0}, test::kEndOfTrack})});
    test::TempFile writer(GetParam().imported ? midi : performanceBytes(3, 3));
    fs::copy_file(writer.path(), path, fs::copy_options::overwrite_existing);

    paths_.answer(path);
    auto buffer = std::make_unique<RecordBuffer>();
    bool asked = false;
    openPerformanceOrMidi(0, *buffer, [&] {
        asked = true;
        return 1;
    });
    ASSERT_EQ(paths_.requests().size(), 1u);
    EXPECT_EQ(paths_.requests()[0].kind, PathRequest::Kind::Open);
    EXPECT_EQ(paths_.requests()[0].defaultExtension, "qnl");
    EXPECT_EQ(paths_.requests()[0].filter, "data files|*.qnl|midi files|*.mid|");
    EXPECT_EQ(asked, GetParam().imported);
    if (GetParam().imported) {
        EXPECT_EQ(buffer->count(), 3);  // rest, the note, rest
        EXPECT_EQ((*buffer)[2].dt, 1000);
    } else {
        ASSERT_EQ(buffer->count(), 3);
        EXPECT_TRUE(sameEntry((*buffer)[2], entry(2)));
    }
}

INSTANTIATE_TEST_SUITE_P(Names, PerformanceRouteTest,
                         ::testing::Values(RouteCase{"CapitalMid", "SONG.MID", true},
                                           RouteCase{"SmallMid", "song.mid", true},
                                           RouteCase{"Midi", "song.midi", false},
                                           RouteCase{"NoDot", "nodot/song", false},
                                           RouteCase{"MidInAFolderName", "v1.mid/take", false}),
                         test::caseName<RouteCase>);

}  // namespace
}  // namespace tavimbo
