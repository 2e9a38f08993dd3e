/*
 * Supplies the one fixed description that each TuningDialog passes to SettingsDialog.
 */
#include "app/TuningDialog.h"

#include "app/AppMessages.h"

namespace tavimbo {

const SettingsDialogShape TuningDialog::kShape{"Tuning", 66, 532, msg::kSetRange, 1.0, 90, 13, 69};

}  // namespace tavimbo
