#pragma once

#include "host/VstInterface.h"
#include "model/MidiDefs.h"
#include "plugin/SampleSet.h"
#include "plugin/SamplerVoice.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace sorbilan {

// One stored program: which sample it plays, how loud, with which
// pitch-bend range.
struct SamplerProgram {
    std::int32_t sampleIndex = 0;
    float volume = 1.0f;
    std::int32_t bendRange = 2;
    char name[vst::kMaxProgNameLen + 1] = "Default";
};

// The sampler instrument: 128 programs over the samples of its folder's
// list, three parameters, 16 voices played from MIDI events with event
// timing inside each block. Built by the entry point, destroyed by effClose.
class SamplerPlugin {
public:
    static constexpr int kProgramCount = 128;
    static constexpr int kParameterCount = 3;
    // The bend range, in semitones, that parameter 2 at 1 stands for.
    static constexpr int kParameterBendRange = 12;
    static constexpr int kVoiceCount = 16;
    // Events kept from one effProcessEvents; a longer list keeps its first
    // 512 (a host sends at most a few dozen per block).
    static constexpr int kEventCapacity = 512;
    static constexpr std::int32_t kUniqueId = vst::fourCharacters('Q', 'V', '0', '2');
    // The version hosts show, one byte each for major, minor and patch
    // (0x010000 reads 1.0.0).
    static constexpr std::int32_t kVendorVersion = 0x010000;
    // The output rate until the host tells its own, and the rate a sample
    // whose file gives none usable is taken to have.
    static constexpr float kDefaultSampleRate = 44100.0f;

    // Loads the sample set from <folder>/SampleData. host may be null (then
    // the record announces no inputs, outputs or flags).
    SamplerPlugin(vst::HostCallback host, const std::string& folder);

    vst::AEffect* effect() { return &effect_; }
    static SamplerPlugin* fromEffect(vst::AEffect* effect);

    // Effect record entry points; which thread calls each is said at its
    // definition.
    std::intptr_t dispatch(std::int32_t opcode, std::int32_t index, std::intptr_t value, void* ptr, float opt);
    void setParameter(std::int32_t index, float value);
    float getParameter(std::int32_t index) const;
    void setProgram(std::int32_t program);
    std::int32_t program() const { return currentProgram_; }
    std::intptr_t processEvents(const vst::VstEvents* events);
    void processReplacing(float** outputs, std::int32_t frames);

    const SampleSet& samples() const { return samples_; }
    const SamplerVoice& voice(int index) const { return voices_[static_cast<std::size_t>(index)]; }
    std::int32_t bendRange() const { return bendRange_.load(std::memory_order_relaxed); }
    float volume() const { return volume_.load(std::memory_order_relaxed); }
    float expression() const { return expression_.load(std::memory_order_relaxed); }
    std::int32_t liveSampleIndex() const { return sampleIndex_.load(std::memory_order_relaxed); }
    float sampleRate() const { return sampleRate_.load(std::memory_order_relaxed); }

    bool isPedalDown() const { return pedalDown_; }

private:
    void resume();
    void getParameterName(std::int32_t index, char* text) const;
    void getParameterLabel(std::int32_t index, char* text) const;
    void getParameterDisplay(std::int32_t index, char* text) const;

    void renderSegment(float* left, float* right, std::int64_t frames);
    void applyEvent(const vst::VstMidiEvent& event);
    void noteOn(std::int32_t note, std::int32_t velocity);
    void noteOff(std::int32_t note);
    void keyUp(SamplerVoice& voice);
    void startRelease(SamplerVoice& voice);
    void allNotesOff();
    void allSoundOff();
    void setPedal(bool down);
    void controlChange(std::int32_t controller, std::int32_t value);

    // Parameter number and data entry of the RPN being sent, -1 while
    // unset; this instance's own.
    struct RpnState {
        std::int32_t numberHigh = -1, numberLow = -1, entryHigh = -1, entryLow = -1;
    };

    vst::AEffect effect_{};
    vst::HostCallback host_;
    // Frames a second of the host's output: set on the host's UI thread,
    // read at every segment.
    std::atomic<float> sampleRate_{kDefaultSampleRate};
    std::int32_t blockSize_ = 1024;

    SampleSet samples_;
    std::array<SamplerProgram, kProgramCount> programs_{};
    std::int32_t currentProgram_ = 0;

    // Live sound state: set from the host's UI thread (programs and
    // parameters) or by MIDI on the render thread, read at every segment.
    std::atomic<std::int32_t> sampleIndex_{0};
    std::atomic<float> volume_{1.0f};
    std::atomic<float> expression_{100.0f / midi::kMaxControllerValue};
    std::atomic<std::int32_t> bendRange_{2};
    std::atomic<std::int32_t> bend_{0};

    // MIDI state of the render thread.
    RpnState rpn_;
    bool pedalDown_ = false;

    std::vector<vst::VstMidiEvent> events_;  // kEventCapacity, sized once
    std::int32_t eventCount_ = 0;
    std::int32_t nextEvent_ = 0;
    std::int64_t blockPosition_ = 0;  // frames rendered since the last event list
    std::array<SamplerVoice, kVoiceCount> voices_{};
};

}  // namespace sorbilan
