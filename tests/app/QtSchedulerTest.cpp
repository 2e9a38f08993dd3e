// The program's scheduler on real time: the one test of the replay's and
// the vibrato's timing that waits on the clock (the others step theirs).

#include "app/QtScheduler.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace tavimbo {
namespace {

using namespace std::chrono_literals;

// Runs the event loop until done or 5 s have passed.
template <typename Done>
bool runEventsUntil(Done done)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

TEST(QtSchedulerTest, AChainOfSingleTasksRunsOnTheUiThreadNeverBeforeItsDelays)
{
    QtScheduler scheduler;
    QElapsedTimer t;
    std::vector<qint64> at;
    bool onUiThread = true;
    bool cancelledRan = false;
    const auto ui = std::this_thread::get_id();
    std::function<void()> tick = [&] {
        at.push_back(t.elapsed());
        onUiThread = onUiThread && std::this_thread::get_id() == ui;
        if (at.size() < 5)
            scheduler.after(20, tick);
    };
    t.start();
    scheduler.after(20, tick);
    scheduler.cancel(scheduler.after(10, [&] { cancelledRan = true; }));
    ASSERT_TRUE(runEventsUntil([&] { return at.size() == 5; }));
    EXPECT_TRUE(onUiThread);
    for (std::size_t i = 0; i < at.size(); ++i)
        EXPECT_GE(at[i], static_cast<qint64>(20 * (i + 1))) << "tick " << i << " came early";
    QCoreApplication::processEvents();
    EXPECT_FALSE(cancelledRan);
}

TEST(QtSchedulerTest, ARepeatingTaskRunsAtOnceOnItsOwnThreadUntilCancelled)
{
    QtScheduler scheduler;
    std::atomic<int> runs{0};
    std::atomic<bool> offUiThread{true};
    const auto ui = std::this_thread::get_id();
    QElapsedTimer t;
    t.start();
    const Scheduler::TaskId id = scheduler.every(20ms, [&] {
        if (std::this_thread::get_id() == ui)
            offUiThread = false;
        ++runs;
    });
    ASSERT_TRUE(runEventsUntil([&] { return runs.load() >= 4; }));
    // Paced at a fixed rate: the fourth run no sooner than 60 ms after the first.
    EXPECT_GE(t.elapsed(), 60);
    scheduler.cancel(id);
    const int afterCancel = runs.load();
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(runs.load(), afterCancel) << "its last run had finished when cancel returned";
    EXPECT_TRUE(offUiThread);
}

TEST(QtSchedulerTest, DestroyingItCancelsEveryTask)
{
    bool ran = false;
    std::atomic<int> runs{0};
    int runsAtEnd = 0;
    {
        QtScheduler scheduler;
        scheduler.every(20ms, [&] { ++runs; });
        ASSERT_TRUE(runEventsUntil([&] { return runs.load() >= 1; }));
        scheduler.after(0, [&] { ran = true; });
        scheduler.after(30, [&] { ran = true; });
    }
    runsAtEnd = runs.load();
    std::this_thread::sleep_for(60ms);
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
    EXPECT_EQ(runs.load(), runsAtEnd);
}

}  // namespace
}  // namespace tavimbo
