/*
 * Answers the queries a plug-in sends its host, with 0 for every opcode it does not handle. The
 * effect argument is ignored, so calls made inside the entry point, before a record exists, work
 * too.
 */
#include "host/HostCallback.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace tavimbo {

extern "C" std::intptr_t hostCallback(vst::AEffect*, std::int32_t opcode, std::int32_t, std::intptr_t, void* ptr,
                                      float)
{
    switch (opcode) {
    case vst::audioMasterVersion:
        return vst::kInterfaceVersion;
    case vst::audioMasterIdle:
        // Blocks the calling thread briefly, so a plug-in idling in a loop does not spin.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return 0;
    case vst::audioMasterCanDo: {
        if (!ptr)
            return 0;
        const char* text = static_cast<const char*>(ptr);
        for (const char* known : {"sendVstEvents", "sendVstMidiEvent", "supplyIdle"})
            if (std::strcmp(text, known) == 0)
                return 1;
        return 0;
    }
    case vst::audioMasterGetLanguage:
        return vst::kLanguageJapanese;
    default:
        return 0;
    }
}

}  // namespace tavimbo
