#pragma once

#include "model/InstrumentModel.h"
#include "model/Scheduler.h"

#include <array>
#include <functional>

namespace tavimbo {

class PlayEngine;

// One chain of single timed ticks per replaying slot on the scheduler (the
// UI thread's precise timers in the program), so a slot's model and canvas
// are only ever touched by that thread. Each tick asks the engine for the
// next delay; a tick that comes after the stop applies its entry and arms
// nothing. Destroying the object cancels every pending tick. Owner's thread.
class ReplayTimers {
public:
    // isRunning says whether the instruments play (a tick then arms the next).
    ReplayTimers(PlayEngine& engine, Scheduler& scheduler, std::function<bool()> isRunning);
    ~ReplayTimers();
    ReplayTimers(const ReplayTimers&) = delete;
    ReplayTimers& operator=(const ReplayTimers&) = delete;

    // Replays the slot from its first entry (nothing for an empty recording).
    void start(InstrumentSlot slot, double speed);
    bool isArmed(InstrumentSlot slot) const;
    // Ends the slot's chain at once: its pending tick does not run.
    void cancel(InstrumentSlot slot);

private:
    void arm(InstrumentSlot slot, int delayMs);
    void tick(InstrumentSlot slot);

    PlayEngine& engine_;
    Scheduler& scheduler_;
    std::function<bool()> isRunning_;
    // The pending tick of each slot, or 0.
    std::array<Scheduler::TaskId, kMaxInstruments> pending_{};
};

}  // namespace tavimbo
