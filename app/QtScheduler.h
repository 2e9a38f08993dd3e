#pragma once

#include "audio/AudioThread.h"
#include "model/Scheduler.h"

#include <QObject>
#include <map>
#include <memory>

class QTimer;

namespace tavimbo {

// The program's scheduler: single tasks on precise single-shot timers of
// the UI thread, repeating ones on a thread of their own at the highest
// priority, paced at a fixed rate. Destroying it cancels every task (and
// ends the threads). UI thread.
class QtScheduler final : public QObject, public Scheduler {
    Q_OBJECT
public:
    explicit QtScheduler(QObject* parent = nullptr);
    ~QtScheduler() override;

    TaskId after(int delayMs, Task task) override;
    TaskId every(std::chrono::milliseconds period, Task task) override;
    void cancel(TaskId id) override;

private:
    std::map<TaskId, QTimer*> timers_;
    std::map<TaskId, std::unique_ptr<AudioThread>> threads_;
    TaskId lastId_ = 0;
};

}  // namespace tavimbo
