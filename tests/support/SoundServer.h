#pragma once

// What the real-sound tests need of the private sound server that
// scripts/with-pulse starts: programs run without a shell, and the null
// sink's monitor recorded with parec.

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace tavimbo::test {

// Starts a program found on the PATH with these arguments (args[0] is the
// program); its process id, or 0 when it could not be started.
pid_t spawnProgram(std::vector<std::string> args);
// Runs a program to its end; whether it exited with 0.
bool runProgram(std::vector<std::string> args);

// Records mono 16-bit at 44100 Hz from the monitor of the sink, from
// start() until stop(), with parec at a real-time priority where the system
// grants one (so that a busy machine does not make the recording itself
// drop frames) and at its normal priority otherwise.
class MonitorRecorder {
public:
    MonitorRecorder() = default;
    ~MonitorRecorder();
    MonitorRecorder(const MonitorRecorder&) = delete;
    MonitorRecorder& operator=(const MonitorRecorder&) = delete;

    // Whether parec could be started.
    bool start(const std::string& sink);
    // Waits up to timeoutMs for the first samples; whether they came.
    bool awaitFlowing(int timeoutMs) const;
    // Frames recorded so far (any thread).
    std::size_t frames() const { return frames_.load(std::memory_order_acquire); }
    // Waits until frames() reaches count (or parec ended, or timeoutMs passed).
    bool awaitFrames(std::size_t count, int timeoutMs) const;
    // Ends parec and returns what it recorded.
    std::vector<std::int16_t> stop();

private:
    void readLoop();

    pid_t pid_ = 0;
    int fd_ = -1;
    std::thread reader_;
    std::vector<std::int16_t> samples_;  // the reader's; complete after stop()
    std::atomic<std::size_t> frames_{0};
    std::atomic<bool> ended_{false};
};

// Records frames from the monitor of the sink, setting *flowing (when
// given) once the first samples have come. Fewer frames (or none) when parec
// stops early or could not be started.
std::vector<std::int16_t> recordMonitor(const std::string& sink, std::size_t frames,
                                        std::atomic<bool>* flowing = nullptr);

}  // namespace tavimbo::test
