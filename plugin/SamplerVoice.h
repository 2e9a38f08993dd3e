#pragma once

#include <cstdint>

namespace sorbilan {

// One of the plug-in's 16 voices. A voice sounds at its base gain while its
// key is down (held) or, after its note off, while the sustain pedal holds
// it (sustained); then it decays (releasing). All sound off fades whatever
// it was doing to silence over fadeLength frames (fadeLeft counts them
// down). Free when none of these.
struct SamplerVoice {
    bool held = false;
    bool sustained = false;
    bool releasing = false;
    std::int32_t fadeLeft = 0;
    std::int32_t fadeLength = 0;
    std::int32_t note = 60;
    std::int32_t velocity = 0;
    double phase = 0.0;  // read position in sample frames
    double level = 1.0;  // release level, 1.0 at the start of the release

    bool isFading() const { return fadeLeft > 0; }
    bool isFree() const { return !held && !sustained && !releasing && !isFading(); }
};

}  // namespace sorbilan
