// The stepped scheduler the tests and the export run the replay and the
// vibrato on.

#include "model/SteppedScheduler.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tavimbo {
namespace {

using namespace std::chrono_literals;

// What ran, and when.
struct Log {
    std::vector<std::pair<std::int64_t, std::string>> runs;
    SteppedScheduler* clock = nullptr;
    // The task reads the clock when it runs, not when it is made, so the log shows the moment of
    // the run. It captures this Log by address, so the Log must stay in place until the last task
    // has run.
    Scheduler::Task note(std::string what)
    {
        return [this, what = std::move(what)] { runs.emplace_back(clock->now(), what); };
    }
};

class SteppedSchedulerTest : public ::testing::Test {
protected:
    SteppedSchedulerTest() { log.clock = &clock; }
    using Runs = std::vector<std::pair<std::int64_t, std::string>>;
    SteppedScheduler clock;
    Log log;
};

TEST_F(SteppedSchedulerTest, TasksRunAtTheirMomentsSingleOnesFirstEachKindInTheOrderMade)
{
    // The repeating tasks are made first on purpose: at 0 and at 20 the single ones must still run
    // before them. Their first run is due at once, not after one period.
    clock.every(20ms, log.note("vibrato"));
    clock.every(10ms, log.note("pass"));
    clock.after(20, log.note("tick b"));
    clock.after(0, log.note("tick a"));
    clock.after(20, log.note("tick c"));
    EXPECT_EQ(clock.nextDue(), 0);
    clock.runUntil(25);
    EXPECT_EQ(clock.now(), 25);
    EXPECT_EQ(log.runs, (Runs{{0, "tick a"},
                              {0, "vibrato"},
                              {0, "pass"},
                              {10, "pass"},
                              {20, "tick b"},
                              {20, "tick c"},
                              {20, "vibrato"},
                              {20, "pass"}}));
    // The pass last ran at 20 and is due at 30, ahead of the vibrato at 40.
    EXPECT_EQ(clock.nextDue(), 30);
    clock.runUntil(10);  // a time already passed: nothing runs, the clock stays
    EXPECT_EQ(clock.now(), 25);
    EXPECT_EQ(log.runs.size(), 8u);
}

TEST_F(SteppedSchedulerTest, ATaskMayArmAndCancelOthersAndItselfWhileItRuns)
{
    Scheduler::TaskId repeating = 0;
    Scheduler::TaskId doomed = 0;
    int steps = 0;
    // The task captures its own id by reference, because the id is assigned only when every()
    // returns; the first run comes later, inside runUntil.
    repeating = clock.every(5ms, [&] {
        if (++steps == 3)
            clock.cancel(repeating);  // its own last run
    });
    doomed = clock.after(12, log.note("doomed"));
    clock.after(4, [&] {
        clock.cancel(doomed);
        // Delays count from the running task's moment, so 4 + 3 gives 7, not from the 100 that
        // runUntil is heading for.
        clock.after(3, log.note("armed on the way"));  // due at 7, within this run
        clock.after(0, log.note("due at once"));
    });
    clock.runUntil(100);
    EXPECT_EQ(steps, 3) << "at 0, 5 and 10";
    EXPECT_EQ(log.runs, (Runs{{4, "due at once"}, {7, "armed on the way"}}));
    EXPECT_FALSE(clock.hasTasks());
    EXPECT_EQ(clock.nextDue(), std::nullopt);
    clock.cancel(doomed);  // finished or unknown: ignored
    clock.cancel(0);
}

TEST_F(SteppedSchedulerTest, RunWhileStepsFromMomentToMomentUpToItsLimit)
{
    int ticks = 0;
    clock.every(20ms, [&] { ++ticks; });
    // The result tells why it stopped: false when the condition no longer held, true when the
    // limit was reached. Runs at 0, 20, 40 and 60 make four ticks.
    EXPECT_FALSE(clock.runWhile([&] { return ticks < 4; }, 1000));
    EXPECT_EQ(clock.now(), 60) << "stopped at the moment the fourth ran";
    // Runs at 80, 100 and 120 raise the ticks from 4 to 7; the clock then goes on to 130, though
    // nothing is due there.
    EXPECT_TRUE(clock.runWhile([] { return true; }, 130));
    EXPECT_EQ(clock.now(), 130);
    EXPECT_EQ(ticks, 7);
}

}  // namespace
}  // namespace tavimbo
