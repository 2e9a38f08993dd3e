#pragma once

// What the real-sound tests need of the private sound server that
// scripts/with-pulse, scripts/with-pipewire or scripts/with-jack starts:
// programs run without a shell, and what the server plays recorded: the
// null sink's monitor with parec, or, on a JACK server (TAVIMBO_TEST_SERVER
// jack or pipewire-jack), every output port of the program's JACK client
// ("Tavimbo") through a JACK client of the recorder's own.

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tavimbo::test {

// Starts a program found on the PATH with these arguments (args[0] is the
// program); its process id, or 0 when it could not be started.
pid_t spawnProgram(std::vector<std::string> args);
// Runs a program to its end; whether it exited with 0.
bool runProgram(std::vector<std::string> args);

// The server the test runs against (TAVIMBO_TEST_SERVER): "pulse" when
// unset, "pipewire", "pipewire-jack" or "jack".
std::string soundServerName();
// Whether it is reached as a JACK server.
bool isJackServer();
// What a real-sound test records, and the reason to skip when no server
// runs: the sink's name (a JACK server has none and gives "jack").
const char* soundServerSink();

// One read of the recording: by steady-clock time at (seconds), frames had
// been recorded (the last of them heard by then at the latest; a JACK
// client's read is of the first frame of its cycle, at the time the sound
// card plays it).
struct RecordedRead {
    double at;
    std::size_t frames;
};

// Records mono 16-bit at 44100 Hz from what the server plays, from start()
// until stop(): parec on the monitor of the sink at a real-time priority
// where the system grants one (so that a busy machine does not make the
// recording itself drop frames) and at its normal priority otherwise, or a
// JACK client whose thread is the server's. Every read is timed.
class MonitorRecorder {
public:
    // latencyMs: how much parec buffers (a JACK client takes every period).
    explicit MonitorRecorder(int latencyMs = 50);
    ~MonitorRecorder();
    MonitorRecorder(const MonitorRecorder&) = delete;
    MonitorRecorder& operator=(const MonitorRecorder&) = delete;

    // Whether the recording could be started.
    bool start(const std::string& sink);
    // Waits up to timeoutMs for the first samples; whether they came.
    bool awaitFlowing(int timeoutMs) const;
    // Frames recorded so far (any thread).
    std::size_t frames() const;
    // Waits until frames() reaches count (or parec ended, or timeoutMs passed).
    bool awaitFrames(std::size_t count, int timeoutMs) const;
    // Ends the recording and returns what it recorded.
    std::vector<std::int16_t> stop();
    // After stop(): every read, in order.
    const std::vector<RecordedRead>& reads() const { return reads_; }

private:
    struct Jack;
    void readLoop();
    bool startJack();
    void stopJack();

    int latencyMs_;
    std::unique_ptr<Jack> jack_;
    std::vector<RecordedRead> reads_;
    pid_t pid_ = 0;
    int fd_ = -1;
    std::thread reader_;
    std::vector<std::int16_t> samples_;  // the reader's; complete after stop()
    std::atomic<std::size_t> frames_{0};
    std::atomic<bool> ended_{false};
};

// Plays mono samples at 44100 Hz once into a JACK server, into every input
// port of the program's JACK client ("Tavimbo"): what a microphone would
// give it. JACK servers only.
class JackPlayer {
public:
    JackPlayer();
    ~JackPlayer();
    JackPlayer(const JackPlayer&) = delete;
    JackPlayer& operator=(const JackPlayer&) = delete;

    // Whether the client could be started.
    bool start(std::vector<float> samples);
    bool isPlaying() const;
    void stop();

private:
    struct Client;
    std::unique_ptr<Client> client_;
};

// Records frames from the monitor of the sink, setting *flowing (when
// given) once the first samples have come. Fewer frames (or none) when parec
// stops early or could not be started.
std::vector<std::int16_t> recordMonitor(const std::string& sink, std::size_t frames,
                                        std::atomic<bool>* flowing = nullptr);

}  // namespace tavimbo::test
