// The library's two exported names for its one entry point.

#include "host/VstInterface.h"
#include "plugin/ModuleFolder.h"
#include "plugin/SamplerPlugin.h"

#include <new>

// Called by the host (its UI thread) once per instance it wants.
extern "C" __attribute__((visibility("default"))) vst::AEffect* VSTPluginMain(vst::HostCallback host)
{
    if (!host || host(nullptr, vst::audioMasterVersion, 0, 0, nullptr, 0.0f) == 0)
        return nullptr;
    auto* plugin = new (std::nothrow) sorbilan::SamplerPlugin(host, sorbilan::moduleFolder());
    return plugin ? plugin->effect() : nullptr;
}

// The same function under the older entry name "main", which C++ does not
// allow as a function name: the assembler name does it.
extern "C" __attribute__((visibility("default"), alias("VSTPluginMain"))) vst::AEffect*
sorbilanEntryAsMain(vst::HostCallback host) __asm__("main");
