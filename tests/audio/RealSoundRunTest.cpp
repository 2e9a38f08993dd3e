// How the real-sound tests judge an attempt: a failure with nothing to
// excuse it is reported at once, one that came with hiccups is tried again,
// and the server's log is read from a mark on.

#include "RealSoundRun.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace tavimbo {
namespace {

// What the attempts below do; static, as the failure-expecting macros
// cannot see local variables.
int attempts = 0;
void retryAtOnce() {}

void failingWithoutHiccups()
{
    test::runRealSoundAttempts(
        [](test::Hiccups&) {
            ++attempts;
            ADD_FAILURE() << "no tone";
        },
        retryAtOnce);
}

void failingTwiceWithLatePasses()
{
    test::runRealSoundAttempts(
        [](test::Hiccups& h) {
            ++attempts;
            h.latePasses = 1;
            ADD_FAILURE() << "a gap";
        },
        retryAtOnce);
}

TEST(RealSoundAttempts, AFailureWithoutHiccupsIsReportedWithoutARetry)
{
    attempts = 0;
    EXPECT_NONFATAL_FAILURE(failingWithoutHiccups(), "no tone");
    EXPECT_EQ(attempts, 1);
}

TEST(RealSoundAttempts, AFailureThatCameWithHiccupsIsTriedOnceMore)
{
    int runs = 0;
    test::runRealSoundAttempts(
        [&runs](test::Hiccups& h) {
            if (++runs == 1) {
                h.serverUnderruns = 2;
                ADD_FAILURE() << "the first attempt must not be reported";
            }
        },
        retryAtOnce);
    EXPECT_EQ(runs, 2);
}

TEST(RealSoundAttempts, OurOwnHiccupsTwiceFailTheTestWithWhatWasCounted)
{
    attempts = 0;
    EXPECT_NONFATAL_FAILURE(failingTwiceWithLatePasses(), "second attempt, after ours: 1 late passes");
    EXPECT_EQ(attempts, 2);
}

// What two failing attempts with these hiccups leave: the results of the
// test part, a skip or failures.
std::vector<::testing::TestPartResult> twoFailures(const test::Hiccups& each)
{
    ::testing::TestPartResultArray results;
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
    test::runRealSoundAttempts(
        [&each](test::Hiccups& h) {
            h = each;
            ADD_FAILURE() << "a gap";
        },
        retryAtOnce);
    std::vector<::testing::TestPartResult> parts;
    for (int i = 0; i < results.size(); ++i)
        parts.push_back(results.GetTestPartResult(i));
    return parts;
}

TEST(RealSoundAttempts, TwoFailuresTheMachineAnswersForSkipTheTestButAnEmptyQueueFailsIt)
{
    test::Hiccups lostByTheMachine;
    lostByTheMachine.serverUnderruns = 3;
    lostByTheMachine.latePasses = 1;  // the burst after the stall
    const auto skipped = twoFailures(lostByTheMachine);
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_TRUE(skipped[0].skipped());
    EXPECT_NE(std::string(skipped[0].message()).find("3 the sound server logged"), std::string::npos);

    test::Hiccups ours = lostByTheMachine;
    ours.emptyQueue = 1;
    const auto failed = twoFailures(ours);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_TRUE(failed[0].failed());
}

TEST(RealSoundAttempts, TheServerLogCountsThePlaybackUnderrunsAfterAMark)
{
    char path[] = "/tmp/tavimbo-server-log.XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    const auto append = [&path](const std::string& text) { std::ofstream(path, std::ios::app) << text; };
    append("D: [null-sink] protocol-native.c: Implicit underrun of 'ALSA Playback'\n");
    setenv("TAVIMBO_TEST_SERVER_LOG", path, 1);
    const test::ServerLog log;
    const std::uint64_t mark = log.mark();
    append("D: [null-sink] protocol-native.c: Requesting rewind due to end of underrun.\n"
           "D: [null-sink] protocol-native.c: Implicit underrun of 'ALSA Playback'\n"
           "D: [pulseaudio] protocol-native.c: Underrun on 'ALSA Playback', 1 bytes missing\n");
    EXPECT_EQ(log.underrunsSince(mark), 2u);
    EXPECT_EQ(log.underrunsSince(0), 3u);
    unsetenv("TAVIMBO_TEST_SERVER_LOG");
    EXPECT_EQ(test::ServerLog().underrunsSince(0), 0u) << "without a server, nothing is counted";
    std::remove(path);
}

}  // namespace
}  // namespace tavimbo
