#pragma once

#include "midi/ChunkReader.h"
#include "midi/MidiEvent.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tavimbo {

// One track: events in order with delta times, and every operation the
// library applies to a track. A track read from a file goes from reading (0)
// to read (1, raw note on/off) to ready (2, notes paired); a track made
// empty for merging or copying is ready at once. UI thread only.
// What reading carries from one event to the next, and from one track of
// a file to the next: the status byte of running status (0 at first) and
// which warnings were shown since the last chunk began. A read without one
// of its own starts from a fresh one; the program keeps one for all its
// loads (Session::midiReader), as a reader state lasts from one file to
// the next there.
struct MidiReadState {
    std::uint8_t lastStatus = 0;
    std::array<bool, 3> warned{};
};

class MidiTrackData : public ChunkReader {
public:
    static constexpr std::int32_t kMaxEvents = 163840;

    enum State : std::int32_t { kReading = 0, kRead = 1, kReady = 2 };

    enum Error : int {
        kGeneral = 0,
        kInternal = 1,
        kUndefinedEvent = 2,
        kBadTempo = 3,
        kTooManyEvents = 4,
        kNotTrackChunk = 5,
        kBadProgram = 6,
    };
    enum Warning : int { kBadNoteNumber = 0, kLargeEvent = 1, kMultipleMasterVolume = 2 };

    // An empty ready track.
    MidiTrackData();
    // Reads the chunk at start of file (whose first fileLength bytes are
    // valid); length() is then the chunk's size with its header, or 0 when
    // the chunk was refused. Running status and the warnings go on from
    // reader, which the read updates.
    MidiTrackData(std::int32_t fileLength, std::int32_t start, const ChunkReader& file, MidiReadState& reader);
    // The track of the chunk at start of file; the caller advances its own
    // position by the track's length().
    static std::unique_ptr<MidiTrackData> readChunk(std::int32_t fileLength, std::int32_t start, const ChunkReader& file,
                                                    MidiReadState& reader)
    {
        return std::make_unique<MidiTrackData>(fileLength, start, file, reader);
    }
    // Tells the user once for every event of 256 bytes or more it held.
    ~MidiTrackData() override;

    std::int32_t state() const { return state_; }
    std::int32_t count() const { return static_cast<std::int32_t>(events_.size()); }
    const MidiEvent& event(std::int32_t i) const { return events_[static_cast<std::size_t>(i)]; }
    MidiEvent& event(std::int32_t i) { return events_[static_cast<std::size_t>(i)]; }
    const std::vector<MidiEvent>& events() const { return events_; }

    // Copies every event of a ready source; this track becomes ready.
    void copyFrom(const MidiTrackData& other);

    // Room for n events without growing the table.
    void reserve(std::size_t n) { events_.reserve(std::min(n, static_cast<std::size_t>(kMaxEvents) + 1)); }
    // Takes the event; refused (and told once) when the track is full.
    bool append(MidiEvent event);
    void insertAt(std::int32_t index, MidiEvent event);
    // Removes the event, its delta going to the event after it.
    void removeAt(std::int32_t index);
    // Removes every event of kind none, as removeAt does.
    void purgeDeleted();
    void clear();

    std::int32_t firstChannel() const;
    // The text of the first meta event of that type.
    std::optional<std::string> metaText(std::int32_t type) const;
    bool removeMeta(std::int32_t type, bool all);
    void insertMetaText(std::int32_t type, const std::string& text);
    bool removeChannel(std::int32_t channel);
    // removeChannel for every channel from 0 to 15 but keep, in that order.
    void removeOtherChannels(std::int32_t keep);
    // Leaves exactly one End of Track, at the end.
    void closeTrack();
    void appendEndOfTrack(std::int32_t delta);
    // The value of the last master volume message, or -1; a track holding
    // more than one says so, once for reader.
    std::int32_t masterVolume(MidiReadState& reader) const;
    void insertMasterVolume(std::int32_t value);

    void pairNotes();
    // Interleaves the other track's events by time (the other track's first
    // at equal times). The first track name of each leaves; one name joining
    // them ("mine / other", "long name" from 128 bytes) heads this track's
    // events. The track is then closed.
    void mergeFrom(const MidiTrackData& other);
    // The same as mergeFrom with every track in turn, from the last to the
    // first, with the same result, messages included. Done in one pass by
    // time (and true returned) when every track is ready, no delta is
    // negative, no merge could be cut at the table's size and none could
    // hold a delta at the largest; merge by merge otherwise.
    bool mergeAllFrom(std::span<const MidiTrackData* const> tracks);
    // mergeAllFrom on tracks that are destroyed next: their events are moved
    // here rather than copied, and each track is left empty (still telling
    // of its long events when destroyed).
    bool mergeAllTaking(std::span<MidiTrackData* const> tracks);
    // Whether splitting this ready track by channel (MidiF1Data) and merging
    // the pieces into an empty track (mergeAllTaking) can be done at once by
    // mergeSplitTaking, with the same result and no message on the way: no
    // delta is negative, no event of a piece lies more than the largest
    // delta after the piece's last event but an end of track (or the
    // start), the track holds no track name and no event that is told of,
    // and neither the split nor any merge comes near the table's size.
    bool splitMergesDirectly() const;
    // That split and merge, into this empty ready track, of a source for
    // which splitMergesDirectly() holds; its events are moved out and it is
    // left empty.
    void mergeSplitTaking(MidiTrackData& source);
    void thinToTopNote();

    // The reader's steps, on the chunk being read.
    void readEvent();
    std::int32_t readVarLen();
    std::int32_t decodeEvent(std::uint8_t status, MidiEvent& event);
    void classifySysEx(MidiEvent& event);

    void reportError(int code) const;
    static std::string errorText(int code);
    // Shows a warning unless reader has shown it since its last chunk began.
    static void warnOnce(MidiReadState& reader, Warning w);

private:
    // Removes the events at which dead is set, each delta going forward.
    void removeMarked(const std::vector<bool>& dead);
    // Removes, in order, every event for which dead(event) holds (asked
    // once an event, first to last), each delta going forward; the time of
    // removed events at the very end goes with them.
    template <class Dead>
    void removeWhere(Dead dead)
    {
        std::size_t out = 0;
        std::int64_t carry = 0;
        for (std::size_t i = 0; i < events_.size(); ++i) {
            MidiEvent& e = events_[i];
            if (dead(e)) {
                carry += e.delta;
                continue;
            }
            e.delta = static_cast<std::int32_t>(std::clamp<std::int64_t>(e.delta + carry, 0, 0x7FFFFFFF));
            carry = 0;
            if (out != i)
                events_[out] = std::move(e);
            ++out;
        }
        events_.erase(events_.begin() + static_cast<std::ptrdiff_t>(out), events_.end());
    }
    // mergeFrom, moving the other track's events when take is set, and
    // keeping the table it leaves for the next merge when keepSpare is.
    void mergeFrom(const MidiTrackData& other, bool take, bool keepSpare);
    // mergeFrom on the other track's events, moved from movable when given.
    void mergeEvents(const std::vector<MidiEvent>& other, bool otherReady, std::vector<MidiEvent>* movable,
                     bool keepSpare);
    bool mergeAll(std::span<const MidiTrackData* const> tracks, bool take);
    // mergeFrom with the tracks from the last on, as long as none of those
    // merges could meet a wrong state or the table's size, done without
    // moving the merged events at every merge (MidiTrackCascade.cpp).
    // Returns how many of the last tracks were merged.
    std::size_t mergeInPieces(std::span<const MidiTrackData* const> tracks, bool take);
    // mergeAll in one pass; false (and nothing done) when a merge by merge
    // could come out otherwise.
    bool mergeInOnePass(std::span<const MidiTrackData* const> tracks, bool take);
    std::int32_t varLenAt(std::int64_t index, std::int32_t& bytes) const;
    std::int32_t decodeMeta(MidiEvent& event);
    // n bytes of the chunk from `from` (0 beyond it), then `zeros` zeros.
    void copyData(MidiEvent& event, std::int64_t from, std::int32_t n, std::int32_t zeros = 0) const;

    // The reader state of the chunk being read, while the constructor reads it.
    MidiReadState* reader_ = nullptr;
    std::vector<MidiEvent> events_;
    // Empties a track whose events were taken, remembering its long ones.
    void letGoOfTakenEvents();

    // Between the merges of mergeAll, the table the last one left.
    std::vector<MidiEvent> spare_;
    // Long events taken out of this track, told of when it is destroyed.
    std::int64_t takenLongEvents_ = 0;
    std::int32_t state_ = kReady;
    bool fullReported_ = false;
};

}  // namespace tavimbo
