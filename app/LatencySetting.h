#pragma once

#include "audio/LatencyMode.h"

namespace tavimbo {

// The latency mode the user chose last ("低遅延モード" in the main window's
// context menu), kept in the user's settings of the program; Standard when
// none was chosen.
LatencyMode storedLatencyMode();
void storeLatencyMode(LatencyMode mode);

}  // namespace tavimbo
