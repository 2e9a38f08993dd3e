/*
 * Repeats a step on a thread of its own at a chosen priority. start sets the run flag before
 * creating the thread, which tests it before each step; stop clears it and joins, waiting out the
 * step and sleep in progress.
 */
#include "audio/AudioThread.h"

#include "audio/RealTimePriority.h"

#include <pthread.h>
#include <sched.h>

namespace tavimbo {

void raiseCurrentThreadPriority(ThreadPriority priority)
{
    if (priority == ThreadPriority::Normal)
        return;
    const int levelAboveMinimum = priority == ThreadPriority::Highest ? 10 : 5;
    makeThreadRealTime(currentThreadId(), sched_get_priority_min(SCHED_FIFO) + levelAboveMinimum);
}

void AudioThread::start(std::chrono::milliseconds period, Pacing pacing, ThreadPriority priority,
                        std::function<void()> step)
{
    // The thread stays joinable until stop has joined it; after that, start works again.
    if (thread_.joinable())
        return;
    keepRunning_.store(true, std::memory_order_relaxed);
    // The new thread: raises its priority, then steps until stopped.
    thread_ = std::thread([this, period, pacing, priority, step = std::move(step)] {
        raiseCurrentThreadPriority(priority);
        auto next = std::chrono::steady_clock::now() + period;
        while (keepRunning_.load(std::memory_order_relaxed)) {
            step();
            if (pacing == Pacing::SleepAfterStep) {
                std::this_thread::sleep_for(period);
            } else {
                std::this_thread::sleep_until(next);
                next += period;
                // After a long hold-up, carry on from now rather than catch up in a burst.
                const auto now = std::chrono::steady_clock::now();
                // With a 10 ms period, a wake-up due at 100 that comes at 125 makes next 110,
                // already past, so it becomes 135.
                if (next < now)
                    next = now + period;
            }
        }
    });
}

void AudioThread::stop()
{
    keepRunning_.store(false, std::memory_order_relaxed);
    if (thread_.joinable())
        thread_.join();
}

}  // namespace tavimbo
