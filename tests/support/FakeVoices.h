/*
 * Stands in for the real voices in model tests: a setter overwrites the array cell picked by the
 * slot's number, and amplitudes start at -1, so an untouched voice differs from a silenced one.
 */
#pragma once

#include "model/InstrumentModel.h"

#include <array>
#include <cstddef>

namespace tavimbo::test {

// Remembers what the model last handed to each voice.
class FakeVoices : public VoiceControl {
public:
    void setVoiceFrequency(InstrumentSlot slot, double hz) override { frequency[idx(slot)] = hz; }
    void setVoiceAmplitude(InstrumentSlot slot, double a) override { amplitude[idx(slot)] = a; }
    std::array<double, kMaxInstruments> frequency{};
    std::array<double, kMaxInstruments> amplitude{-1, -1, -1, -1};

private:
    static std::size_t idx(InstrumentSlot s) { return static_cast<std::size_t>(s); }
};

}  // namespace tavimbo::test
