#pragma once

#include "midi/MidiTrackData.h"
#include "model/InstrumentModel.h"
#include "model/RecordBuffer.h"

#include <cstdint>
#include <functional>
#include <string>

namespace tavimbo {

// Asks the user which MIDI channel to take; returns 1..16 as shown. Called
// once per import, on the UI thread, after the file has been read.
using ChannelChooser = std::function<int()>;

namespace midiimport {
constexpr std::int32_t kDefaultTempo = 500000;  // microseconds per quarter note
constexpr std::int32_t kClosingRestMs = 1000;
constexpr double kRestVolumeY = 10.0;           // full expression when replayed
constexpr double kPitchHandY = 100.0;
}  // namespace midiimport

// Replaces buffer by one channel of the Standard MIDI File at path, as
// entries that move the slot's pitch hand from note to note. Leaves buffer
// untouched (and returns false) when the file cannot be used. The hand
// positions are those of the slot in m (its range and tuning, and its
// timer period), whose hands end at rest. The file is read from reader's
// state (null: a fresh one). UI thread; the slot must not be replaying.
bool importMidi(InstrumentModel& m, InstrumentSlot slot, const std::string& path, RecordBuffer& buffer,
                const ChannelChooser& chooseChannel, MidiReadState* reader = nullptr);

// Fills buffer from a track thinned to one melody line.
void buildPerformance(InstrumentModel& m, const MidiTrackData& track, InstrumentSlot slot, std::int32_t division, RecordBuffer& buffer);
// Puts the slot's hands at rest and appends a rest entry after dt ms.
void appendRestEntry(InstrumentModel& m, InstrumentSlot slot, std::int32_t dt, RecordBuffer& buffer);
// The one entry of a note, or the four of a scoop from 60 cents below;
// ticks is the gap since the previous note's onset.
void appendNoteEntries(InstrumentModel& m, int note, InstrumentSlot slot, std::int32_t division, std::int64_t ticks, std::int32_t tempo,
                       RecordBuffer& buffer);
void appendPitchEntry(const InstrumentModel& m, int note, double cents, InstrumentSlot slot, std::int32_t division, std::int64_t ticks,
                      std::int32_t tempo, RecordBuffer& buffer);

}  // namespace tavimbo
