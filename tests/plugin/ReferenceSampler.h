#pragma once

// The sampler's event handling and voice rendering as they were before the
// render was rewritten for speed, a voice at a time and a frame at a time
// with every test, kept as the reference that the plug-in's output must
// match bit for bit; the sustain pedal, all notes off (a note off of every
// held note) and all sound off (a 2 ms fade) written into it as plainly.
// Only the tests and the benchmark use it.

#include "plugin/SamplerPlugin.h"

#include <array>
#include <cstdint>
#include <vector>

namespace sorbilan::reference {

// Plays the samples of a plug-in with its own voices, events, MIDI state
// and RPN state; the host-side state (sample rate, live sample, volume and
// bend range from programs and parameters) is copied from the plug-in with
// takeHostState after every host call that sets it.
class ReferenceSampler {
public:
    explicit ReferenceSampler(const SamplerPlugin& plugin);

    void takeHostState(const SamplerPlugin& plugin);
    std::intptr_t processEvents(const vst::VstEvents* list);
    void processReplacing(float** outputs, std::int32_t frames);
    const SamplerVoice& voice(int index) const { return voices_[static_cast<std::size_t>(index)]; }

private:
    void renderSegment(float* left, float* right, std::int64_t frames);
    void applyEvent(const vst::VstMidiEvent& event);
    void noteOn(std::int32_t note, std::int32_t velocity);
    void noteOff(std::int32_t note);
    void allNotesOff();
    void controlChange(std::int32_t controller, std::int32_t value);

    struct RpnState {
        std::int32_t numberHigh = -1, numberLow = -1, entryHigh = -1, entryLow = -1;
    };

    const SampleSet& samples_;
    float sampleRate_;
    std::int32_t sampleIndex_;
    float volume_;
    float expression_;
    std::int32_t bendRange_;
    std::int32_t bend_ = 0;
    RpnState rpn_;
    bool pedalDown_ = false;

    std::vector<vst::VstMidiEvent> events_;
    std::int32_t eventCount_ = 0;
    std::int32_t nextEvent_ = 0;
    std::int64_t blockPosition_ = 0;
    std::array<SamplerVoice, SamplerPlugin::kVoiceCount> voices_{};
};

}  // namespace sorbilan::reference
