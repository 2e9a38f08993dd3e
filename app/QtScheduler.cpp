/*
 * Runs delayed tasks on the UI thread's event loop and repeating ones on threads of their own.
 * Both kinds draw their ids from one counter, so cancel can look an id up in both tables and match
 * at most one entry. A repeating task therefore must not touch UI objects directly.
 */
#include "app/QtScheduler.h"

#include <QTimer>

namespace tavimbo {

QtScheduler::QtScheduler(QObject* parent) : QObject(parent) {}

QtScheduler::~QtScheduler()
{
    // The threads first: a step may still be under way.
    for (auto& [id, thread] : threads_)
        thread->stop();
    threads_.clear();
    for (auto& [id, timer] : timers_)
        delete timer;
    timers_.clear();
}

Scheduler::TaskId QtScheduler::after(int delayMs, Task task)
{
    const TaskId id = ++lastId_;
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    connect(timer, &QTimer::timeout, this, [this, id, timer, task = std::move(task)] {
        // Gone from the table before it runs: the task may arm or cancel
        // others, itself included.
        timers_.erase(id);
        // Deleted later, not here: the timer is still emitting, and its connection owns the
        // running task.
        timer->deleteLater();
        task();
    });
    timers_.emplace(id, timer);
    // A negative delay counts as 0, which runs the task from the event loop, not within this call.
    timer->start(delayMs < 0 ? 0 : delayMs);
    return id;
}

Scheduler::TaskId QtScheduler::every(std::chrono::milliseconds period, Task task)
{
    const TaskId id = ++lastId_;
    auto thread = std::make_unique<AudioThread>();
    thread->start(period, AudioThread::Pacing::FixedRate, ThreadPriority::Highest, std::move(task));
    threads_.emplace(id, std::move(thread));
    return id;
}

// An id that has already run or was never given out is in neither table, so nothing happens.
void QtScheduler::cancel(TaskId id)
{
    if (const auto t = timers_.find(id); t != timers_.end()) {
        delete t->second;
        timers_.erase(t);
    }
    if (const auto r = threads_.find(id); r != threads_.end()) {
        r->second->stop();
        threads_.erase(r);
    }
}

}  // namespace tavimbo
