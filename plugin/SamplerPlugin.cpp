#include "plugin/SamplerPlugin.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace sorbilan {

namespace {

constexpr const char* kEffectName = "VST Sampler 1.0";
constexpr const char* kVendorName = "Quorvis";

// Writes at most maxLength characters of text and a NUL into out.
void copyText(void* out, std::string_view text, std::size_t maxLength)
{
    if (!out)
        return;
    const std::size_t n = std::min(text.size(), maxLength);
    std::memcpy(out, text.data(), n);
    static_cast<char*>(out)[n] = '\0';
}

// A value as decimal text of at most 8 characters: sign, integer digits,
// point, and as many fraction digits as fit.
std::string shortDecimal(double value)
{
    char text[64];
    for (int decimals = 7; decimals >= 0; --decimals) {
        std::snprintf(text, sizeof text, "%.*f", decimals, value);
        if (std::strlen(text) <= vst::kMaxParamStrLen)
            return text;
    }
    return std::string(text, vst::kMaxParamStrLen);
}

// The effect record's entry points. The host calls the dispatcher on its UI
// thread, except effProcessEvents, which comes from its render thread just
// before processReplacing; generic hosts may call the parameter entries from
// any thread.
extern "C" std::intptr_t dispatcherEntry(vst::AEffect* effect, std::int32_t opcode, std::int32_t index,
                                         std::intptr_t value, void* ptr, float opt)
{
    return SamplerPlugin::fromEffect(effect)->dispatch(opcode, index, value, ptr, opt);
}

extern "C" void processReplacingEntry(vst::AEffect* effect, float**, float** outputs, std::int32_t frames)
{
    SamplerPlugin::fromEffect(effect)->processReplacing(outputs, frames);
}

// The deprecated accumulating process: hosts of this interface revision
// use processReplacing (the record says so); this one leaves the outputs as
// they are.
extern "C" void processEntry(vst::AEffect*, float**, float**, std::int32_t) {}

extern "C" void setParameterEntry(vst::AEffect* effect, std::int32_t index, float value)
{
    SamplerPlugin::fromEffect(effect)->setParameter(index, value);
}

extern "C" float getParameterEntry(vst::AEffect* effect, std::int32_t index)
{
    return SamplerPlugin::fromEffect(effect)->getParameter(index);
}

}  // namespace

SamplerPlugin::SamplerPlugin(vst::HostCallback host, const std::string& folder) : host_(host)
{
    effect_.magic = vst::kEffectMagic;
    effect_.dispatcher = &dispatcherEntry;
    effect_.process = &processEntry;
    effect_.setParameter = &setParameterEntry;
    effect_.getParameter = &getParameterEntry;
    effect_.processReplacing = &processReplacingEntry;
    effect_.numPrograms = kProgramCount;
    effect_.numParams = kParameterCount;
    effect_.ioRatio = 1.0f;
    effect_.object = this;
    effect_.version = 1;
    if (host_) {
        effect_.numInputs = 0;
        effect_.numOutputs = 2;
        effect_.flags = vst::effFlagsCanReplacing | vst::effFlagsIsSynth;
        effect_.uniqueID = kUniqueId;
    }

    samples_.load(folder);
    for (int j = 0; j < samples_.count(); ++j) {
        SamplerProgram& p = programs_[static_cast<std::size_t>(j)];
        p.sampleIndex = j;
        copyText(p.name, samples_.sample(j).name(), vst::kMaxProgNameLen);
    }
    events_.resize(kEventCapacity);
    setProgram(0);
}

SamplerPlugin* SamplerPlugin::fromEffect(vst::AEffect* effect) { return static_cast<SamplerPlugin*>(effect->object); }

// Host's UI thread, except effProcessEvents (the host's render thread).
std::intptr_t SamplerPlugin::dispatch(std::int32_t opcode, std::int32_t index, std::intptr_t value, void* ptr,
                                      float opt)
{
    switch (opcode) {
    case vst::effClose:
        delete this;
        return 0;
    case vst::effSetProgram:
        if (value >= 0 && value < kProgramCount)
            setProgram(static_cast<std::int32_t>(value));
        return 0;
    case vst::effGetProgram:
        return currentProgram_;
    case vst::effSetProgramName:
        if (ptr)
            copyText(programs_[static_cast<std::size_t>(currentProgram_)].name,
                     std::string_view(static_cast<const char*>(ptr),
                                      strnlen(static_cast<const char*>(ptr), vst::kMaxProgNameLen)),
                     vst::kMaxProgNameLen);
        return 0;
    case vst::effGetProgramName:
        copyText(ptr, programs_[static_cast<std::size_t>(currentProgram_)].name, vst::kMaxProgNameLen);
        return 0;
    case vst::effGetProgramNameIndexed:
        if (index < 0 || index >= kProgramCount)
            return 0;
        copyText(ptr, programs_[static_cast<std::size_t>(index)].name, vst::kMaxProgNameLen);
        return 1;
    case vst::effGetParamLabel:
        getParameterLabel(index, static_cast<char*>(ptr));
        return 0;
    case vst::effGetParamDisplay:
        getParameterDisplay(index, static_cast<char*>(ptr));
        return 0;
    case vst::effGetParamName:
        getParameterName(index, static_cast<char*>(ptr));
        return 0;
    case vst::effSetSampleRate:
        sampleRate_ = opt;
        return 0;
    case vst::effSetBlockSize:
        blockSize_ = static_cast<std::int32_t>(value);
        return 0;
    case vst::effMainsChanged:
        if (value == 1)
            resume();
        return 0;
    case vst::effProcessEvents:
        return processEvents(static_cast<const vst::VstEvents*>(ptr));
    case vst::effGetEffectName:
        copyText(ptr, kEffectName, vst::kMaxEffectNameLen);
        return 1;
    case vst::effGetVendorString:
        copyText(ptr, kVendorName, vst::kMaxVendorStrLen);
        return 1;
    case vst::effGetProductString:
        copyText(ptr, kEffectName, vst::kMaxProductStrLen);
        return 1;
    case vst::effCanDo: {
        if (!ptr)
            return -1;
        const std::string_view text(static_cast<const char*>(ptr));
        return text == "receiveVstEvents" || text == "receiveVstMidiEvent" ? 1 : -1;
    }
    case vst::effGetVstVersion:
        return vst::kInterfaceVersion;
    case vst::effGetNumMidiInputChannels:
        return 1;
    case vst::effGetNumMidiOutputChannels:
        return 0;
    default:
        return 0;
    }
}

void SamplerPlugin::resume()
{
    if (host_)
        host_(&effect_, vst::audioMasterWantMidi, 0, 1, nullptr, 0.0f);
}

// Host's UI thread. Sounding voices go on with the new values.
void SamplerPlugin::setProgram(std::int32_t program)
{
    if (program < 0 || program >= kProgramCount)
        return;
    currentProgram_ = program;
    const SamplerProgram& p = programs_[static_cast<std::size_t>(program)];
    sampleIndex_.store(p.sampleIndex, std::memory_order_relaxed);
    volume_.store(p.volume, std::memory_order_relaxed);
    bendRange_.store(p.bendRange, std::memory_order_relaxed);
}

// Host's UI thread (generic hosts may use any thread). Changes only the
// live state, never the stored program.
void SamplerPlugin::setParameter(std::int32_t index, float value)
{
    switch (index) {
    case 0: {
        // With fewer than two samples the only index there is, 0, stays.
        const int last = samples_.count() - 1;
        const int chosen = last > 0 ? static_cast<int>(value * static_cast<float>(last)) : 0;
        sampleIndex_.store(std::clamp(chosen, 0, std::max(last, 0)), std::memory_order_relaxed);
        break;
    }
    case 1:
        volume_.store(value, std::memory_order_relaxed);
        break;
    case 2:
        bendRange_.store(static_cast<std::int32_t>(value * 12.0f), std::memory_order_relaxed);
        break;
    default:
        break;
    }
}

float SamplerPlugin::getParameter(std::int32_t index) const
{
    switch (index) {
    case 0: {
        const int last = samples_.count() - 1;
        return last > 0 ? static_cast<float>(liveSampleIndex()) / static_cast<float>(last) : 0.0f;
    }
    case 1:
        return volume();
    case 2:
        return static_cast<float>(bendRange()) / 12.0f;
    default:
        return 0.0f;
    }
}

void SamplerPlugin::getParameterName(std::int32_t index, char* text) const
{
    static constexpr const char* kNames[kParameterCount] = {"Sample", "Volume", "PB.Range"};
    copyText(text, index >= 0 && index < kParameterCount ? kNames[index] : "", vst::kMaxParamStrLen);
}

void SamplerPlugin::getParameterLabel(std::int32_t index, char* text) const
{
    static constexpr const char* kLabels[kParameterCount] = {"", "dB", "semitone"};
    copyText(text, index >= 0 && index < kParameterCount ? kLabels[index] : "", vst::kMaxParamStrLen);
}

void SamplerPlugin::getParameterDisplay(std::int32_t index, char* text) const
{
    switch (index) {
    case 0:
        copyText(text, samples_.sample(liveSampleIndex()).name(), vst::kMaxParamStrLen);
        break;
    case 1: {
        const float v = volume();
        copyText(text, v == 0.0f ? std::string("-oo") : shortDecimal(20.0 * std::log10(v)), vst::kMaxParamStrLen);
        break;
    }
    case 2:
        copyText(text, std::to_string(bendRange()), vst::kMaxParamStrLen);
        break;
    default:
        copyText(text, "", vst::kMaxParamStrLen);
        break;
    }
}

}  // namespace sorbilan
