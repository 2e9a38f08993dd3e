/*
 * Turns a track into text lines, one per event, so tests can compare whole tracks as string lists.
 * Event times are stored as deltas; a running sum makes them absolute, so one wrong delta shows in
 * the later lines too.
 */
#pragma once

#include "midi/MidiTrackData.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tavimbo::test {

// One line per event with its absolute tick, for comparing tracks:
// "note 60 @0 d20 c0", "ctrl 7=100 @30 c0", "tempo 500000 @0", "name 'x' @0",
// "eot @40", "sysex 1=127 @0", "kind 255/88 @0".
inline std::vector<std::string> summary(const MidiTrackData& track)
{
    std::vector<std::string> out;
    // Summed in 64 bits, since the total of many 32-bit deltas can outgrow 32 bits. Deltas 0, 30,
    // 10 print as @0, @30, @40.
    std::int64_t t = 0;
    for (const MidiEvent& e : track.events()) {
        t += e.delta;
        const std::string at = " @" + std::to_string(t);
        const std::string ch = " c" + std::to_string(e.channel);
        // The first matching branch wins, so the kind/subtype form catches just what the named
        // forms leave over.
        if (e.isNote())
            out.push_back("note " + std::to_string(e.note) + at + " d" + std::to_string(e.duration) + ch);
        else if (e.kind == midikind::kControl)
            out.push_back("ctrl " + std::to_string(e.subtype) + "=" + std::to_string(e.value) + at + ch);
        else if (e.isMeta(metatype::kTempo))
            out.push_back("tempo " + std::to_string(e.value) + at);
        else if (e.isMeta(metatype::kTrackName))
            out.push_back("name '" + e.text() + "'" + at);
        else if (e.isEndOfTrack())
            out.push_back("eot" + at);
        else if (e.kind == midikind::kSysEx)
            out.push_back("sysex " + std::to_string(e.subtype) + "=" + std::to_string(e.value) + at + ch);
        else
            out.push_back("kind " + std::to_string(e.kind) + "/" + std::to_string(e.subtype) + at + ch);
    }
    return out;
}

using Lines = std::vector<std::string>;

}  // namespace tavimbo::test
