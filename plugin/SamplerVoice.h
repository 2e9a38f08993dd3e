#pragma once

#include <cstdint>

namespace sorbilan {

// One of the plug-in's 16 voices. Free when neither held nor releasing.
struct SamplerVoice {
    bool held = false;
    bool releasing = false;
    std::int32_t note = 60;
    std::int32_t velocity = 0;
    double phase = 0.0;  // read position in sample frames
    double level = 1.0;  // release level, 1.0 at note off

    bool isFree() const { return !held && !releasing; }
};

}  // namespace sorbilan
