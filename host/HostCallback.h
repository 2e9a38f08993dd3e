#pragma once

#include "host/VstInterface.h"

namespace tavimbo {

// The callback every loaded plug-in receives. Plug-ins call it from any
// thread they like (at the entry point, at resume, from their own threads);
// it keeps no state, so it is safe from all of them.
extern "C" std::intptr_t hostCallback(vst::AEffect* effect, std::int32_t opcode, std::int32_t index,
                                      std::intptr_t value, void* ptr, float opt);

}  // namespace tavimbo
