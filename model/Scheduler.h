#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace tavimbo {

// Where timed work is run: the replay's ticks and the vibrato's steps. The
// program's scheduler runs single tasks on the UI thread's precise timers
// and repeating ones on a thread of their own; the tests' and the export's
// runs both as their clock is stepped (SteppedScheduler), so nothing there
// waits on wall time.
//
// Threads: after, every and cancel come from the thread that owns the
// scheduler (the UI thread in the program).
class Scheduler {
public:
    using Task = std::function<void()>;
    // Names one task; 0 names none.
    using TaskId = std::uint64_t;

    virtual ~Scheduler() = default;

    // Runs task once, on the owner's thread, delayMs (0 or more) from now.
    virtual TaskId after(int delayMs, Task task) = 0;
    // Runs task now and then every period until cancelled: in the program on
    // a thread of its own at the highest priority granted, paced at a fixed
    // rate (after a long hold-up it carries on from then, without a burst).
    virtual TaskId every(std::chrono::milliseconds period, Task task) = 0;
    // The task does not run again; a repeating one has finished its last
    // run when this returns. A finished or unknown task is ignored.
    virtual void cancel(TaskId id) = 0;
};

}  // namespace tavimbo
