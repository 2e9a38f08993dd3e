// Which device a stream opens, what becomes of the sound libraries'
// messages, and what a refused real-time request says.

#include "audio/AudioDevices.h"
#include "audio/RealTimePriority.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace tavimbo {
namespace {

// The two numbers are output and input channels, in that order: hw-capture has 0 and 2, so it can
// record but not play. The cases below expect positions in this list, so reordering the rows
// changes their answers.
const std::vector<AudioDeviceInfo> kDevices{
    {"ALSA", "pulse", 32, 32, false},
    {"ALSA", "default", 32, 32, false},
    {"ALSA", "hw-capture", 0, 2, false},
    {"JACK Audio Connection Kit", "system", 2, 2, true},
};

struct ChoiceCase {
    const char* name;
    std::vector<AudioDeviceInfo> devices;
    std::string preferred;
    bool input;
    // Index into devices, or the default index the test passes in when nothing better is found.
    int expected;
};

class DeviceChoiceTest : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(DeviceChoiceTest, PicksThePreferredThenAJackServerThenTheDefault)
{
    const ChoiceCase& c = GetParam();
    // The final 1 is the default device's index. It comes back unchanged even for an empty list,
    // which is why NoDevicesAtAll expects 1.
    EXPECT_EQ(choosePreferredDevice(c.devices, c.preferred, c.input, 1), c.expected);
}

// Drops the JACK row at index 3. It must stay below kDevices, since globals in one source file are
// initialised in order.
const std::vector<AudioDeviceInfo> kWithoutJack(kDevices.begin(), kDevices.begin() + 3);

// Each name becomes part of a test's name, so it has to be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceChoiceTest,
    ::testing::Values(ChoiceCase{"NothingChosenAndAJackServerRuns", kDevices, "", false, 3},
                      ChoiceCase{"NothingChosenWithoutJack", kWithoutJack, "", false, 1},
                      ChoiceCase{"AChosenLabel", kDevices, "ALSA: pulse", false, 0},
                      ChoiceCase{"ABareName", kDevices, "pulse", false, 0},
                      ChoiceCase{"ANameNoDeviceHasFallsBack", kDevices, "ALSA: gone", false, 3},
                      ChoiceCase{"AnInputOnlyDeviceIsNoOutput", kWithoutJack, "hw-capture", false, 1},
                      ChoiceCase{"ButServesTheMicrophone", kWithoutJack, "hw-capture", true, 2},
                      ChoiceCase{"NoDevicesAtAll", {}, "", false, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DeviceChoice, ALabelNamesItsDeviceAndABareNameTheFirstThatHasIt)
{
    EXPECT_EQ(kDevices[3].label(), "JACK Audio Connection Kit: system");
    EXPECT_TRUE(namesAudioDevice(kDevices, "JACK Audio Connection Kit: system"));
    EXPECT_TRUE(namesAudioDevice(kDevices, "hw-capture"));
    // A label has to match in both halves: "system" exists, but under JACK and not under ALSA.
    EXPECT_FALSE(namesAudioDevice(kDevices, "ALSA: system"));
    EXPECT_FALSE(namesAudioDevice(kDevices, ""));
}

// Runs body in a child process with its standard error in a pipe; returns
// what it wrote there.
template <typename Body>
std::string stderrOfChild(Body&& body)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "pipe failed";
    // Text still buffered at the fork would be copied into the child and turn up in the pipe as
    // its output.
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDERR_FILENO);
        close(fds[0]);
        // A failed expectation in the child would not reach the parent's test result, so bodies
        // print their findings and the parent checks the text.
        body();
        std::fflush(stderr);
        // Leaves without running exit handlers or static destructors, which belong to the parent's
        // test run.
        _exit(0);
    }
    // The read loop ends only when every write end is closed, so the parent has to give up its own
    // copy first.
    close(fds[1]);
    std::string text;
    char buffer[512];
    ssize_t n = 0;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    // Reaped only after the pipe is drained; waiting first could hang on a child blocked by a full
    // pipe.
    waitpid(pid, nullptr, 0);
    return text;
}

TEST(LibraryMessages, AlsaAndJackSayNothingOnTheTerminalAndTheLastAreKept)
{
    const std::string printed = stderrOfChild([&] {
        routeAudioLibraryMessages();
        snd_pcm_t* pcm = nullptr;
        if (snd_pcm_open(&pcm, "tavimbo_no_such_device", SND_PCM_STREAM_PLAYBACK, 0) == 0)
            snd_pcm_close(pcm);
        jack_status_t status{};
        // JackNoStartServer keeps the probe from launching a server; if one is already running,
        // the client opens and is closed again.
        if (jack_client_t* c = jack_client_open("tavimbo-probe", JackNoStartServer, &status, nullptr))
            jack_client_close(c);
    });
    EXPECT_EQ(printed, "") << "the libraries wrote to the terminal";
}

TEST(LibraryMessages, AnAlsaMessageIsKeptWithItsPlace)
{
    // Runs in the test process itself, because messages kept in a forked child would vanish with
    // it.
    routeAudioLibraryMessages();
    snd_pcm_t* pcm = nullptr;
    ASSERT_NE(snd_pcm_open(&pcm, "tavimbo_no_such_device", SND_PCM_STREAM_PLAYBACK, 0), 0);
    const std::vector<std::string> last = lastAudioLibraryMessages();
    ASSERT_FALSE(last.empty());
    EXPECT_NE(last.back().find("ALSA: "), std::string::npos) << last.back();
    EXPECT_NE(last.back().find("tavimbo_no_such_device"), std::string::npos) << last.back();
    EXPECT_LE(last.size(), 8u);
}

TEST(RealTime, ARefusalIsSaidOnceOnStandardErrorAndTheThreadKeepsItsPriority)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to become a user without real-time rights";
    const std::string printed = stderrOfChild([] {
        // An unprivileged user with no real-time allowance and no rtkit to ask.
        rlimit none{0, 0};
        // Has to happen while still root; with the hard limit at 0, the unprivileged user cannot
        // raise it again.
        setrlimit(RLIMIT_RTPRIO, &none);
        // The group goes first, since after setuid the process may no longer change it. On failure
        // nothing is printed and the checks below fail.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            return;
        setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tavimbo-no-bus", 1);
        const bool first = makeThreadRealTime(currentThreadId(), 10);
        // Asks again so the parent can see that a second refusal adds no second message.
        const bool second = makeThreadRealTime(currentThreadId(), 10);
        std::fprintf(stderr, "[granted %d %d, policy %d]", first, second, sched_getscheduler(0));
    });
    // Policy 0 is SCHED_OTHER, the ordinary Linux scheduler.
    EXPECT_NE(printed.find("[granted 0 0, policy 0]"), std::string::npos) << printed;
    const auto said = printed.find("リアルタイム優先度で動かせませんでした");
    ASSERT_NE(said, std::string::npos) << printed;
    EXPECT_EQ(printed.find("リアルタイム優先度で動かせませんでした", said + 1), std::string::npos) << "said twice";
    EXPECT_NE(printed.find("limits.d"), std::string::npos) << "what the user can do";
}

TEST(RealTime, GrantedWhereTheSchedulerAllowsIt)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the scheduler grants real time to root without rtkit";
    // The child takes the real-time policy, so the test runner keeps its ordinary one.
    const std::string printed = stderrOfChild([] {
        const bool granted = makeThreadRealTime(currentThreadId(), 10) && makeThreadRealTime(currentThreadId(), 10);
        // The kernel may report the reset-on-fork flag together with the policy, so it is masked
        // off before comparing.
        std::fprintf(stderr, "[granted %d, policy %s]", granted, (sched_getscheduler(0) & ~SCHED_RESET_ON_FORK) == SCHED_FIFO ? "fifo" : "other");
    });
    // Compares the whole text, so a granted request must also print no message.
    EXPECT_EQ(printed, "[granted 1, policy fifo]");
}

}  // namespace
}  // namespace tavimbo
