/*
 * Drives each slot's replay as a chain in which a tick plays through the engine and arms the next
 * with the delay it returns. A negative delay ends the chain. Timers already started are not
 * stopped but outdated, by a generation number per slot.
 */
#include "app/ReplayTimers.h"

#include "model/PlayEngine.h"

#include <QTimer>

namespace tavimbo {

ReplayTimers::ReplayTimers(PlayEngine& engine, std::function<bool()> isRunning, QObject* parent)
    : QObject(parent), engine_(engine), isRunning_(std::move(isRunning))
{
}

void ReplayTimers::start(InstrumentSlot slot, double speed)
{
    if (slot < 0 || slot >= kMaxInstruments)
        return;
    // Ends the old chain even when the engine then has nothing to replay.
    cancel(slot);
    const int delay = engine_.startReplay(slot, speed);
    if (delay >= 0)
        arm(slot, delay);
}

bool ReplayTimers::isArmed(InstrumentSlot slot) const
{
    return slot >= 0 && slot < kMaxInstruments && armed_[static_cast<std::size_t>(slot)];
}

void ReplayTimers::cancel(InstrumentSlot slot)
{
    if (slot < 0 || slot >= kMaxInstruments)
        return;
    const auto k = static_cast<std::size_t>(slot);
    // A tick armed with generation 4 finds 5 here and returns without reaching the engine.
    generation_[k] += 1;
    armed_[k] = false;
}

void ReplayTimers::arm(InstrumentSlot slot, int delayMs)
{
    const auto k = static_cast<std::size_t>(slot);
    armed_[k] = true;
    const unsigned generation = generation_[k];
    QTimer::singleShot(delayMs, Qt::PreciseTimer, this, [this, slot, generation] { tick(slot, generation); });
}

void ReplayTimers::tick(InstrumentSlot slot, unsigned generation)
{
    const auto k = static_cast<std::size_t>(slot);
    if (generation != generation_[k])
        return;
    armed_[k] = false;
    // Without an isRunning function the engine is told that nothing runs.
    const int delay = engine_.replayTick(slot, isRunning_ && isRunning_());
    if (delay >= 0)
        arm(slot, delay);
}

}  // namespace tavimbo
