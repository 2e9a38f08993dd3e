#pragma once

#include "midi/ChunkReader.h"
#include "midi/MidiTrackData.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tavimbo {

class MidiF0Data;

// A piece as up to 64 tracks. After a split, slot 0 holds the meta events,
// slot 1 channel 0 and the system exclusive messages without a channel,
// slot c + 1 channel c. UI thread only.
class MidiF1Data : public ChunkReader {
public:
    static constexpr std::int32_t kMaxTracks = 64;
    static constexpr std::int32_t kSplitTracks = 17;

    enum State : std::int32_t { kFileRead = 0, kTracksRead = 1, kReady = 2 };
    enum Error : int {
        kGeneral = 0,
        kNoHeader = 1,
        kNotFormat1 = 2,
        kTrackError = 3,
        kInternal = 4,
        kMultipleMasterVolume = 5,
        kNoMasterVolume = 6,
    };

    // Reads a Format 1 file; a file that fails the header check is read as
    // Format 0 and split, unless withFallback is false. The read goes on
    // from reader's state (null: a fresh one).
    explicit MidiF1Data(const std::string& path, bool withFallback = true, MidiReadState* reader = nullptr);
    // Splits a ready Format 0 piece by channel.
    explicit MidiF1Data(const MidiF0Data& f0);
    // The same, moving the events out of f0, which is to be destroyed next
    // (it keeps its events without their data, and still tells of its long
    // ones when destroyed).
    explicit MidiF1Data(MidiF0Data&& f0);

    std::int32_t division() const { return division_; }
    bool hasHeaderDivision() const { return headerDivision_; }
    std::int32_t state() const { return state_; }
    std::int32_t trackCount() const { return static_cast<std::int32_t>(tracks_.size()); }
    MidiTrackData& track(std::int32_t i) { return *tracks_[static_cast<std::size_t>(i)]; }
    const MidiTrackData& track(std::int32_t i) const { return *tracks_[static_cast<std::size_t>(i)]; }

    // Loud header check at the position; leaves it after the header.
    bool checkHeader(std::int32_t& announcedTracks);
    void splitByChannel(const MidiF0Data& f0);
    // Makes sure one master volume message is in the piece.
    void checkMasterVolume(MidiReadState& reader);

    void reportError(int code) const;
    static std::string errorText(int code);

private:
    // splitByChannel, moving the events when take is set.
    void split(MidiF0Data& f0, bool take);

    std::int32_t division_ = 0;
    bool headerDivision_ = false;
    std::int32_t state_ = kFileRead;
    std::vector<std::unique_ptr<MidiTrackData>> tracks_;
};

}  // namespace tavimbo
