#pragma once

#include "midi/EventData.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tavimbo {

// Event kinds of the MIDI library.
namespace midikind {
constexpr std::int32_t kNone = 0;       // nothing decoded, or marked for deletion
constexpr std::int32_t kNote = 0x10;    // a note with a duration
constexpr std::int32_t kNoteOff = 0x80;
constexpr std::int32_t kNoteOn = 0x90;
constexpr std::int32_t kPolyPressure = 0xA0;
constexpr std::int32_t kControl = 0xB0;
constexpr std::int32_t kProgram = 0xC0;
constexpr std::int32_t kChannelPressure = 0xD0;
constexpr std::int32_t kPitchBend = 0xE0;
constexpr std::int32_t kSysEx = 0xF0;
constexpr std::int32_t kSysExEscape = 0xF7;
constexpr std::int32_t kMeta = 0xFF;
}  // namespace midikind

namespace metatype {
constexpr std::int32_t kTrackName = 0x03;
constexpr std::int32_t kInstrumentName = 0x04;
constexpr std::int32_t kEndOfTrack = 0x2F;
constexpr std::int32_t kTempo = 0x51;
constexpr std::int32_t kSequencer = 0x7F;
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
