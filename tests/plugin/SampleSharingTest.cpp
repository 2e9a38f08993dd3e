// The instances of the plug-in in one process hold their folder's samples
// once, read by the first; each stays its own in programs, parameters and
// voices.

#include "plugin/SamplerPlugin.h"
#include "WaveFixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace sorbilan {
namespace {

using test::TempFolder;

// The pointer does not delete the plug-in: effClose, the host's own way to end an instance, is
// what disposes of it.
struct PluginCloser {
    void operator()(SamplerPlugin* p) const { p->dispatch(vst::effClose, 0, 0, nullptr, 0.0f); }
};
using PluginPtr = std::unique_ptr<SamplerPlugin, PluginCloser>;

// Runs work on a thread of its own and waits for it, as a host that builds
// and closes instances on threads of its choosing.
void onThread(const std::function<void()>& work) { std::thread(work).join(); }

// The join inside onThread comes before the return, so the pointer is fully written when the
// caller reads it, without a lock.
PluginPtr makeOnThread(const std::string& folder)
{
    PluginPtr plugin;
    onThread([&] { plugin.reset(new SamplerPlugin(nullptr, folder)); });
    return plugin;
}

// Writes bytes over the file in place and gives it back its modification
// time.
void rewriteKeepingTime(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes)
{
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    test::writeBytes(path, bytes);
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    // The same inode shows that the file was overwritten and not replaced. A failed ASSERT leaves
    // just this helper; the calling test is marked failed but runs on.
    ASSERT_EQ(after.st_ino, before.st_ino);
}

// The same with bytes of the file's own length: a file that kept its
// identity, whose new bytes only a reader would see.
void rewriteKeepingIdentity(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes)
{
    // Equal length, with the time and inode kept by the call below, leaves all three unchanged.
    // The status change time does move and utimensat cannot restore it, so a check that included
    // it would break the tests that expect sharing.
    ASSERT_EQ(bytes.size(), std::filesystem::file_size(path));
    rewriteKeepingTime(path, bytes);
}

std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

class SampleSharingTest : public ::testing::Test {
protected:
    // The constant values tell the samples apart, 1000 for a.wav and 2000 for b.wav. The list's
    // third file is not written, so that entry fails to load unless a test creates it.
    void SetUp() override
    {
        folder_.writeWave("a.wav", test::constantWave(1000, 4000));
        folder_.writeWave("b.wav", test::constantWave(2000, 3000));
        folder_.writeList(kList);
    }

    std::string path() const { return folder_.path().string(); }
    std::filesystem::path wave(const char* name) const { return folder_.sampleData() / name; }

    static constexpr const char* kList = "a.wav,Alpha,60\nb.wav,Beta,62\nmissing.wav,Gone,64\n";
    TempFolder folder_;
};

TEST_F(SampleSharingTest, ASecondInstanceOnAnotherThreadTakesTheFirstsSetWithoutReadingAFile)
{
    test::ErrorBoxRecorder boxes;
    const PluginPtr first = makeOnThread(path());
    // New bytes under the old identities: a second instance that read
    // anything would see them.
    rewriteKeepingIdentity(wave("a.wav"), test::waveBytes(test::constantWave(-7, 4000)));
    // Gamma and Zeta are as long as Alpha and Beta, so the list keeps its size too.
    rewriteKeepingIdentity(folder_.sampleData() / "samples.txt",
                           bytesOf("a.wav,Gamma,60\nb.wav,Zeta,62\nmissing.wav,Gone,64\n"));
    const PluginPtr second = makeOnThread(path());

    ASSERT_EQ(second->samples().count(), 3);
    // Comparing addresses proves that there is one copy; equal contents could also come from a
    // second read.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(&second->samples().sample(i), &first->samples().sample(i)) << "one copy of sample " << i;
    EXPECT_EQ(second->samples().sample(0).name(), "Alpha");
    // The last of the 4000 frames still has the old value, although the file on disk now holds -7.
    EXPECT_EQ(second->samples().sample(0).value(3999, 0), 1000);
    // The broken entry is reported to each instance, as each shows it.
    EXPECT_EQ(boxes.boxes(), std::vector<std::string>(2, "Error: Wave file load failed."));

    // Everything else is each instance's own.
    second->dispatch(vst::effSetProgram, 0, 1, nullptr, 0.0f);
    second->setParameter(1, 0.25f);
    second->dispatch(vst::effSetProgramName, 0, 0, const_cast<char*>("Renamed"), 0.0f);
    vst::VstMidiEvent note = vst::makeMidiEvent(0x90, 69, 127, 0);
    vst::VstEvents list{};
    list.numEvents = 1;
    list.events[0] = reinterpret_cast<vst::VstEvent*>(&note);
    second->dispatch(vst::effProcessEvents, 0, 0, &list, 0.0f);
    std::vector<float> left(64), right(64);
    float* outputs[] = {left.data(), right.data()};
    // Renders a short block so that the note has been played before the voices are looked at.
    second->processReplacing(outputs, 64);
    EXPECT_TRUE(second->voice(0).held);
    EXPECT_FALSE(first->voice(0).held);
    EXPECT_EQ(first->program(), 0);
    EXPECT_EQ(first->volume(), 1.0f);
    char name[vst::kMaxProgNameLen + 1] = {};
    first->dispatch(vst::effGetProgramNameIndexed, 1, 0, name, 0.0f);
    EXPECT_STREQ(name, "Beta");
}

struct ChangeCase {
    const char* label;
    std::function<void(const std::filesystem::path& sampleData)> change;
};

class ChangedFileTest : public SampleSharingTest, public ::testing::WithParamInterface<ChangeCase> {};

// The new address shows a second set, the value -7 that it was read from the changed file, and the
// value 1000 that the earlier set was not altered under its user.
TEST_P(ChangedFileTest, IsReadAgainByTheNextInstanceWhileTheEarlierOneKeepsItsCopy)
{
    test::ErrorBoxRecorder boxes;
    const PluginPtr first = makeOnThread(path());
    GetParam().change(folder_.sampleData());
    const PluginPtr second = makeOnThread(path());
    EXPECT_NE(&second->samples().sample(0), &first->samples().sample(0));
    EXPECT_EQ(second->samples().sample(0).value(0, 0), -7) << "the new bytes are read";
    EXPECT_EQ(first->samples().sample(0).value(0, 0), 1000);
}

// UTIME_OMIT leaves the access time as it is; just the modification time is set.
void setModified(const std::filesystem::path& file, long seconds)
{
    const struct timespec times[2] = {{0, UTIME_OMIT}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// The first two cases move one mark alone: the time with the size kept, then the size with the
// time kept, one frame more being 2 bytes. The rename brings in a different inode. In the last two
// a.wav looks unchanged, so its new bytes turn up just if a change to the list, or a listed file
// that appears, makes the whole set be read again.
INSTANTIATE_TEST_SUITE_P(
    Changes, ChangedFileTest,
    ::testing::Values(
        ChangeCase{"NewModificationTime",
                   [](const std::filesystem::path& d) {
                       rewriteKeepingIdentity(d / "a.wav", test::waveBytes(test::constantWave(-7, 4000)));
                       setModified(d / "a.wav", 1000000000);
                   }},
        ChangeCase{"NewSize",
                   [](const std::filesystem::path& d) {
                       rewriteKeepingTime(d / "a.wav", test::waveBytes(test::constantWave(-7, 4001)));
                   }},
        ChangeCase{"ReplacedByAnotherFile",
                   [](const std::filesystem::path& d) {
                       test::writeBytes(d / "new.wav", test::waveBytes(test::constantWave(-7, 4000)));
                       std::filesystem::rename(d / "new.wav", d / "a.wav");
                   }},
        ChangeCase{"ListTouched",
                   [](const std::filesystem::path& d) {
                       rewriteKeepingIdentity(d / "a.wav", test::waveBytes(test::constantWave(-7, 4000)));
                       setModified(d / "samples.txt", 1000000000);
                   }},
        ChangeCase{"AMissingFileAppears",
                   [](const std::filesystem::path& d) {
                       rewriteKeepingIdentity(d / "a.wav", test::waveBytes(test::constantWave(-7, 4000)));
                       test::writeBytes(d / "missing.wav", test::waveBytes(test::constantWave(5, 10)));
                   }}),
    [](const ::testing::TestParamInfo<ChangeCase>& p) { return std::string(p.param.label); });

// The file is rewritten while both instances live. Closing the first must not free the samples the
// second uses, and closing the second must drop them, or the third would still see 1000. The
// closes run on threads other than the ones that made the instances.
TEST_F(SampleSharingTest, TheSetGoesWithTheLastInstanceAndTheNextReadsTheFilesAgain)
{
    test::ErrorBoxRecorder boxes;
    PluginPtr first = makeOnThread(path());
    PluginPtr second = makeOnThread(path());
    rewriteKeepingIdentity(wave("a.wav"), test::waveBytes(test::constantWave(-7, 4000)));
    onThread([&] { first.reset(); });
    EXPECT_EQ(second->samples().sample(0).value(0, 0), 1000) << "the set stays while an instance holds it";
    onThread([&] { second.reset(); });
    const PluginPtr third = makeOnThread(path());
    EXPECT_EQ(third->samples().sample(0).value(0, 0), -7);
}

// Hosts make and close instances on threads of their own, at the same
// time: every instance gets the one set, and no thread waits on another's
// instance. (ThreadSanitizer watches this one.)
TEST_F(SampleSharingTest, InstancesMadeAndClosedOnManyThreadsAtOnceShareOneSet)
{
    // The list leaves out the missing file: this test has no error box recorder, and a broken
    // entry would be reported for each instance.
    folder_.writeList("a.wav,Alpha,60\nb.wav,Beta,62\n");
    constexpr int kThreads = 8;
    constexpr int kRounds = 20;
    std::mutex handOverLock;
    std::vector<PluginPtr> handedOver;  // made on one thread, closed on another
    // Holds the set for the whole run, so the address in shared stays valid and no round can find
    // the set gone and load a new one.
    const PluginPtr keeper(new SamplerPlugin(nullptr, path()));
    const Sample* shared = &keeper->samples().sample(0);
    // One slot per thread, so the counts need no lock; they are read after the joins.
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) {
                PluginPtr made(new SamplerPlugin(nullptr, path()));
                if (&made->samples().sample(0) != shared || made->samples().sample(1).value(0, 0) != 2000)
                    ++mismatches[static_cast<std::size_t>(t)];
                // Declared outside the locked block, so the instance closes at the end of the
                // round, after the lock is released. Closing under the lock would line the threads
                // up and hide races between closing and making.
                PluginPtr closing;
                {
                    const std::lock_guard<std::mutex> guard(handOverLock);
                    handedOver.push_back(std::move(made));
                    // Three instances stay queued, so a thread often closes one that another made.
                    // Of the 8 * 20 = 160 made, 157 are closed this way and the last 3 when the
                    // vector goes.
                    if (handedOver.size() > 3) {
                        closing = std::move(handedOver.front());
                        handedOver.erase(handedOver.begin());
                    }
                }
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(mismatches[static_cast<std::size_t>(t)], 0) << "thread " << t;
}

}  // namespace
}  // namespace sorbilan
