/*
 * Supplies the one fixed description that each VolumeDialog passes to SettingsDialog.
 */
#include "app/VolumeDialog.h"

#include "app/AppMessages.h"

namespace tavimbo {

const SettingsDialogShape VolumeDialog::kShape{"Volume", 0, 100, msg::kSetVolume, 100.0, 79, 7, 58};

}  // namespace tavimbo
