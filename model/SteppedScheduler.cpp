/*
 * Keeps tasks in one unsorted list against a clock that moves only in runUntil, which looks for
 * the next entry afresh after every task.
 */
#include "model/SteppedScheduler.h"

#include <algorithm>

namespace tavimbo {

Scheduler::TaskId SteppedScheduler::add(std::int64_t due, std::int64_t period, Task task)
{
    tasks_.push_back(Entry{++lastId_, due, period, std::move(task)});
    return lastId_;
}

Scheduler::TaskId SteppedScheduler::after(int delayMs, Task task)
{
    return add(now_ + std::max(delayMs, 0), 0, std::move(task));
}

Scheduler::TaskId SteppedScheduler::every(std::chrono::milliseconds period, Task task)
{
    // First due at the present moment. A period below 1 ms becomes 1, because a due time that
    // never moved on would keep runUntil looping.
    return add(now_, std::max<std::int64_t>(period.count(), 1), std::move(task));
}

void SteppedScheduler::cancel(TaskId id)
{
    std::erase_if(tasks_, [id](const Entry& e) { return e.id == id; });
}

std::vector<SteppedScheduler::Entry>::iterator SteppedScheduler::nextEntry()
{
    return std::min_element(tasks_.begin(), tasks_.end(), [](const Entry& a, const Entry& b) {
        if (a.due != b.due)
            return a.due < b.due;
        if ((a.period == 0) != (b.period == 0))
            return a.period == 0;
        return a.id < b.id;
    });
}

std::optional<std::int64_t> SteppedScheduler::nextDue() const
{
    if (tasks_.empty())
        return std::nullopt;
    const auto earliest = std::min_element(tasks_.begin(), tasks_.end(),
                                           [](const Entry& a, const Entry& b) { return a.due < b.due; });
    return std::max(earliest->due, now_);
}

void SteppedScheduler::runUntil(std::int64_t time)
{
    for (;;) {
        const auto next = nextEntry();
        if (next == tasks_.end() || next->due > time)
            break;
        now_ = std::max(now_, next->due);
        // The task may arm, cancel or end tasks (itself too) while it runs.
        Task task = next->period == 0 ? std::move(next->task) : next->task;
        // The list is brought up to date before the task runs, since a change to it by the task
        // could leave next invalid. A repeating entry counts on from its due time: with period 5,
        // one due at 10 moves to 15.
        if (next->period == 0)
            tasks_.erase(next);
        else
            next->due += next->period;
        task();
    }
    // With tasks due at 10 and 30, runUntil(20) runs the first and leaves the clock at 20.
    now_ = std::max(now_, time);
}

}  // namespace tavimbo
