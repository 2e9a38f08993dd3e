/*
 * Defines the constant shape that FineTuningDialog passes to its SettingsDialog base.
 */
#include "app/FineTuningDialog.h"

#include "app/AppMessages.h"

namespace tavimbo {

const SettingsDialogShape FineTuningDialog::kShape{"Fine Tuning", 100, 10000, msg::kSetFineTuning, 1000.0, 98, 17, 77};

}  // namespace tavimbo
