// A minimal plug-in for the loader's tests. TEST_PLUGIN_KIND picks how it
// behaves: 1 exports only "main", 2 returns a record with a wrong magic,
// 3 returns no instance, 4 exports no entry point.

#include "host/VstInterface.h"
#include "plugins/CallLog.h"

#include <cstdlib>

namespace {

TestPluginCallLog* callLog()
{
    const char* address = std::getenv("TAVIMBO_TEST_PLUGIN_LOG");
    return address ? reinterpret_cast<TestPluginCallLog*>(std::strtoull(address, nullptr, 16)) : nullptr;
}

extern "C" std::intptr_t dispatcher(vst::AEffect* effect, std::int32_t opcode, std::int32_t, std::intptr_t value,
                                    void*, float opt)
{
    if (TestPluginCallLog* log = callLog(); log && log->count < 32) {
        log->opcodes[log->count] = opcode;
        log->values[log->count] = value;
        log->opts[log->count] = opt;
        ++log->count;
    }
    if (opcode == vst::effClose)
        delete effect;
    return 0;
}

extern "C" void process(vst::AEffect*, float**, float** outputs, std::int32_t frames)
{
    for (std::int32_t i = 0; i < frames; ++i)
        outputs[0][i] = outputs[1][i] = 0.5f;
}

vst::AEffect* makeEffect(vst::HostCallback host)
{
    if (TestPluginCallLog* log = callLog())
        ++log->entries;
    if (host(nullptr, vst::audioMasterVersion, 0, 0, nullptr, 0.0f) != vst::kInterfaceVersion)
        return nullptr;
    if (TEST_PLUGIN_KIND == 3)
        return nullptr;
    if (TEST_PLUGIN_KIND == 2) {
        // The host must refuse it without a further call, so it is never freed.
        static vst::AEffect impostor{};
        impostor.magic = vst::fourCharacters('N', 'o', 'p', 'e');
        impostor.dispatcher = &dispatcher;
        return &impostor;
    }
    auto* effect = new vst::AEffect{};
    effect->magic = vst::kEffectMagic;
    effect->dispatcher = &dispatcher;
    effect->processReplacing = &process;
    effect->numPrograms = 4;
    effect->numParams = 5;
    effect->numInputs = 1;
    effect->numOutputs = 2;
    effect->flags = vst::effFlagsCanReplacing;
    return effect;
}

}  // namespace

#if TEST_PLUGIN_KIND == 1
extern "C" __attribute__((visibility("default"))) vst::AEffect* testEntry(vst::HostCallback host) __asm__("main");
extern "C" vst::AEffect* testEntry(vst::HostCallback host) { return makeEffect(host); }
#elif TEST_PLUGIN_KIND == 2 || TEST_PLUGIN_KIND == 3
extern "C" __attribute__((visibility("default"))) vst::AEffect* VSTPluginMain(vst::HostCallback host)
{
    return makeEffect(host);
}
#else
extern "C" __attribute__((visibility("default"))) vst::AEffect* notAnEntryPoint(vst::HostCallback host) { return makeEffect(host); }
#endif
