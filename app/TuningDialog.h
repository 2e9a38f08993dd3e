#pragma once

#include "app/SettingsDialog.h"

namespace tavimbo {

// "Tuning": 66 to 532, posted as msg::kSetRange.
class TuningDialog : public SettingsDialog {
    Q_OBJECT
public:
    static const SettingsDialogShape kShape;

    TuningDialog(double value, InstrumentSlot slot, QWidget* owner) : SettingsDialog(kShape, value, slot, owner) {}
};

}  // namespace tavimbo
