#pragma once

#include "app/SettingsDialog.h"

namespace tavimbo {

// "Volume": 0 to 100, posted as msg::kSetVolume.
class VolumeDialog : public SettingsDialog {
    Q_OBJECT
public:
    static const SettingsDialogShape kShape;

    VolumeDialog(double value, InstrumentSlot slot, QWidget* owner) : SettingsDialog(kShape, value, slot, owner) {}
};

}  // namespace tavimbo
