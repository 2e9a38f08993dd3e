/*
 * Drives each slot's replay as a chain of one-shot scheduler tasks: start arms the first with the
 * delay the engine gives, and each tick applies an entry and arms the next, until the engine
 * returns a negative delay.
 */
#include "model/ReplayTimers.h"

#include "model/PlayEngine.h"

namespace tavimbo {

ReplayTimers::ReplayTimers(PlayEngine& engine, Scheduler& scheduler, std::function<bool()> isRunning)
    : engine_(engine), scheduler_(scheduler), isRunning_(std::move(isRunning))
{
}

ReplayTimers::~ReplayTimers()
{
    for (InstrumentSlot slot = 0; slot < kMaxInstruments; ++slot)
        cancel(slot);
}

void ReplayTimers::start(InstrumentSlot slot, double speed)
{
    if (slot < 0 || slot >= kMaxInstruments)
        return;
    // Ends a chain still under way, so that the slot never has two ticks pending.
    cancel(slot);
    const int delay = engine_.startReplay(slot, speed);
    if (delay >= 0)
        arm(slot, delay);
}

bool ReplayTimers::isArmed(InstrumentSlot slot) const
{
    return slot >= 0 && slot < kMaxInstruments && pending_[static_cast<std::size_t>(slot)] != 0;
}

void ReplayTimers::cancel(InstrumentSlot slot)
{
    if (slot < 0 || slot >= kMaxInstruments)
        return;
    auto& pending = pending_[static_cast<std::size_t>(slot)];
    if (pending != 0)
        scheduler_.cancel(pending);
    pending = 0;
}

void ReplayTimers::arm(InstrumentSlot slot, int delayMs)
{
    pending_[static_cast<std::size_t>(slot)] = scheduler_.after(delayMs, [this, slot] { tick(slot); });
}

void ReplayTimers::tick(InstrumentSlot slot)
{
    // Cleared before the engine is asked, because this task has already run; if nothing is armed
    // below, isArmed then gives false.
    pending_[static_cast<std::size_t>(slot)] = 0;
    const int delay = engine_.replayTick(slot, isRunning_ && isRunning_());
    if (delay >= 0)
        arm(slot, delay);
}

}  // namespace tavimbo
