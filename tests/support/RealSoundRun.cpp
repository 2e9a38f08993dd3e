/*
 * Decides what a failed check on recorded sound means: without any hiccup it is reported at once,
 * with one the test body gets a second run. runRealSoundAttempts runs the body with gtest's
 * results intercepted, so that a failure can still be dropped, reported or turned into a skip. The
 * body fills its Hiccups from stream counters and from ServerLog, where a mark taken before
 * playing bounds the later count. Unless the caller gives another step, waitForQuietMachine fills
 * the time between the runs by sampling idle CPU time.
 */
#include "RealSoundRun.h"

#include "audio/OutputStream.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace tavimbo::test {

void Hiccups::addStream(const OutputStream& stream)
{
    latePasses += stream.latePasses();
    lateFrames += stream.lateFrames();
    soundCard += stream.soundCardUnderruns();
    // The device's total includes the underruns the card reported, so these are taken out: 5 in
    // all with 2 from the card adds 3.
    emptyQueue += stream.deviceUnderruns() - stream.soundCardUnderruns();
}

std::string Hiccups::describe() const
{
    std::ostringstream s;
    s << "ours: " << latePasses << " late passes (" << lateFrames << " frames), " << emptyQueue
      << " callbacks with no buffer queued; the machine's: " << soundCard << " underruns the sound card reported, "
      << serverUnderruns << " the sound server logged";
    return s.str();
}

ServerLog::ServerLog()
{
    if (const char* path = std::getenv("TAVIMBO_TEST_SERVER_LOG"))
        path_ = path;
}

std::uint64_t ServerLog::mark() const
{
    if (path_.empty())
        return 0;
    // Opened at its end, the file gives its size in bytes, the offset underrunsSince seeks to. A
    // log that cannot be opened gives 0, so a later count starts at its beginning.
    std::ifstream in(path_, std::ios::binary | std::ios::ate);
    return in ? static_cast<std::uint64_t>(in.tellg()) : 0;
}

std::uint64_t ServerLog::underrunsSince(std::uint64_t mark) const
{
    if (path_.empty())
        return 0;
    std::ifstream in(path_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(mark));
    std::uint64_t count = 0;
    std::string line;
    // The server's words for a playback stream that ran dry: an underrun
    // it finds itself ("Implicit underrun of 'name'") and one the client's
    // buffer attributes reveal ("Underrun on 'name'"); a JACK server's for
    // a client that did not finish its cycle ("JackEngine::XRun").
    while (std::getline(in, line)) {
        // A line adds one however many of these phrases it holds.
        if (line.find("Implicit underrun of") != std::string::npos || line.find("Underrun on") != std::string::npos ||
            line.find("XRun") != std::string::npos)
            ++count;
    }
    return count;
}

namespace {

// Idle plus waiting ticks of the CPUs this process may run on.
std::uint64_t idleTicks(const cpu_set_t& usable)
{
    // These counters run from boot, so a single reading says nothing; the caller subtracts two.
    std::ifstream stat("/proc/stat");
    std::string line;
    std::uint64_t idle = 0;
    while (std::getline(stat, line)) {
        int cpu = -1;
        unsigned long long user, nice, system, idleNow, iowait;
        if (std::sscanf(line.c_str(), "cpu%d %llu %llu %llu %llu %llu", &cpu, &user, &nice, &system, &idleNow,
                        &iowait) == 6 &&
            cpu >= 0 && CPU_ISSET(cpu, &usable))
            idle += idleNow + iowait;
    }
    return idle;
}

}  // namespace

bool waitForQuietMachine(double timeoutSeconds)
{
    cpu_set_t usable;
    CPU_ZERO(&usable);
    // Without the CPU mask nothing can be measured, so this gives up without waiting.
    if (sched_getaffinity(0, sizeof(usable), &usable) != 0)
        return false;
    const double ticksPerSecond = static_cast<double>(sysconf(_SC_CLK_TCK));
    const auto start = std::chrono::steady_clock::now();
    double idleCpus = 0.0;
    for (;;) {
        const std::uint64_t before = idleTicks(usable);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        // Idle ticks divided by the ticks one CPU makes in the half second: at 100 ticks per
        // second, 75 idle ticks are 75 / 50 = 1.5 CPUs.
        idleCpus = static_cast<double>(idleTicks(usable) - before) / (0.5 * ticksPerSecond);
        const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (idleCpus >= 1.0) {
            std::printf("real-sound run: the machine is quiet after %.1f s (%.1f of %d CPUs idle)\n", waited,
                        idleCpus, CPU_COUNT(&usable));
            return true;
        }
        // Tested after a sample, so even a timeout of 0 measures once, and the wait can overrun by
        // about half a second.
        if (waited >= timeoutSeconds) {
            std::printf("real-sound run: the machine is still busy after %.1f s (%.1f of %d CPUs idle); "
                        "going on\n",
                        waited, idleCpus, CPU_COUNT(&usable));
            return false;
        }
    }
}

namespace {

struct Attempt {
    Hiccups hiccups;
    std::vector<::testing::TestPartResult> results;

    bool failed() const
    {
        for (const auto& r : results)
            if (r.failed())
                return true;
        return false;
    }
    // The pointer leads into results and is good only while this Attempt lives.
    const ::testing::TestPartResult* skip() const
    {
        for (const auto& r : results)
            if (r.skipped())
                return &r;
        return nullptr;
    }
};

Attempt runAttempt(const std::function<void(Hiccups&)>& attempt)
{
    Attempt a;
    ::testing::TestPartResultArray results;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        // Only results of this thread are intercepted. An assertion on a thread that the attempt
        // starts goes straight to gtest and fails the test whatever the retry gives.
        attempt(a.hiccups);
    }
    for (int i = 0; i < results.size(); ++i)
        a.results.push_back(results.GetTestPartResult(i));
    return a;
}

// Raises the failures again, now that gtest's own reporter is back, at the file and line where
// they first arose. They all come back as non-fatal.
void report(const Attempt& a, const std::string& context)
{
    for (const auto& r : a.results) {
        if (!r.failed())
            continue;
        const std::string text = context.empty() ? r.message() : context + "\n" + r.message();
        if (r.file_name())
            ADD_FAILURE_AT(r.file_name(), r.line_number()) << text;
        else
            ADD_FAILURE() << text;
    }
}

}  // namespace

void runRealSoundAttempts(const std::function<void(Hiccups&)>& attempt, const std::function<void()>& beforeRetry)
{
    const Attempt first = runAttempt(attempt);
    // A skip is looked at before failures and so wins over them. GTEST_SKIP returns from this
    // function, not from the test body that called it.
    if (const auto* skipped = first.skip())
        GTEST_SKIP() << skipped->message();
    std::printf("real-sound run: %s\n", first.hiccups.describe().c_str());
    if (!first.failed())
        return;
    if (!first.hiccups.ours() && !first.hiccups.machines()) {
        report(first, "");  // nothing excuses it: a fault of ours
        return;
    }
    std::printf("real-sound run: the checks failed while the stream had hiccups (%s); waiting for a quiet "
                "machine and trying once more\n",
                first.hiccups.describe().c_str());
    // These are printed, not reported, because a second attempt that passes must leave the test
    // passing.
    for (const auto& r : first.results)
        if (r.failed())
            std::printf("  first attempt: %s:%d: %s\n", r.file_name() ? r.file_name() : "?", r.line_number(),
                        r.message());
    if (beforeRetry)
        beforeRetry();
    else
        waitForQuietMachine();
    const Attempt second = runAttempt(attempt);
    std::printf("real-sound run, second attempt: %s\n", second.hiccups.describe().c_str());
    if (!second.failed())
        return;
    // Both attempts must qualify. Three late passes with one card underrun do, as the queue was
    // never empty; a single callback without a buffer in either attempt does not, and the second
    // attempt's failures are reported.
    if (first.hiccups.machineAnswers() && second.hiccups.machineAnswers()) {
        GTEST_SKIP() << "twice the sound was lost outside our stream, which never found its queue empty: "
                     << first.hiccups.describe() << "; then " << second.hiccups.describe()
                     << "; the recording cannot tell anything about the stream on a machine this busy";
    }
    report(second, "second attempt, after " + first.hiccups.describe() + "; now " + second.hiccups.describe());
}

}  // namespace tavimbo::test
