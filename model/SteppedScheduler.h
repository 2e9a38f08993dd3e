#pragma once

#include "model/Scheduler.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace tavimbo {

// A scheduler on a clock of whole milliseconds that moves only when its
// owner steps it: the tests' clock and the export's. Every task runs on the
// stepping thread. At one moment the single tasks run first, in the order
// they were armed, then the repeating ones in the order they were started.
class SteppedScheduler final : public Scheduler {
public:
    TaskId after(int delayMs, Task task) override;
    TaskId every(std::chrono::milliseconds period, Task task) override;
    void cancel(TaskId id) override;

    // Milliseconds since construction, as far as the clock has been stepped.
    std::int64_t now() const { return now_; }
    // When the next task is due (never before now), or none.
    std::optional<std::int64_t> nextDue() const;
    bool hasTasks() const { return !tasks_.empty(); }
    // Runs every task due up to and including time, each at its own moment
    // (a task armed on the way runs too when it falls due by then), and then
    // stands at time (or stays, for a time already passed).
    void runUntil(std::int64_t time);
    void advance(std::int64_t ms) { runUntil(now_ + ms); }
    // Steps to each next moment a task is due, up to limit, until pending
    // says false; returns pending's last answer.
    template <typename Pending>
    bool runWhile(Pending pending, std::int64_t limit)
    {
        while (pending()) {
            const std::optional<std::int64_t> due = nextDue();
            if (!due || *due > limit) {
                runUntil(limit);
                return pending();
            }
            runUntil(*due);
        }
        return false;
    }

private:
    struct Entry {
        TaskId id;
        std::int64_t due;
        std::int64_t period;  // 0: a single task
        Task task;
    };
    // The entry that runs next: the earliest, single before repeating, then
    // in the order made (ids grow).
    std::vector<Entry>::iterator nextEntry();
    TaskId add(std::int64_t due, std::int64_t period, Task task);

    std::vector<Entry> tasks_;
    std::int64_t now_ = 0;
    TaskId lastId_ = 0;
};

}  // namespace tavimbo
