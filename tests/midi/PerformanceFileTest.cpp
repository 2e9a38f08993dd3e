/*
 * Tests how performance files are saved, loaded and told apart from MIDI files, using real files
 * in a temporary folder. Most tests fill a RecordBuffer, queue a path for the scripted asker, call
 * the save or the load, and then inspect the messages, the buffer and the folder. The expected
 * bytes are built here by a second writer of the layout. Failures come either from a
 * ScriptedCalls, which stands between the code and the system while it lives, or from real
 * obstacles such as FIFOs, folders and a full disk. A refused load must leave the buffer as it
 * was, and a failed save the earlier file.
 */
#include "midi/PerformanceFile.h"

#include "CaseName.h"
#include "RecordingPrompts.h"
#include "SmfBytes.h"
#include "midi/General.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <limits>
#include <thread>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tavimbo {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::MessageRecorder;
using test::ScriptedPathAsker;

// Each field follows its own formula, so swapped fields or entries show up: entry(2) is x 66.5, y
// 98, dt 15, volumeY 12. Odd entries have volumeY -1. The quarter steps of x are exact in binary,
// so a plain == will do.
PerformanceRecord entry(int i)
{
    return PerformanceRecord{66.0 + i * 0.25, 100.0 - i, 7 * i + 1, 0, i % 2 ? -1.0 : 10.0 + i};
}

// Clears first, so refilling a used buffer leaves n entries and not the sum of both fills.
void fill(RecordBuffer& buffer, int n)
{
    buffer.clear();
    for (int i = 0; i < n; ++i)
        buffer.append(entry(i));
}

// The file of n entries as the format lays it out.
Bytes performanceBytes(std::int32_t count, int entries)
{
    // The count in the header and the number of entries that follow are separate arguments, so a
    // test can make them disagree: performanceBytes(5, 3) announces five entries and holds three.
    // The size is 4 bytes plus 32 per entry, 100 bytes for three.
    Bytes out(4 + 32 * static_cast<std::size_t>(entries));
    // Shifting the unsigned copy gives the bytes low end first for negative counts too: -1 becomes
    // four bytes of 0xFF.
    const auto c = static_cast<std::uint32_t>(count);
    for (int i = 0; i < 4; ++i)
        out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(c >> (8 * i));
    for (int i = 0; i < entries; ++i)
        encodeEntry(entry(i), out.data() + 4 + 32 * i);
    return out;
}

// Leaves reserved out on purpose, since the file does not carry it. The doubles must match
// exactly, because a save and a load copy their bits without rounding.
bool sameEntry(const PerformanceRecord& a, const PerformanceRecord& b)
{
    return a.x == b.x && a.y == b.y && a.dt == b.dt && a.volumeY == b.volumeY;
}

// Gives each test an empty folder, a recorder for the messages shown, and an asker that answers
// path requests from a queue.
class PerformanceFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process ID keeps test programs running side by side out of each other's folder.
        // Tests within one process reuse the name, which works because TearDown removes the folder
        // after each of them.
        dir_ = fs::temp_directory_path() / ("tavimbo-perf-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    // Only composes a path and creates nothing, so tests also use it for files that must not
    // exist.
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
    // The answer has to be queued before the save asks for it, because an asker without an answer
    // cancels.
    paths_.answer(at("take.qnl"));
    savePerformance(*buffer);

    const Bytes saved = test::readAll(at("take.qnl"));
    ASSERT_EQ(saved.size(), 4u + 3 * 32);
    // The expected bytes come from entries whose reserved field is 0, so this also shows that the
    // value set in entry 1 was left out.
    EXPECT_EQ(saved, performanceBytes(3, 3));
    EXPECT_EQ((Bytes{saved.begin(), saved.begin() + 4}), (Bytes{3, 0, 0, 0}));
    // Entry 2: dt 15 at offset 16, reserved 0, volumeY 12.0 at offset 24.
    const std::uint8_t* e2 = saved.data() + 4 + 64;
    EXPECT_EQ((Bytes{e2 + 16, e2 + 24}), (Bytes{15, 0, 0, 0, 0, 0, 0, 0}));
    double volumeY = 0;
    // The double starts at byte 4 + 64 + 24 = 92 of the file, which is not a multiple of 8, so it
    // is copied out and not read through a pointer.
    std::memcpy(&volumeY, e2 + 24, 8);
    EXPECT_EQ(volumeY, 12.0);
    ASSERT_EQ(paths_.requests().size(), 1u);
    EXPECT_EQ(paths_.requests()[0].kind, PathRequest::Kind::Save);
    EXPECT_EQ(paths_.requests()[0].defaultExtension, "qnl");
    EXPECT_EQ(paths_.requests()[0].filter, "data files|*.qnl|");

    auto loaded = std::make_unique<RecordBuffer>();
    // Nine entries are in the buffer beforehand, so a load that appended, or that left the old
    // count, would not end at three.
    fill(*loaded, 9);
    ASSERT_TRUE(loadPerformance(at("take.qnl"), *loaded));
    ASSERT_EQ(loaded->count(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(sameEntry((*loaded)[i], entry(i))) << i;

    // Saving what was loaded must give the same file again, which covers the header and every byte
    // of the entries.
    paths_.answer(at("again.qnl"));
    savePerformance(*loaded);
    EXPECT_EQ(test::readAll(at("again.qnl")), saved);
    EXPECT_TRUE(messages_.texts().empty());
}

// The check for an empty buffer comes before the path request, so the user sees one message and no
// dialog.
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

    // The save does not create missing parent folders. It reports the path as an error instead.
    paths_.answer(at("missing-folder/take.qnl"));
    savePerformance(buffer);
    EXPECT_EQ(messages_.texts(), std::vector<std::string>{"error"});
}

// Four zero bytes are a complete file with no entries. The load succeeds and drops the five
// entries the buffer held, unlike a file too short to hold a count, which is refused.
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
    // The values lie just below and just above the accepted range, and at the far negative end.
    // The file does hold two good entries, so only the count can be the reason for the refusal.
    for (const std::int32_t count : {-1, RecordBuffer::kCapacity + 1, std::numeric_limits<std::int32_t>::min()}) {
        messages_.clear();
        test::TempFile file(performanceBytes(count, 2), ".qnl");
        auto buffer = std::make_unique<RecordBuffer>();
        buffer->append(PerformanceRecord{1.0, 2.0, 3, 0, 4.0});
        EXPECT_FALSE(loadPerformance(file.path(), *buffer)) << count;
        EXPECT_EQ(messages_.texts(), std::vector<std::string>{"error"});
        EXPECT_EQ(buffer->count(), 1);
        EXPECT_EQ((*buffer)[0].x, 1.0);
        // Slot 1 lies past the count and still holds its initial zero. Had the load copied entries
        // before refusing, entry(1) would have left 66.25 here.
        EXPECT_EQ((*buffer)[1].x, 0.0);
    }
}

TEST_F(PerformanceFileTest, ShortFileKeepsOnlyTheWholeEntriesItHolds)
{
    Bytes bytes = performanceBytes(5, 3);
    // The header promises five entries, but 90 bytes remain: 4 for the count, 64 for two whole
    // entries and 22 of the third. The count of the result follows the data, so it is 2.
    bytes.resize(bytes.size() - 10);  // the third entry is cut
    test::TempFile file(bytes, ".qnl");
    auto buffer = std::make_unique<RecordBuffer>();
    fill(*buffer, 8);
    // The fill and the file use the same entries, so without this change an entry that was never
    // loaded would still pass the comparison below.
    for (int i = 0; i < 8; ++i)
        (*buffer)[i].x = -5.0;
    ASSERT_TRUE(loadPerformance(file.path(), *buffer));
    EXPECT_EQ(buffer->count(), 2);
    EXPECT_TRUE(sameEntry((*buffer)[1], entry(1)));
}

TEST_F(PerformanceFileTest, FullBufferFileLoads)
{
    // The temporary file starts with the count alone. It is then rewritten at full length with
    // all-zero entries, so a count equal to the capacity is tested together with the data it
    // promises. One more than this is refused in the test above.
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
    // The failed open comes before any change to the buffer, so both entries are still counted.
    EXPECT_EQ(buffer.count(), 2);
}

// relativePath is taken below the test's folder and may name a subfolder. imported tells which of
// the two readers should receive the file.
struct RouteCase {
    const char* name;
    const char* relativePath;
    bool imported;
};

// The fixture already derives from ::testing::Test, so the parameter comes from
// WithParamInterface. TestWithParam would bring in a second Test base.
class PerformanceRouteTest : public PerformanceFileTest, public ::testing::WithParamInterface<RouteCase> {};

// The extension of the last path component decides, without regard to case: SONG.MID is imported,
// while song.midi and v1.mid/take are read as performances. Each file has the content its expected
// reader needs, so a wrong turn shows in the records.
TEST_P(PerformanceRouteTest, MidExtensionGoesToTheImport)
{
    const std::string path = at(GetParam().relativePath);
    // Two of the cases lie in a subfolder, which must exist before the copy.
    fs::create_directories(fs::path(path).parent_path());
    // A MIDI file holding one note where the import is expected, a
    // performance file of three entries elsewhere.
    const Bytes midi = test::smf(0, 480, {test::cat({{0x00, 0x90, 60, 100, 0x83, 0x60, 0x80, 60, 0}, test::kEndOfTrack})});
    test::TempFile writer(GetParam().imported ? midi : performanceBytes(3, 3));
    fs::copy_file(writer.path(), path, fs::copy_options::overwrite_existing);

    paths_.answer(path);
    auto buffer = std::make_unique<RecordBuffer>();
    // Only the import calls the callback, so this flag shows which way was taken, whatever ended
    // up in the buffer.
    bool asked = false;
    InstrumentModel m;
    openPerformanceOrMidi(m, 0, *buffer, [&] {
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
        // Index 2 is the closing rest and not the note, which is at index 1.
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


// What a refused file must leave alone: a take of eight entries of its own.
std::unique_ptr<RecordBuffer> takeOfEight()
{
    // The values differ from those of entry(i) in every field: x runs from -5 down to -12, while
    // the files used here start at 66. A single entry leaking in from a refused file is therefore
    // noticed.
    auto buffer = std::make_unique<RecordBuffer>();
    for (int i = 0; i < 8; ++i)
        buffer->append(PerformanceRecord{-5.0 - i, 40.0 + i, 3 * i, 0, 20.0 + i});
    return buffer;
}

// Compares with a newly made take, so the test needs no copy from before the load. The count is
// asserted first because entries past it would mean nothing.
void expectTakeOfEight(const RecordBuffer& buffer)
{
    const auto expected = takeOfEight();
    ASSERT_EQ(buffer.count(), 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(sameEntry(buffer[i], (*expected)[i])) << i;
}

// The bytes with one double of one entry replaced (offset 0: x, 8: y, 24: volumeY).
Bytes withDouble(Bytes bytes, int entryIndex, std::size_t offset, double v)
{
    // The 4 skips the count. Entry 299 at offset 24 starts at byte 4 + 9568 + 24 = 9596, the last
    // double in a file of 300 entries. The bytes were passed by value, so the caller's own stay as
    // they were.
    std::memcpy(bytes.data() + 4 + 32 * static_cast<std::size_t>(entryIndex) + offset, &v, sizeof v);
    return bytes;
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

struct RefusedCase {
    const char* name;
    Bytes bytes;
};

// Pairs the file fixture with one set of bytes that the load must turn down.
class RefusedFileTest : public PerformanceFileTest, public ::testing::WithParamInterface<RefusedCase> {};

// The buffer may change only once the whole file has been read and checked. The case with 300
// entries holds the load to this: its one bad value comes after 299 good entries, which must not
// have reached the buffer by then.
TEST_P(RefusedFileTest, SaysErrorAndKeepsTheRecording)
{
    test::TempFile file(GetParam().bytes, ".qnl");
    auto buffer = takeOfEight();
    EXPECT_FALSE(loadPerformance(file.path(), *buffer));
    EXPECT_EQ(messages_.texts(), std::vector<std::string>{"error"});
    expectTakeOfEight(*buffer);
}

// The first four cases are shorter than the count itself. The others have a correct count and
// length and one double that is not finite, so between them they cover x, y and volumeY as well as
// the first, a middle and the last entry.
INSTANTIATE_TEST_SUITE_P(
    Files, RefusedFileTest,
    ::testing::Values(
        RefusedCase{"Empty", {}}, RefusedCase{"OneByte", {3}}, RefusedCase{"HalfACount", {7, 0}},
        RefusedCase{"ThreeBytes", {3, 0, 0}},
        RefusedCase{"XNotANumber", withDouble(performanceBytes(3, 3), 0, 0, kNaN)},
        RefusedCase{"XSignallingNotANumber",
                    withDouble(performanceBytes(3, 3), 1, 0, std::bit_cast<double>(0x7FF0000000000001ull))},
        RefusedCase{"YInfinite", withDouble(performanceBytes(3, 3), 1, 8, kInfinity)},
        RefusedCase{"VolumeYMinusInfinite", withDouble(performanceBytes(3, 3), 2, 24, -kInfinity)},
        RefusedCase{"VolumeYNotANumberInTheLastOfMany", withDouble(performanceBytes(300, 300), 299, 24, kNaN)}),
    test::CaseName());

// Only NaN and the infinities are refused. Any finite double loads unchanged, from the smallest
// denormal to the largest value, and so does a negative dt; the load neither clamps nor rejects by
// range.
TEST_F(PerformanceFileTest, FiniteValuesFarOffTheCanvasLoadAsTheyAre)
{
    const std::vector<PerformanceRecord> far = {
        {1e300, -1e300, 5, 0, 1e300},
        {std::numeric_limits<double>::max(), std::numeric_limits<double>::denorm_min(), -7, 0, 1000.0},
        {-std::numeric_limits<double>::max(), 0.0, 0, 0, -1e300},
    };
    Bytes bytes(4 + 32 * far.size());
    // One byte is enough for the count of 3; the other three bytes of the header are already zero.
    bytes[0] = static_cast<std::uint8_t>(far.size());
    for (std::size_t i = 0; i < far.size(); ++i)
        encodeEntry(far[i], bytes.data() + 4 + 32 * i);
    test::TempFile file(bytes, ".qnl");
    auto buffer = takeOfEight();
    ASSERT_TRUE(loadPerformance(file.path(), *buffer));
    ASSERT_EQ(buffer->count(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(sameEntry((*buffer)[i], far[static_cast<std::size_t>(i)])) << i;
    EXPECT_TRUE(messages_.texts().empty());
}

// Runs call on a thread of its own. A call still running after five seconds
// hangs: release() frees it (and may give a descriptor to close once the call
// has returned), and the answer is false.
bool finishesInTime(const std::function<void()>& call, const std::function<int()>& release)
{
    // The task hands its end to the future, so the wait can time out while the thread is still
    // blocked. release() must come before join(), which would otherwise wait for ever. The join
    // comes before the return because the call uses its caller's locals by reference.
    std::packaged_task<void()> task(call);
    std::future<void> done = task.get_future();
    std::thread runner(std::move(task));
    const bool inTime = done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    const int held = inTime ? -1 : release();
    runner.join();
    // Closed only after the join: a reader that left earlier would make the write it had just
    // freed fail with a broken pipe. A negative value means there is nothing to close.
    if (held >= 0)
        ::close(held);
    return inTime;
}

// Frees a read of the FIFO that waits for a writer: the writer comes and goes.
int writeNothingTo(const std::string& fifo)
{
    // With O_NONBLOCK, opening a FIFO for writing fails at once when nobody reads it, so the
    // helper cannot hang itself. When a reader is waiting, the open wakes it, and the close then
    // gives it an end of file.
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// Frees a write to the FIFO that waits for a reader: the reader stays until
// the write is over.
int readFrom(const std::string& fifo)
{
    // A non-blocking open for reading succeeds at once even without a writer. The descriptor goes
    // back to finishesInTime, which keeps it until the writer has finished.
    return ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
}

// make creates the odd file below dir, or names one the system already has, and returns its path.
// An empty string means that it could not be made, which the test asserts against.
struct OddFileCase {
    const char* name;
    std::string (*make)(const fs::path& dir);
};

class OddFileTest : public PerformanceFileTest, public ::testing::WithParamInterface<OddFileCase> {};

// Opening a FIFO to read waits for a writer, and /dev/zero never ends, so both readers have to
// turn such files away by their type before a blocking open or a read. The watchdog turns a hang
// into a failed check.
TEST_P(OddFileTest, IsRefusedAtOnceByTheLoadAndByTheMidiRead)
{
    const std::string path = GetParam().make(dir_);
    ASSERT_FALSE(path.empty());
    auto buffer = takeOfEight();
    // Starts as true, so the check below fails unless the call ran and returned false.
    bool loaded = true;
    EXPECT_TRUE(finishesInTime([&] { loaded = loadPerformance(path, *buffer); },
                               [&] { return writeNothingTo(path); }));
    EXPECT_FALSE(loaded);
    EXPECT_EQ(messages_.texts(), std::vector<std::string>{"error"});
    expectTakeOfEight(*buffer);

    // The MIDI library's whole-file read opens its files the same way.
    messages_.clear();
    // readFile is given a pointer without a size, so the block is made as large as the library's
    // own constant.
    std::vector<std::uint8_t> block(General::kFileBlockSize);
    // Starts at -1 to show that a refused read sets the length to 0 and does not just leave it
    // alone.
    std::int32_t length = -1;
    bool read = true;
    EXPECT_TRUE(finishesInTime([&] { read = General::readFile(path, block.data(), length); },
                               [&] { return writeNothingTo(path); }));
    EXPECT_FALSE(read);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(messages_.texts().size(), 2u);  // the cannot-open text, then the path
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, OddFileTest,
    ::testing::Values(OddFileCase{"Folder",
                                  [](const fs::path& dir) {
                                      fs::create_directories(dir / "folder.qnl");
                                      return (dir / "folder.qnl").string();
                                  }},
                      OddFileCase{"Fifo",
                                  [](const fs::path& dir) {
                                      const std::string p = (dir / "pipe.qnl").string();
                                      return ::mkfifo(p.c_str(), 0600) == 0 ? p : std::string();
                                  }},
                      OddFileCase{"LinkToAFifo",
                                  [](const fs::path& dir) {
                                      // The link itself is not a FIFO; only its target is. The
                                      // check of the type therefore has to look through links.
                                      const std::string p = (dir / "pipe").string();
                                      if (::mkfifo(p.c_str(), 0600) != 0)
                                          return std::string();
                                      fs::create_symlink(p, dir / "link.qnl");
                                      return (dir / "link.qnl").string();
                                  }},
                      OddFileCase{"Device", [](const fs::path&) { return std::string("/dev/zero"); }}),
    test::CaseName());

// Lets every call through to the system except those a case changes.
class ScriptedCalls : public performancefile::FileCalls {
public:
    // Takes effect on construction and remembers the calls that were installed before; the
    // destructor puts them back. Copying is ruled out because a copy's destructor would restore
    // them a second time.
    ScriptedCalls() : previous_(performancefile::installFileCalls(this)) {}
    ~ScriptedCalls() override { performancefile::installFileCalls(previous_); }
    ScriptedCalls(const ScriptedCalls&) = delete;
    ScriptedCalls& operator=(const ScriptedCalls&) = delete;

    // Calls are numbered from 1. The counters rise before they are compared, so they never equal 0
    // and a field left at 0 switches its fault off.
    int failRead = 0;        // this read (1: the first) fails with readError
    int readError = EIO;
    std::size_t readLimit = 0;  // bytes a read gives at most (0: no limit)
    int failWrite = 0;       // this write fails with writeError
    int writeError = ENOSPC;
    int emptyWrite = 0;      // this write writes nothing and reports 0
    std::size_t writeLimit = 0;
    int failFsync = 0;
    bool failRename = false;
    int raiseOnWrite = 0;  // this write raises signal first
    int signal = 0;
    int reads = 0, writes = 0, fsyncs = 0;

    ssize_t read(int fd, void* bytes, std::size_t n) override
    {
        // A failed call is counted as well, so the fault strikes once and a repeated call gets
        // through. This lets one field serve both for lasting errors and for interruptions that
        // should be retried.
        if (++reads == failRead) {
            errno = readError;
            return -1;
        }
        // With a limit the system is asked for fewer bytes than the caller wanted, which imitates
        // a short read while the data stays real.
        return FileCalls::read(fd, bytes, readLimit ? std::min(n, readLimit) : n);
    }
    ssize_t write(int fd, const void* bytes, std::size_t n) override
    {
        ++writes;
        // The signal arrives before this call has written anything. Should the handler return, the
        // write goes on with the checks below.
        if (writes == raiseOnWrite)
            ::raise(signal);
        if (writes == failWrite) {
            errno = writeError;
            return -1;
        }
        // Nothing is written and errno is left as it was, so the caller has only the 0 to go by.
        if (writes == emptyWrite)
            return 0;
        return FileCalls::write(fd, bytes, writeLimit ? std::min(n, writeLimit) : n);
    }
    int fsync(int fd) override
    {
        if (++fsyncs == failFsync) {
            errno = EIO;
            return -1;
        }
        return FileCalls::fsync(fd);
    }
    int rename(const char* from, const char* to) override
    {
        // Fails before the system is reached, so the temporary file and the target are both still
        // there when the save has to clean up.
        if (failRename) {
            errno = EXDEV;
            return -1;
        }
        return FileCalls::rename(from, to);
    }

private:
    // Not owned: the destructor installs it again and does not delete it.
    performancefile::FileCalls* previous_;
};

struct ReadCase {
    const char* name;
    int failRead;
    int readError;
    std::size_t readLimit;
    bool loads;
};

class ReadTest : public PerformanceFileTest, public ::testing::WithParamInterface<ReadCase> {};

// EIO ends the load with an error, EINTR repeats the read. With a limit of 32, read 1 takes the
// count, reads 2 and 3 one entry each, and read 4 fails with two entries already in hand, which
// must still not reach the buffer. With a limit of 7, the 160 bytes of entries need at least 23
// reads.
TEST_P(ReadTest, AFailingReadKeepsTheRecordingAndAnInterruptedOneGoesOn)
{
    test::TempFile file(performanceBytes(5, 5), ".qnl");
    auto buffer = takeOfEight();
    ScriptedCalls calls;
    calls.failRead = GetParam().failRead;
    calls.readError = GetParam().readError;
    calls.readLimit = GetParam().readLimit;
    EXPECT_EQ(loadPerformance(file.path(), *buffer), GetParam().loads);
    if (GetParam().loads) {
        EXPECT_TRUE(messages_.texts().empty());
        ASSERT_EQ(buffer->count(), 5);
        for (int i = 0; i < 5; ++i)
            EXPECT_TRUE(sameEntry((*buffer)[i], entry(i))) << i;
    } else {
        EXPECT_EQ(messages_.texts(), std::vector<std::string>{"error"});
        expectTakeOfEight(*buffer);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadTest,
                         ::testing::Values(ReadCase{"TheCountCannotBeRead", 1, EIO, 0, false},
                                           ReadCase{"TheEntriesCannotBeRead", 2, EIO, 0, false},
                                           ReadCase{"TheReadFailsAfterTwoEntries", 4, EIO, 32, false},
                                           ReadCase{"AnInterruptedReadIsMadeAgain", 2, EINTR, 0, true},
                                           ReadCase{"ReadsOfSevenBytesAddUp", 0, 0, 7, true}),
                         test::CaseName());

TEST_F(PerformanceFileTest, AReadTheSystemFailsSaysError)
{
    // This process's memory file is a regular file whose read at offset 0
    // fails with EIO: a real read failure after a good open.
    const char* path = "/proc/self/mem";
    const int fd = ::open(path, O_RDONLY);
    struct stat st {};
    char byte;
    // Tries the same steps first: open, check that it is a regular file, read one byte. Systems
    // differ here, so the test is skipped unless the read fails; otherwise a refusal for another
    // reason could pass as the read error meant.
    const bool usable = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::read(fd, &byte, 1) < 0;
    if (fd >= 0)
        ::close(fd);
    if (!usable)
        GTEST_SKIP() << path << " does not fail its reads here";
    auto buffer = takeOfEight();
    EXPECT_FALSE(loadPerformance(path, *buffer));
    EXPECT_EQ(messages_.texts(), std::vector<std::string>{"error"});
    expectTakeOfEight(*buffer);
}

// The names in a folder, sorted.
std::vector<std::string> namesIn(const fs::path& dir)
{
    // Directory iteration has no fixed order, hence the sort. Names starting with a dot are
    // included, so a temporary file left behind shows up in the comparisons.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void writeBytes(const std::string& path, const Bytes& bytes)
{
    // The stream is a temporary that closes at the end of the statement, so the bytes are in the
    // file before the next line runs. An existing file is truncated first.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

// arrange sets one fault on calls that are already installed but have not been used yet.
struct SaveFailureCase {
    const char* name;
    void (*arrange)(ScriptedCalls& calls);
};

class SaveFailureTest : public PerformanceFileTest, public ::testing::WithParamInterface<SaveFailureCase> {};

// The target must hold its old 324 bytes after any failure, so the new data may only take its
// place once it is complete. The folder listing shows that the unfinished temporary file was
// removed too.
TEST_P(SaveFailureTest, SaysErrorAndLeavesThePreviousFileAsItWas)
{
    const Bytes previous = performanceBytes(10, 10);  // 324 bytes
    ASSERT_EQ(previous.size(), 324u);
    writeBytes(at("take.qnl"), previous);
    auto buffer = std::make_unique<RecordBuffer>();
    fill(*buffer, 500);
    ScriptedCalls calls;
    // 500 entries make 16004 bytes, at least 161 writes of 100 bytes, so a fault at write 40 falls
    // well inside the save.
    calls.writeLimit = 100;  // the save needs many writes
    GetParam().arrange(calls);
    paths_.answer(at("take.qnl"));
    savePerformance(*buffer);
    EXPECT_EQ(messages_.texts(), std::vector<std::string>{"error"});
    EXPECT_EQ(test::readAll(at("take.qnl")), previous);
    EXPECT_EQ(namesIn(dir_), std::vector<std::string>{"take.qnl"});  // nothing left behind
}

// The cases cover each step of a save: the first write, a later one, the flush and the rename. A
// write that reports 0 bytes has to count as a failure, because a loop that simply tried again
// might never end.
INSTANTIATE_TEST_SUITE_P(
    Failures, SaveFailureTest,
    ::testing::Values(SaveFailureCase{"NoRoomForTheCount", [](ScriptedCalls& c) { c.failWrite = 1; }},
                      SaveFailureCase{"NoRoomPartWay", [](ScriptedCalls& c) { c.failWrite = 40; }},
                      SaveFailureCase{"AWriteThatWritesNothing", [](ScriptedCalls& c) { c.emptyWrite = 3; }},
                      SaveFailureCase{"TheDiskFailsAWrite",
                                      [](ScriptedCalls& c) {
                                          c.failWrite = 2;
                                          c.writeError = EIO;
                                      }},
                      SaveFailureCase{"TheFlushFails", [](ScriptedCalls& c) { c.failFsync = 1; }},
                      SaveFailureCase{"TheRenameFails", [](ScriptedCalls& c) { c.failRename = true; }}),
    test::CaseName());

// The file is 100 bytes, so at 7 bytes a time it takes at least 15 writes. The second is
// interrupted and must be repeated from the same place: skipping or doubling a piece would change
// the bytes compared below.
TEST_F(PerformanceFileTest, ShortAndInterruptedWritesAddUpToTheWholeFile)
{
    writeBytes(at("take.qnl"), performanceBytes(10, 10));
    auto buffer = std::make_unique<RecordBuffer>();
    fill(*buffer, 3);
    ScriptedCalls calls;
    calls.writeLimit = 7;
    calls.failWrite = 2;
    calls.writeError = EINTR;
    paths_.answer(at("take.qnl"));
    savePerformance(*buffer);
    EXPECT_TRUE(messages_.texts().empty());
    EXPECT_EQ(test::readAll(at("take.qnl")), performanceBytes(3, 3));
    EXPECT_EQ(namesIn(dir_), std::vector<std::string>{"take.qnl"});
    // Both fsync and rename are counted or passed on by the scripted calls, but only the number of
    // flushes is checked here, not their order.
    EXPECT_GE(calls.fsyncs, 1) << "the file reaches the disk before it replaces the old one";
}

// A rename onto the link's own path would replace the link with a plain file. The save therefore
// has to find the target, write beside it and rename there, as the listing of the takes folder
// confirms.
TEST_F(PerformanceFileTest, SavingThroughALinkReplacesItsFileAndKeepsLinkAndPermissions)
{
    fs::create_directories(dir_ / "takes");
    const std::string real = (dir_ / "takes" / "take.qnl").string();
    writeBytes(real, performanceBytes(10, 10));
    // The replacement is a new file with a mode of its own, so the old mode has to be carried
    // over. It is set by chmod, which the umask does not affect.
    ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
    fs::create_symlink(real, dir_ / "link.qnl");
    auto buffer = std::make_unique<RecordBuffer>();
    fill(*buffer, 3);
    paths_.answer(at("link.qnl"));
    savePerformance(*buffer);
    EXPECT_TRUE(messages_.texts().empty());
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.qnl"));
    EXPECT_EQ(test::readAll(real), performanceBytes(3, 3));
    struct stat st {};
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    // The mask removes the file type and leaves the permission bits with setuid, setgid and
    // sticky.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(namesIn(dir_ / "takes"), std::vector<std::string>{"take.qnl"});
}

struct OddTargetCase {
    const char* name;
    bool fifo;
};

class OddSaveTargetTest : public PerformanceFileTest, public ::testing::WithParamInterface<OddTargetCase> {};

// A plain open of the FIFO for writing would wait for a reader, and a rename over it would put a
// regular file in its place. The time limit catches the first and the type check below the second.
TEST_P(OddSaveTargetTest, IsRefusedAtOnceAndStaysWhatItWas)
{
    const std::string path = at("odd.qnl");
    if (GetParam().fifo)
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    else
        fs::create_directories(path);
    auto buffer = std::make_unique<RecordBuffer>();
    fill(*buffer, 2);
    paths_.answer(path);
    // readFrom is called only if the save hangs; it gives the blocked write a reader so that the
    // thread can be joined.
    EXPECT_TRUE(finishesInTime([&] { savePerformance(*buffer); }, [&] { return readFrom(path); }));
    EXPECT_EQ(messages_.texts(), std::vector<std::string>{"error"});
    EXPECT_EQ(fs::status(path).type(), GetParam().fifo ? fs::file_type::fifo : fs::file_type::directory);
    EXPECT_EQ(namesIn(dir_), std::vector<std::string>{"odd.qnl"});
}

INSTANTIATE_TEST_SUITE_P(Kinds, OddSaveTargetTest,
                         ::testing::Values(OddTargetCase{"Fifo", true}, OddTargetCase{"Folder", false}),
                         test::CaseName());

TEST_F(PerformanceFileTest, AFullDiskLeavesThePreviousTakeAsItWas)
{
    // A 64 KB disk of its own; mounting needs privileges CI may not have.
    const fs::path disk = dir_ / "small-disk";
    fs::create_directories(disk);
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
    // Unmounts on every way out, including an ASSERT that returns early, and before TearDown,
    // since remove_all cannot remove a mount point. MNT_DETACH takes the disk out of the tree even
    // while something still uses it.
    struct Unmount {
        const fs::path& at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{disk};

    const std::string path = (disk / "take.qnl").string();
    const Bytes previous = performanceBytes(10, 10);
    writeBytes(path, previous);
    auto buffer = std::make_unique<RecordBuffer>();
    fill(*buffer, RecordBuffer::kCapacity);  // 2 MB: cannot fit
    paths_.answer(path);
    savePerformance(*buffer);
    EXPECT_EQ(messages_.texts(), std::vector<std::string>{"error"});
    EXPECT_EQ(test::readAll(path), previous);
    // The temporary file must be gone as well, or the disk would stay full and the next save would
    // have no room.
    EXPECT_EQ(namesIn(disk), std::vector<std::string>{"take.qnl"});

    // A take that fits replaces it.
    messages_.clear();
    fill(*buffer, 3);
    paths_.answer(path);
    savePerformance(*buffer);
    EXPECT_TRUE(messages_.texts().empty());
    EXPECT_EQ(test::readAll(path), performanceBytes(3, 3));
    EXPECT_EQ(namesIn(disk), std::vector<std::string>{"take.qnl"});
}

struct SignalCase {
    const char* name;
    int signal;
};

class SaveSignalTest : public PerformanceFileTest, public ::testing::WithParamInterface<SignalCase> {};

// Saving in a child lets the signal kill a process while the parent survives to inspect the
// folder. KilledBySignal requires a death by that very signal, so an ordinary exit after the
// cleanup would not pass. At write 40, no more than 3900 of the 16004 bytes are written.
TEST_P(SaveSignalTest, EndsTheProgramAndRemovesTheTemporaryFile)
{
    const Bytes previous = performanceBytes(10, 10);
    writeBytes(at("take.qnl"), previous);
    auto buffer = std::make_unique<RecordBuffer>();
    fill(*buffer, 500);
    const int signal = GetParam().signal;
    // The death test's child saves; the signal comes half way through.
    EXPECT_EXIT(
        {
            ScriptedCalls calls;
            calls.writeLimit = 100;
            calls.raiseOnWrite = 40;
            calls.signal = signal;
            paths_.answer(at("take.qnl"));
            savePerformance(*buffer);
        },
        ::testing::KilledBySignal(signal), "");
    // Runs in the parent after the child has died. Both processes see the same folder, so what the
    // child left behind would be found here.
    EXPECT_EQ(test::readAll(at("take.qnl")), previous);
    EXPECT_EQ(namesIn(dir_), std::vector<std::string>{"take.qnl"});
}

INSTANTIATE_TEST_SUITE_P(Signals, SaveSignalTest,
                         ::testing::Values(SignalCase{"Interrupt", SIGINT}, SignalCase{"Terminate", SIGTERM},
                                           SignalCase{"HangUp", SIGHUP}),
                         test::CaseName());

TEST_F(PerformanceFileTest, ASaveLeavesTheSignalsAsTheyWere)
{
    // Between saves the program's own handling (Qt's, the default) holds.
    struct sigaction before {};
    // With a null new action, sigaction only reports the current one, so the test itself changes
    // nothing.
    ASSERT_EQ(::sigaction(SIGTERM, nullptr, &before), 0);
    auto buffer = std::make_unique<RecordBuffer>();
    fill(*buffer, 3);
    paths_.answer(at("take.qnl"));
    savePerformance(*buffer);
    // The save has finished by now, so a handler it had installed for its cleanup must already
    // have been taken out again.
    struct sigaction after {};
    ASSERT_EQ(::sigaction(SIGTERM, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}

// A PID that no process has: a child that has ended and been waited for.
pid_t goneProcess()
{
    // The child leaves by _exit, which skips the exit handlers and buffered output it inherited
    // from the test program. Without the wait it would remain as a zombie, whose PID still counts
    // as existing.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

// dayOld sets the file's times back before the save, and removed tells whether the save should
// then delete it.
struct StaleCase {
    const char* name;
    const char* file;  // GONE stands for a PID that no longer runs
    bool dayOld;
    bool removed;
};

class StaleTemporaryTest : public PerformanceFileTest, public ::testing::WithParamInterface<StaleCase> {};

// A file goes when its whole name fits the program's pattern, with a PID, a serial and a known
// extension, and either its writer has ended or it is over a day old. The cases with a foreign
// name are all a day old, so nothing but the name can keep them. The young file of PID 1 stays
// because its writer still runs.
TEST_P(StaleTemporaryTest, TheNextSaveInTheFolderRemovesOnlyWhatTheProgramLeft)
{
    std::string name = GetParam().file;
    // Only the four letters are replaced, so the case with 0GONE yields a dead process's PID with
    // a zero in front, which is not accepted as a PID.
    if (const std::size_t gone = name.find("GONE"); gone != std::string::npos)
        name.replace(gone, 4, std::to_string(goneProcess()));
    writeBytes(at(name), Bytes(1000, 7));
    if (GetParam().dayOld) {
        // 25 hours is just past a day. The two values are the access and the modification time.
        const struct timespec times[2] = {{std::time(nullptr) - 25 * 3600, 0}, {std::time(nullptr) - 25 * 3600, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, at(name).c_str(), times, 0), 0);
    }
    auto buffer = std::make_unique<RecordBuffer>();
    fill(*buffer, 3);
    paths_.answer(at("take.qnl"));
    savePerformance(*buffer);
    EXPECT_TRUE(messages_.texts().empty());
    EXPECT_EQ(fs::exists(at(name)), !GetParam().removed) << name;
    EXPECT_EQ(test::readAll(at("take.qnl")), performanceBytes(3, 3));
}

// PID 1 always runs.
INSTANTIATE_TEST_SUITE_P(
    Files, StaleTemporaryTest,
    ::testing::Values(StaleCase{"ADayOldSaveOfARunningWriter", ".tavimbo-1-0.qnl.tmp", true, true},
                      StaleCase{"ASaveWhoseWriterIsGone", ".tavimbo-GONE-3.qnl.tmp", false, true},
                      StaleCase{"AnExportWhoseWriterIsGone", ".tavimbo-GONE-0.wav.tmp", false, true},
                      StaleCase{"APictureWhoseWriterIsGone", ".tavimbo-GONE-2.png.tmp", false, true},
                      StaleCase{"AYoungSaveOfARunningWriter", ".tavimbo-1-7.qnl.tmp", false, false},
                      StaleCase{"ALongerName", ".tavimbo-GONE-3.qnl.tmp.bak", true, false},
                      StaleCase{"NotHidden", "tavimbo-GONE-3.qnl.tmp", true, false},
                      StaleCase{"NoSerial", ".tavimbo-GONE.qnl.tmp", true, false},
                      StaleCase{"AnotherExtension", ".tavimbo-GONE-3.mid.tmp", true, false},
                      StaleCase{"ASignedPid", ".tavimbo--5-3.qnl.tmp", true, false},
                      StaleCase{"ALeadingZero", ".tavimbo-0GONE-3.qnl.tmp", true, false},
                      StaleCase{"AUsersHiddenFile", ".take.wav.Ab12Cd", true, false}),
    test::CaseName());

// Both names fit the pattern and carry a dead PID, so only their type keeps them. The cleanup has
// to look at the entry itself, because a check that followed the link would find a regular file.
TEST_F(PerformanceFileTest, AStaleNameThatIsALinkOrAFolderStays)
{
    const std::string gone = std::to_string(goneProcess());
    writeBytes(at("kept.qnl"), Bytes(10, 1));
    fs::create_symlink(at("kept.qnl"), at(".tavimbo-" + gone + "-1.qnl.tmp"));
    fs::create_directories(at(".tavimbo-" + gone + "-2.qnl.tmp"));
    auto buffer = std::make_unique<RecordBuffer>();
    fill(*buffer, 3);
    paths_.answer(at("take.qnl"));
    savePerformance(*buffer);
    EXPECT_TRUE(fs::is_symlink(at(".tavimbo-" + gone + "-1.qnl.tmp")));
    EXPECT_TRUE(fs::is_directory(at(".tavimbo-" + gone + "-2.qnl.tmp")));
    // The link's target must keep its content too, whatever the cleanup does with names that
    // match.
    EXPECT_EQ(test::readAll(at("kept.qnl")), Bytes(10, 1));
}

}  // namespace
}  // namespace tavimbo
