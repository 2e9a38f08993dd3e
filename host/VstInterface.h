#pragma once

// The part of the VST 2 plug-in interface that Tavimbo and Sorbilan use,
// written from the interface's binary layout on x86-64 Linux (System V C
// calling convention). Shared by the host and the plug-in; it holds only
// types and constants, so including it links nothing.

#include <cstddef>
#include <cstdint>

namespace vst {

struct AEffect;

extern "C" {
using HostCallback = std::intptr_t (*)(AEffect* effect, std::int32_t opcode, std::int32_t index,
                                       std::intptr_t value, void* ptr, float opt);
using DispatcherProc = std::intptr_t (*)(AEffect* effect, std::int32_t opcode, std::int32_t index,
                                         std::intptr_t value, void* ptr, float opt);
using ProcessProc = void (*)(AEffect* effect, float** inputs, float** outputs, std::int32_t frames);
using ProcessDoubleProc = void (*)(AEffect* effect, double** inputs, double** outputs, std::int32_t frames);
using SetParameterProc = void (*)(AEffect* effect, std::int32_t index, float value);
using GetParameterProc = float (*)(AEffect* effect, std::int32_t index);
using EntryProc = AEffect* (*)(HostCallback host);
}

// Four characters packed into 32 bits, the first in the most significant byte.
constexpr std::int32_t fourCharacters(char a, char b, char c, char d)
{
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(static_cast<unsigned char>(a)) << 24) |
                                     (static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 16) |
                                     (static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 8) |
                                     static_cast<std::uint32_t>(static_cast<unsigned char>(d)));
}

constexpr std::int32_t kEffectMagic = fourCharacters('V', 's', 't', 'P');
static_assert(kEffectMagic == 0x56737450);

// The effect record every plug-in hands to its host.
struct AEffect {
    std::int32_t magic;
    DispatcherProc dispatcher;
    ProcessProc process;  // deprecated accumulating process; never called
    SetParameterProc setParameter;
    GetParameterProc getParameter;
    std::int32_t numPrograms;
    std::int32_t numParams;
    std::int32_t numInputs;
    std::int32_t numOutputs;
    std::int32_t flags;
    std::intptr_t reserved1;
    std::intptr_t reserved2;
    std::int32_t initialDelay;
    std::int32_t realQualities;
    std::int32_t offQualities;
    float ioRatio;
    void* object;  // the plug-in's own object
    void* user;    // free for the host
    std::int32_t uniqueID;
    std::int32_t version;
    ProcessProc processReplacing;
    ProcessDoubleProc processDoubleReplacing;
    char future[56];
};

static_assert(sizeof(AEffect) == 192);
static_assert(offsetof(AEffect, dispatcher) == 8);
static_assert(offsetof(AEffect, setParameter) == 24);
static_assert(offsetof(AEffect, getParameter) == 32);
static_assert(offsetof(AEffect, numPrograms) == 40);
static_assert(offsetof(AEffect, flags) == 56);
static_assert(offsetof(AEffect, reserved1) == 64);
static_assert(offsetof(AEffect, initialDelay) == 80);
static_assert(offsetof(AEffect, ioRatio) == 92);
static_assert(offsetof(AEffect, object) == 96);
static_assert(offsetof(AEffect, uniqueID) == 112);
static_assert(offsetof(AEffect, processReplacing) == 120);
static_assert(offsetof(AEffect, processDoubleReplacing) == 128);
static_assert(offsetof(AEffect, future) == 136);

// Any event in an event list; its type says what it really is.
struct VstEvent {
    std::int32_t type;
    std::int32_t byteSize;
    std::int32_t deltaFrames;
    std::int32_t flags;
    char data[16];
};

constexpr std::int32_t kVstMidiType = 1;

// A short MIDI message, timed by deltaFrames inside the next processed block.
struct VstMidiEvent {
    std::int32_t type;         // kVstMidiType
    std::int32_t byteSize;     // 32
    std::int32_t deltaFrames;  // frame offset inside the next block
    std::int32_t flags;
    std::int32_t noteLength;
    std::int32_t noteOffset;
    unsigned char midiData[4];  // status, data 1, data 2, 0
    char detune;
    unsigned char noteOffVelocity;
    char reserved1;
    char reserved2;
};

static_assert(sizeof(VstEvent) == 32);
static_assert(sizeof(VstMidiEvent) == 32);
static_assert(offsetof(VstMidiEvent, deltaFrames) == 8);
static_assert(offsetof(VstMidiEvent, midiData) == 24);
static_assert(offsetof(VstMidiEvent, detune) == 28);

// A short MIDI message as an event record, deltaFrames into the next block.
inline VstMidiEvent makeMidiEvent(unsigned char status, unsigned char data1, unsigned char data2,
                                  std::int32_t deltaFrames = 0)
{
    VstMidiEvent e{};
    e.type = kVstMidiType;
    e.byteSize = sizeof(VstMidiEvent);
    e.deltaFrames = deltaFrames;
    e.midiData[0] = status;
    e.midiData[1] = data1;
    e.midiData[2] = data2;
    return e;
}

// Most events the host passes in one list.
constexpr int kHostEventCapacity = 16;

// An event list as this host builds it. Other hosts may pass longer lists;
// a plug-in reads their pointers through eventAt, not through the array.
struct VstEvents {
    std::int32_t numEvents;
    std::intptr_t reserved;
    VstEvent* events[kHostEventCapacity];
};

static_assert(offsetof(VstEvents, reserved) == 8);
static_assert(offsetof(VstEvents, events) == 16);
static_assert(sizeof(VstEvents) == 16 + kHostEventCapacity * sizeof(void*));

// The i-th event pointer of a list of any length (0 <= i < numEvents).
inline VstEvent* eventAt(const VstEvents* list, std::int32_t i)
{
    auto* base = reinterpret_cast<VstEvent* const*>(reinterpret_cast<const char*>(list) + offsetof(VstEvents, events));
    return base[i];
}

// Effect flags.
constexpr std::int32_t effFlagsCanReplacing = 1 << 4;  // 0x10
constexpr std::int32_t effFlagsIsSynth = 1 << 8;       // 0x100

// Dispatcher opcodes (host to plug-in), every number up to the last of
// interface revision 2.4. The ones marked retired were dropped before 2.4:
// old hosts may still send them, and a plug-in of 2.4 answers them with 0.
enum EffectOpcode : std::int32_t {
    effOpen = 0,
    effClose = 1,
    effSetProgram = 2,
    effGetProgram = 3,
    effSetProgramName = 4,
    effGetProgramName = 5,
    effGetParamLabel = 6,
    effGetParamDisplay = 7,
    effGetParamName = 8,
    effGetVu = 9,  // retired
    effSetSampleRate = 10,
    effSetBlockSize = 11,
    effMainsChanged = 12,
    effEditGetRect = 13,
    effEditOpen = 14,
    effEditClose = 15,
    effEditDraw = 16,   // retired
    effEditMouse = 17,  // retired
    effEditKey = 18,    // retired
    effEditIdle = 19,
    effEditTop = 20,    // retired
    effEditSleep = 21,  // retired
    effIdentify = 22,   // retired
    effGetChunk = 23,
    effSetChunk = 24,
    effProcessEvents = 25,
    effCanBeAutomated = 26,
    effString2Parameter = 27,
    effGetNumProgramCategories = 28,  // retired
    effGetProgramNameIndexed = 29,
    effCopyProgram = 30,    // retired
    effConnectInput = 31,   // retired
    effConnectOutput = 32,  // retired
    effGetInputProperties = 33,
    effGetOutputProperties = 34,
    effGetPlugCategory = 35,
    effGetCurrentPosition = 36,    // retired
    effGetDestinationBuffer = 37,  // retired
    effOfflineNotify = 38,
    effOfflinePrepare = 39,
    effOfflineRun = 40,
    effProcessVarIo = 41,
    effSetSpeakerArrangement = 42,
    effSetBlockSizeAndSampleRate = 43,  // retired
    effSetBypass = 44,
    effGetEffectName = 45,
    effGetErrorText = 46,  // retired
    effGetVendorString = 47,
    effGetProductString = 48,
    effGetVendorVersion = 49,
    effVendorSpecific = 50,
    effCanDo = 51,
    effGetTailSize = 52,
    effIdle = 53,             // retired
    effGetIcon = 54,          // retired
    effSetViewPosition = 55,  // retired
    effGetParameterProperties = 56,
    effKeysRequired = 57,  // retired
    effGetVstVersion = 58,
    effEditKeyDown = 59,
    effEditKeyUp = 60,
    effSetEditKnobMode = 61,
    effGetMidiProgramName = 62,
    effGetCurrentMidiProgram = 63,
    effGetMidiProgramCategory = 64,
    effHasMidiProgramsChanged = 65,
    effGetMidiKeyName = 66,
    effBeginSetProgram = 67,
    effEndSetProgram = 68,
    effGetSpeakerArrangement = 69,
    effShellGetNextPlugin = 70,
    effStartProcess = 71,
    effStopProcess = 72,
    effSetTotalSampleToProcess = 73,
    effSetPanLaw = 74,
    effBeginLoadBank = 75,
    effBeginLoadProgram = 76,
    effSetProcessPrecision = 77,
    effGetNumMidiInputChannels = 78,
    effGetNumMidiOutputChannels = 79,
};

// What a plug-in answers to effGetPlugCategory (the first three of its
// numbers).
enum PlugCategory : std::int32_t {
    kPlugCategUnknown = 0,
    kPlugCategEffect = 1,
    kPlugCategSynth = 2,
};

// Host callback opcodes (plug-in to host).
enum HostOpcode : std::int32_t {
    audioMasterVersion = 1,
    audioMasterIdle = 3,
    audioMasterWantMidi = 6,
    audioMasterCanDo = 37,
    audioMasterGetLanguage = 38,
};

constexpr std::intptr_t kInterfaceVersion = 2400;
constexpr std::intptr_t kLanguageJapanese = 6;

// Room for the texts a plug-in writes into host buffers, without the NUL.
constexpr std::size_t kMaxParamStrLen = 8;
constexpr std::size_t kMaxProgNameLen = 24;
constexpr std::size_t kMaxEffectNameLen = 32;
constexpr std::size_t kMaxVendorStrLen = 64;
constexpr std::size_t kMaxProductStrLen = 64;

}  // namespace vst
