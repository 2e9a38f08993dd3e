#pragma once

// What the real-sound tests need to tell a fault of our stream from a busy
// machine. A recording of the sound server can lose frames for reasons
// that are not ours: the sound server, the sound card's client thread or
// the recorder were not scheduled in time. Each attempt therefore counts
// what went wrong where:
//   ours:        render passes that left frames unwritten, and callbacks
//                that found no buffer queued (our stream's own counters);
//   the machine: underruns the sound card reported to its callback, and
//                underruns the sound server logged for our stream.
// An attempt whose checks fail while the machine had hiccups is tried once
// more after waiting for a quiet machine, and the output says so.

#include <cstdint>
#include <functional>
#include <string>

namespace tavimbo {
class OutputStream;
}

namespace tavimbo::test {

struct Hiccups {
    std::uint64_t latePasses = 0;
    std::uint64_t lateFrames = 0;
    std::uint64_t emptyQueue = 0;      // callbacks that found no buffer queued
    std::uint64_t soundCard = 0;       // underruns the sound card reported
    std::uint64_t serverUnderruns = 0; // underruns the sound server logged

    bool ours() const { return latePasses > 0 || emptyQueue > 0; }
    bool machines() const { return soundCard > 0 || serverUnderruns > 0; }
    // Whether the machine can answer for what went wrong: it lost sound,
    // and our stream never found its queue empty. A late pass counts as the
    // machine's then: after the sound card or the server stalled, the card
    // takes what it missed in one burst, and the play position passes what
    // the render thread had written.
    bool machineAnswers() const { return machines() && emptyQueue == 0; }
    // Adds what a stream counted since its start (call before stopping it).
    void addStream(const OutputStream& stream);
    std::string describe() const;
};

// The log of the sound server that scripts/with-pulse started (it names it
// in TAVIMBO_TEST_SERVER_LOG): marks and counts of the underruns it logged
// for playback streams. Without that log nothing is counted.
class ServerLog {
public:
    ServerLog();
    // Where the log ends now.
    std::uint64_t mark() const;
    // Underruns of playback streams logged after a mark.
    std::uint64_t underrunsSince(std::uint64_t mark) const;

private:
    std::string path_;
};

// Waits up to timeoutSeconds for a quiet machine: one whole CPU of the
// ones this process may use idle over half a second. Prints what it found;
// returns whether it was quiet.
bool waitForQuietMachine(double timeoutSeconds = 10.0);

// Runs attempt(hiccups) and reports its failures, unless they came with
// hiccups: then it waits for a quiet machine and runs it once more, and
// reports that attempt's failures instead. When the checks of both
// attempts failed and the machine can answer for both (machineAnswers()),
// the test is skipped with what was counted: the recording cannot tell
// anything about our stream then. Use it in the test body; the attempt
// must build everything it uses afresh. beforeRetry runs between the two
// attempts (waitForQuietMachine() unless given).
void runRealSoundAttempts(const std::function<void(Hiccups&)>& attempt,
                          const std::function<void()>& beforeRetry = {});

}  // namespace tavimbo::test
