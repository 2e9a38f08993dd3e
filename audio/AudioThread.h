#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace tavimbo {

// Normal keeps the scheduler's default; the others ask for real time.
enum class ThreadPriority { Normal, AboveNormal, Highest };

// Asks for real-time scheduling (FIFO) at a level for priority, from the
// scheduler or from rtkit (makeThreadRealTime); keeps the normal priority
// when refused, which is said once a run on standard error. Call on the
// thread itself, before its loop.
void raiseCurrentThreadPriority(ThreadPriority priority);

// A thread that runs one step over and over until stopped, either sleeping
// a fixed time after each step (a render thread) or waking on a fixed grid
// of the steady clock (a periodic timer).
class AudioThread {
public:
    enum class Pacing { SleepAfterStep, FixedRate };

    AudioThread() = default;
    ~AudioThread() { stop(); }
    AudioThread(const AudioThread&) = delete;
    AudioThread& operator=(const AudioThread&) = delete;

    // Owner's thread. Does nothing when already running. step runs on the
    // new thread.
    void start(std::chrono::milliseconds period, Pacing pacing, ThreadPriority priority, std::function<void()> step);
    // Owner's thread: returns once the thread has left its loop.
    void stop();
    bool isRunning() const { return thread_.joinable(); }

private:
    std::atomic<bool> keepRunning_{false};
    std::thread thread_;
};

}  // namespace tavimbo
