/*
 * Makes the dialog that matches the knob, seeds it with the slot's current value and blocks until
 * the user closes it.
 */
#include "app/KnobDialogs.h"

#include "app/FineTuningDialog.h"
#include "app/TuningDialog.h"
#include "app/VolumeDialog.h"

#include <memory>

namespace tavimbo {

void openKnobDialog(KnobKind kind, const InstrumentModel& m, InstrumentSlot slot, QWidget* instrumentWindow)
{
    std::unique_ptr<SettingsDialog> dialog;
    // A new KnobKind needs its own case here, because exec() below runs without a null check.
    switch (kind) {
    case KnobKind::Volume:
        dialog = std::make_unique<VolumeDialog>(m.volume(slot), slot, instrumentWindow);
        break;
    case KnobKind::Tuning:
        dialog = std::make_unique<TuningDialog>(static_cast<double>(m.range(slot)), slot, instrumentWindow);
        break;
    case KnobKind::FineTuning:
        dialog = std::make_unique<FineTuningDialog>(m.fineTuning(slot), slot, instrumentWindow);
        break;
    }
    dialog->exec();
}

}  // namespace tavimbo
