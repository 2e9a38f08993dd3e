#include "plugin/SamplerPlugin.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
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

// Opcodes with one answer whatever comes with them: what the instrument
// leaves at the interface's defaults (0: not supported, nothing to tell),
// and the few fixed facts about it. dispatch() handles every other opcode
// itself.
struct FixedAnswer {
    vst::EffectOpcode opcode;
    std::intptr_t answer;
    const char* why;
};

constexpr FixedAnswer kFixedAnswers[] = {
    {vst::effOpen, 0, "the constructor has set everything up"},
    {vst::effGetVu, 0, "retired"},
    {vst::effEditGetRect, 0, "no editor: the host shows the three parameters itself"},
    {vst::effEditOpen, 0, "no editor"},
    {vst::effEditClose, 0, "no editor"},
    {vst::effEditDraw, 0, "retired"},
    {vst::effEditMouse, 0, "retired"},
    {vst::effEditKey, 0, "retired"},
    {vst::effEditIdle, 0, "no editor"},
    {vst::effEditTop, 0, "retired"},
    {vst::effEditSleep, 0, "retired"},
    {vst::effIdentify, 0, "retired"},
    {vst::effGetChunk, 0, "no chunks: the record does not set the chunk flag"},
    {vst::effSetChunk, 0, "no chunks"},
    {vst::effString2Parameter, 0, "parameters are set by value, not from text"},
    {vst::effGetNumProgramCategories, 0, "retired"},
    {vst::effCopyProgram, 0, "retired"},
    {vst::effConnectInput, 0, "retired"},
    {vst::effConnectOutput, 0, "retired"},
    {vst::effGetInputProperties, 0, "no inputs"},
    {vst::effGetOutputProperties, 0, "the outputs are a plain stereo pair"},
    {vst::effGetCurrentPosition, 0, "retired"},
    {vst::effGetDestinationBuffer, 0, "retired"},
    {vst::effOfflineNotify, 0, "no offline processing"},
    {vst::effOfflinePrepare, 0, "no offline processing"},
    {vst::effOfflineRun, 0, "no offline processing"},
    {vst::effProcessVarIo, 0, "a block renders as many frames as it is given"},
    {vst::effSetSpeakerArrangement, 0, "the outputs stay a stereo pair"},
    {vst::effSetBlockSizeAndSampleRate, 0, "retired"},
    {vst::effSetBypass, 0, "no bypass of its own: the host silences it"},
    {vst::effGetErrorText, 0, "retired"},
    {vst::effGetVendorVersion, SamplerPlugin::kVendorVersion, "version 1.0.0, as the effect name says 1.0"},
    {vst::effVendorSpecific, 0, "no vendor extensions"},
    {vst::effGetTailSize, 0, "the host's default tail: releases end by themselves"},
    {vst::effIdle, 0, "retired"},
    {vst::effGetIcon, 0, "retired"},
    {vst::effSetViewPosition, 0, "retired"},
    {vst::effGetParameterProperties, 0, "the three parameters are plain values 0..1"},
    {vst::effKeysRequired, 0, "retired"},
    {vst::effGetVstVersion, vst::kInterfaceVersion, "written for interface revision 2.4"},
    {vst::effEditKeyDown, 0, "no editor"},
    {vst::effEditKeyUp, 0, "no editor"},
    {vst::effSetEditKnobMode, 0, "no editor"},
    {vst::effGetMidiProgramName, 0, "no MIDI programs: the host chooses the programs"},
    {vst::effGetCurrentMidiProgram, -1, "no MIDI programs: program change messages are ignored"},
    {vst::effGetMidiProgramCategory, 0, "no MIDI programs"},
    {vst::effHasMidiProgramsChanged, 0, "no MIDI programs"},
    {vst::effGetMidiKeyName, 0, "the keys have no names of their own"},
    {vst::effBeginSetProgram, 0, "a program change needs no preparation"},
    {vst::effEndSetProgram, 0, "a program change needs no preparation"},
    {vst::effGetSpeakerArrangement, 0, "the outputs are a plain stereo pair"},
    {vst::effShellGetNextPlugin, 0, "one instrument, not a shell of several"},
    {vst::effStartProcess, 0, "rendering needs no start or stop"},
    {vst::effStopProcess, 0, "rendering needs no start or stop"},
    {vst::effSetPanLaw, 0, "nothing is panned"},
    {vst::effBeginLoadBank, 0, "banks load through the program names and parameters"},
    {vst::effBeginLoadProgram, 0, "programs load through their names and parameters"},
    {vst::effSetProcessPrecision, 0, "renders single precision only"},
    {vst::effGetNumMidiInputChannels, 1, "one MIDI input; the channel of a message is not read"},
    {vst::effGetNumMidiOutputChannels, 0, "sends no MIDI"},
};

constexpr bool eachOpcodeOnce()
{
    for (std::size_t i = 0; i < std::size(kFixedAnswers); ++i)
        for (std::size_t j = i + 1; j < std::size(kFixedAnswers); ++j)
            if (kFixedAnswers[i].opcode == kFixedAnswers[j].opcode)
                return false;
    return true;
}
static_assert(eachOpcodeOnce());

// The fixed answer to opcode; 0 for an opcode the interface does not have.
std::intptr_t fixedAnswer(std::int32_t opcode)
{
    for (const FixedAnswer& row : kFixedAnswers)
        if (row.opcode == opcode)
            return row.answer;
    return 0;
}

// A parameter value as a host may send it, held to 0..1 before anything
// converts it: NaN and -infinity read as 0, +infinity as 1.
float heldToUnitRange(float value)
{
    if (!(value > 0.0f))
        return 0.0f;
    return value < 1.0f ? value : 1.0f;
}

// The step of 0..last that a parameter value names: value × last, cut down,
// but a value that getParameter answers for step k (k / last in float,
// which may come out a hair below it) names k, so that a host restoring
// what it read restores the same step.
int stepOfUnit(float value, int last)
{
    int step = static_cast<int>(value * static_cast<float>(last));
    if (step < last && static_cast<float>(step + 1) / static_cast<float>(last) <= value)
        ++step;
    return step;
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
        // A rate that is no rate leaves the one before.
        if (std::isfinite(opt) && opt > 0.0f)
            sampleRate_.store(opt, std::memory_order_relaxed);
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
    case vst::effCanBeAutomated:
        return index >= 0 && index < kParameterCount ? 1 : 0;
    case vst::effGetPlugCategory:
        return (effect_.flags & vst::effFlagsIsSynth) != 0 ? vst::kPlugCategSynth : vst::kPlugCategUnknown;
    case vst::effSetTotalSampleToProcess:
        return value;  // the count the host offers is taken as it is
    default:
        return fixedAnswer(opcode);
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
void SamplerPlugin::setParameter(std::int32_t index, float hostValue)
{
    const float value = heldToUnitRange(hostValue);
    switch (index) {
    case 0: {
        // With fewer than two samples the only index there is, 0, stays.
        const int last = samples_.count() - 1;
        const int chosen = last > 0 ? stepOfUnit(value, last) : 0;
        sampleIndex_.store(std::clamp(chosen, 0, std::max(last, 0)), std::memory_order_relaxed);
        break;
    }
    case 1:
        volume_.store(value, std::memory_order_relaxed);
        break;
    case 2:
        bendRange_.store(stepOfUnit(value, kParameterBendRange), std::memory_order_relaxed);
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
        // A range set past 12 by RPN still answers at most 1.
        return static_cast<float>(std::min(bendRange(), kParameterBendRange)) / static_cast<float>(kParameterBendRange);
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
