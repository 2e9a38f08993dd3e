// A minimal plug-in for the host's tests. TEST_PLUGIN_KIND picks how it
// behaves: 1 exports only "main", 2 returns a record with a wrong magic,
// 3 returns no instance, 4 exports no entry point, 5 renders: it logs the
// events it takes and plays a constant on each output, which a volume
// controller scales from the event's frame on.

#include "host/VstInterface.h"
#include "plugins/CallLog.h"

#include <pthread.h>

#include <cstdlib>
#include <cstring>

namespace {

// The variable is read again on each call, so a change to it takes effect at the next one. Its
// value is parsed as base 16; without it the result is null and the callers carry on unlogged.
TestPluginCallLog* callLog()
{
    const char* address = std::getenv("TAVIMBO_TEST_PLUGIN_LOG");
    return address ? reinterpret_cast<TestPluginCallLog*>(std::strtoull(address, nullptr, 16)) : nullptr;
}

extern "C" std::intptr_t dispatcher(vst::AEffect* effect, std::int32_t opcode, std::int32_t, std::intptr_t value,
                                    void*, float opt)
{
    // Calls beyond the 32nd are still handled, just not recorded, and count stays at 32.
    if (TestPluginCallLog* log = callLog(); log && log->count < 32) {
        log->opcodes[log->count] = opcode;
        log->values[log->count] = value;
        log->opts[log->count] = opt;
        ++log->count;
    }
    // The record came from new in makeEffect and ends its life here, so the effect pointer is dead
    // once this call returns.
    if (opcode == vst::effClose)
        delete effect;
    return 0;
}

// Writes outputs 0 and 1 without looking at numOutputs, which relies on makeEffect announcing two
// outputs for this function.
extern "C" void process(vst::AEffect*, float**, float** outputs, std::int32_t frames)
{
    for (std::int32_t i = 0; i < frames; ++i)
        outputs[0][i] = outputs[1][i] = 0.5f;
}

// The rendering kind's own state: its log and the events of the next block.
struct Renderer {
    // Stays null when there is no call log or its 16 instance slots are used up.
    TestPluginInstanceLog* log = nullptr;
    // Number of valid entries in events; renderingProcess sets it back to 0 after each block.
    int pending = 0;
    vst::VstMidiEvent events[64] = {};
};

Renderer* rendererOf(vst::AEffect* effect)
{
    return static_cast<Renderer*>(effect->object);
}

extern "C" std::intptr_t renderingDispatcher(vst::AEffect* effect, std::int32_t opcode, std::int32_t index,
                                             std::intptr_t value, void* ptr, float opt)
{
    Renderer* r = rendererOf(effect);
    // An instance without a log queues nothing: its events fall through to dispatcher, which
    // answers 0.
    if (opcode == vst::effProcessEvents && ptr && r->log) {
        const auto* list = static_cast<const vst::VstEvents*>(ptr);
        for (std::int32_t i = 0; i < list->numEvents; ++i) {
            const auto* e = reinterpret_cast<const vst::VstMidiEvent*>(vst::eventAt(list, i));
            TestPluginInstanceLog& log = *r->log;
            // The two limits are independent: the log holds 256 events over the instance's life,
            // the queue 64 per block. An event that no longer fits one can still enter the other.
            if (log.eventCount < 256) {
                log.deltaFrames[log.eventCount] = e->deltaFrames;
                std::memcpy(log.midi[log.eventCount], e->midiData, 3);
                log.deliveredBeforeCall[log.eventCount] = log.processCalls;
                ++log.eventCount;
            }
            if (r->pending < 64)
                r->events[r->pending++] = *e;
        }
        return 1;
    }
    // The renderer must go before dispatcher runs, because dispatcher deletes the effect; clearing
    // object afterwards would write to freed memory.
    if (opcode == vst::effClose) {
        delete r;
        effect->object = nullptr;
    }
    return dispatcher(effect, opcode, index, value, ptr, opt);
}

extern "C" void renderingProcess(vst::AEffect* effect, float**, float** outputs, std::int32_t frames)
{
    Renderer* r = rendererOf(effect);
    // Stands in for a missing log. It is new on each call, so such an instance plays a steady 0.5.
    TestPluginInstanceLog scratch;
    TestPluginInstanceLog& log = r->log ? *r->log : scratch;
    ++log.processCalls;
    log.processThread = static_cast<std::uintptr_t>(pthread_self());
    log.lastFrames = frames;
    int next = 0;
    for (std::int32_t i = 0; i < frames; ++i) {
        // Events due at frame i are applied before that frame is written, so one at frame 10
        // already scales frame 10. The queue is taken in list order, and an early event behind a
        // later one waits for it.
        for (; next < r->pending && r->events[next].deltaFrames <= i; ++next)
            if ((r->events[next].midiData[0] & 0xF0) == 0xB0 && r->events[next].midiData[1] == 7)
                log.scale = static_cast<float>(r->events[next].midiData[2]) / 127.0f;
        // The log has two constants; outputs from the third on repeat the second.
        for (int c = 0; c < effect->numOutputs; ++c)
            outputs[c][i] = log.out[c < 2 ? c : 1] * log.scale;
    }
    // Events due after the block take effect at its end.
    for (; next < r->pending; ++next)
        if ((r->events[next].midiData[0] & 0xF0) == 0xB0 && r->events[next].midiData[1] == 7)
            log.scale = static_cast<float>(r->events[next].midiData[2]) / 127.0f;
    r->pending = 0;
}

vst::AEffect* makeEffect(vst::HostCallback host)
{
    // Counted before the version check, so a call that ends in null is counted too.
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
    if (TEST_PLUGIN_KIND == 5) {
        auto* r = new Renderer;
        // The test must set nextOutputs and nextCanReplace before the instance is made, as they
        // are read only here. Without a free slot the two outputs and the replacing flag set above
        // remain.
        if (TestPluginCallLog* log = callLog(); log && log->instanceCount < 16) {
            r->log = &log->instances[log->instanceCount++];
            effect->numOutputs = log->nextOutputs;
            effect->flags = log->nextCanReplace ? vst::effFlagsCanReplacing : 0;
        }
        effect->object = r;
        effect->numInputs = 0;
        effect->dispatcher = &renderingDispatcher;
        effect->processReplacing = &renderingProcess;
    }
    return effect;
}

}  // namespace

#if TEST_PLUGIN_KIND == 1
// The assembler label exports the function under the symbol main while the source calls it
// testEntry, as C++ reserves main for the program's own start function.
extern "C" __attribute__((visibility("default"))) vst::AEffect* testEntry(vst::HostCallback host) __asm__("main");
extern "C" vst::AEffect* testEntry(vst::HostCallback host) { return makeEffect(host); }
#elif TEST_PLUGIN_KIND == 2 || TEST_PLUGIN_KIND == 3 || TEST_PLUGIN_KIND == 5
extern "C" __attribute__((visibility("default"))) vst::AEffect* VSTPluginMain(vst::HostCallback host)
{
    return makeEffect(host);
}
#else
extern "C" __attribute__((visibility("default"))) vst::AEffect* notAnEntryPoint(vst::HostCallback host) { return makeEffect(host); }
#endif
