#pragma once

#include "midi/EventData.h"
#include "model/MidiDefs.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tavimbo {

// Event kinds of the MIDI library: the status byte of the message an event
// holds (its channel bits cleared), or one of the library's own.
namespace midikind {
constexpr std::int32_t kNone = 0;       // nothing decoded, or marked for deletion
constexpr std::int32_t kNote = 0x10;    // a note with a duration
constexpr std::int32_t kNoteOff = midi::kNoteOff;
constexpr std::int32_t kNoteOn = midi::kNoteOn;
constexpr std::int32_t kPolyPressure = midi::kPolyPressure;
constexpr std::int32_t kControl = midi::kControlChange;
constexpr std::int32_t kProgram = midi::kProgramChange;
constexpr std::int32_t kChannelPressure = midi::kChannelPressure;
constexpr std::int32_t kPitchBend = midi::kPitchBend;
constexpr std::int32_t kSysEx = midi::kSysEx;
constexpr std::int32_t kSysExEscape = midi::kSysExEscape;
constexpr std::int32_t kMeta = midi::kMeta;
}  // namespace midikind

namespace metatype {
constexpr std::int32_t kTrackName = midi::meta::kTrackName;
constexpr std::int32_t kInstrumentName = midi::meta::kInstrumentName;
constexpr std::int32_t kEndOfTrack = midi::meta::kEndOfTrack;
constexpr std::int32_t kTempo = midi::meta::kTempo;
constexpr std::int32_t kSequencer = midi::meta::kSequencer;
}  // namespace metatype

constexpr std::int32_t kNoChannel = 255;

// One event of a track. A new event has every field 0 but channel (none)
// and its delta; data holds dataLength meaningful bytes (more may follow,
// e.g. the 0 after a text).
struct MidiEvent {
    std::int32_t kind = midikind::kNone;
    std::int32_t delta = 0;      // ticks since the previous event of the track
    std::int32_t note = 0;
    std::int32_t duration = 0;   // notes only: ticks from onset to release
    std::int32_t velocity = 0;
    std::int32_t subtype = 0;    // meta type, controller, or system exclusive class
    std::int32_t value = 0;
    std::int32_t dataLength = 0;
    EventData data;
    std::int32_t channel = kNoChannel;

    bool isMeta(std::int32_t type) const { return kind == midikind::kMeta && subtype == type; }
    bool isEndOfTrack() const { return isMeta(metatype::kEndOfTrack); }
    bool isNote() const { return kind == midikind::kNote; }
    // The meaningful bytes as text.
    std::string text() const
    {
        const std::size_t n = std::min(data.size(), static_cast<std::size_t>(dataLength < 0 ? 0 : dataLength));
        return std::string(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
    }
};

static_assert(sizeof(MidiEvent) == 48);

}  // namespace tavimbo
