#pragma once

#include "midi/ChunkReader.h"
#include "midi/MidiTrackData.h"

#include <cstdint>
#include <memory>
#include <string>

namespace tavimbo {

class MidiF1Data;

// A whole piece as a single track. UI thread only.
class MidiF0Data : public ChunkReader {
public:
    enum State : std::int32_t { kFileRead = 0, kTrackRead = 1, kReady = 2 };
    enum Error : int { kGeneral = 0, kInternal = 1 };

    // One empty ready track, in state s.
    explicit MidiF0Data(std::int32_t s);
    // Reads a Format 0 file; a file that fails the header check is read as
    // Format 1 and merged, unless withFallback is false. The read goes on
    // from reader's state (null: a fresh one).
    explicit MidiF0Data(const std::string& path, bool withFallback = true, MidiReadState* reader = nullptr);

    std::int32_t division() const { return division_; }
    // Whether the division came from a header that passed its check.
    bool hasHeaderDivision() const { return headerDivision_; }
    void setDivision(std::int32_t division, bool fromHeader)
    {
        division_ = division;
        headerDivision_ = fromHeader;
    }
    std::int32_t state() const { return state_; }
    MidiTrackData& track() { return *track_; }
    const MidiTrackData& track() const { return *track_; }

    // Silent header check at the position; leaves it after the header.
    bool checkHeader();
    // Merges every track of a ready f1 into this object's (empty) track in
    // one pass by time.
    void mergeAll(const MidiF1Data& f1);

    void reportError(int code) const;
    static std::string errorText(int code);

private:
    std::int32_t division_ = 0;
    bool headerDivision_ = false;
    std::int32_t state_ = kFileRead;
    std::unique_ptr<MidiTrackData> track_;
};

}  // namespace tavimbo
