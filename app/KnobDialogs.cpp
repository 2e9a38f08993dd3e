#include "app/KnobDialogs.h"

#include "app/FineTuningDialog.h"
#include "app/TuningDialog.h"
#include "app/VolumeDialog.h"

#include <memory>

namespace tavimbo {

void openKnobDialog(KnobKind kind, InstrumentSlot slot, QWidget* instrumentWindow)
{
    std::unique_ptr<SettingsDialog> dialog;
    switch (kind) {
    case KnobKind::Volume:
        dialog = std::make_unique<VolumeDialog>(model().volume(slot), slot, instrumentWindow);
        break;
    case KnobKind::Tuning:
        dialog = std::make_unique<TuningDialog>(static_cast<double>(model().range(slot)), slot, instrumentWindow);
        break;
    case KnobKind::FineTuning:
        dialog = std::make_unique<FineTuningDialog>(model().fineTuning(slot), slot, instrumentWindow);
        break;
    }
    dialog->exec();
}

}  // namespace tavimbo
