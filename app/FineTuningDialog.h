#pragma once

#include "app/SettingsDialog.h"

namespace tavimbo {

// "Fine Tuning": 100 to 10000, posted as msg::kSetFineTuning.
class FineTuningDialog : public SettingsDialog {
    Q_OBJECT
public:
    static const SettingsDialogShape kShape;

    FineTuningDialog(double value, InstrumentSlot slot, QWidget* owner) : SettingsDialog(kShape, value, slot, owner) {}
};

}  // namespace tavimbo
