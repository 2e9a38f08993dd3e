#pragma once

#include "model/InstrumentModel.h"

class QWidget;

namespace tavimbo {

// The three knobs on the back of the instrument picture.
enum class KnobKind { Volume, Tuning, FineTuning };

// Opens the knob's dialog modally over instrumentWindow, starting from the
// slot's current value in m. Every change is posted at once to
// instrumentWindow (msg::kSetVolume, kSetRange or kSetFineTuning, the number
// as wParam), which applies it while the dialog stays open. UI thread.
void openKnobDialog(KnobKind kind, const InstrumentModel& m, InstrumentSlot slot, QWidget* instrumentWindow);

}  // namespace tavimbo
