#pragma once

#include "model/InstrumentModel.h"
#include "model/RecordBuffer.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tavimbo {

// Which instruments hold a take that was never saved: each slot keeps a
// fingerprint of its recording as it was last saved or read from a file (a
// new instrument's is the empty recording's). A recording that differs
// from it and is not empty would be lost on quitting. UI thread.
class UnsavedTakes {
public:
    UnsavedTakes();

    // The recording of slot is as its file holds it (saved, loaded, imported).
    void markSaved(InstrumentSlot slot, const RecordBuffer& take);
    // Forgets slot's file: a new instrument there starts empty.
    void reset(InstrumentSlot slot);
    bool isUnsaved(InstrumentSlot slot, const RecordBuffer& take) const;

    // FNV-1a over the entries' file bytes: equal recordings, equal prints.
    static std::uint64_t fingerprintOf(const RecordBuffer& take);

    // What the program asks before quitting with the slots' takes unsaved:
    // the instruments by their numbers from 1.
    static std::string quitQuestion(const std::vector<InstrumentSlot>& unsavedSlots);

private:
    std::array<std::uint64_t, kMaxInstruments> saved_{};
};

}  // namespace tavimbo
