#pragma once

#include "model/InstrumentModel.h"

#include <QObject>
#include <array>
#include <functional>

namespace tavimbo {

class PlayEngine;

// One chain of single-shot precise timers per replaying slot, on the UI
// thread, so a slot's model and canvas are only ever touched by that thread.
// Each tick asks the engine for the next delay; a tick that fires after the
// stop applies its entry and arms nothing. Destroying the object cancels
// every pending tick.
class ReplayTimers : public QObject {
    Q_OBJECT
public:
    ReplayTimers(PlayEngine& engine, std::function<bool()> isRunning, QObject* parent = nullptr);

    // Replays the slot from its first entry (nothing for an empty recording).
    void start(InstrumentSlot slot, double speed);
    bool isArmed(InstrumentSlot slot) const;
    // Ends the slot's chain at once: its pending tick does nothing.
    void cancel(InstrumentSlot slot);

private:
    void arm(InstrumentSlot slot, int delayMs);
    void tick(InstrumentSlot slot, unsigned generation);

    PlayEngine& engine_;
    std::function<bool()> isRunning_;
    // A restart begins a new chain; ticks of an older chain do nothing.
    std::array<unsigned, kMaxInstruments> generation_{};
    std::array<bool, kMaxInstruments> armed_{};
};

}  // namespace tavimbo
