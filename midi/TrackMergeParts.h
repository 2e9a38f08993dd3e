#pragma once

// The small pieces that the merges of tracks share (MidiTrackData.cpp and
// MidiTrackCascade.cpp); internal to the MIDI library.
#include "midi/MidiEvent.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

namespace tavimbo::trackmerge {

inline std::int32_t clampTicks(std::int64_t t)
{
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(t, 0, std::numeric_limits<std::int32_t>::max()));
}

inline MidiEvent metaEvent(std::int32_t type, const std::string& text)
{
    MidiEvent e;
    e.kind = midikind::kMeta;
    e.subtype = type;
    e.data.assign(text.begin(), text.end());
    e.data.push_back(0);
    e.dataLength = static_cast<std::int32_t>(text.size());
    return e;
}

inline MidiEvent endOfTrackEvent(std::int32_t delta)
{
    MidiEvent e;
    e.kind = midikind::kMeta;
    e.subtype = metatype::kEndOfTrack;
    e.delta = delta;
    e.data = {0xFF, 0x2F, 0x00};
    e.dataLength = 3;
    return e;
}

// The merges' rule for two tracks' next events: the merging track's goes
// first only when it is due sooner (it has one and the other track none,
// or its delta is the smaller); at equal times the other track's event
// comes first.
template <typename Side>
inline bool mergingSideFirst(bool mineLeft, std::int64_t mineDelta, const Side& other)
{
    return mineLeft && (other.empty() || mineDelta < other.delta);
}

// An event that the track holding it tells of when it is destroyed.
inline bool isLongEvent(const MidiEvent& e)
{
    return e.dataLength >= 256 && e.subtype != metatype::kSequencer;
}

inline bool isTrackName(const MidiEvent& e)
{
    return e.isMeta(metatype::kTrackName);
}

// The track of a split by channel that an event goes to: 0 for meta
// events, 1 for channel 0 and the other events without a channel, c + 1 for
// channel c.
inline std::int32_t splitSlotOf(const MidiEvent& e)
{
    if (e.channel < 0 || e.channel > 15)
        return e.kind == midikind::kMeta ? 0 : 1;
    return e.channel + 1;
}
constexpr std::int32_t kSplitSlots = 17;

constexpr std::size_t kNoIndex = std::numeric_limits<std::size_t>::max();

inline std::size_t firstNameIn(const MidiEvent* events, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        if (isTrackName(events[i]))
            return i;
    }
    return kNoIndex;
}

// One side of a merge of two tracks: the first `count` events without the
// one at `skip`, each delta as removing that event leaves it (the removed
// delta goes to the event after it, and every delta is held to 0..largest).
// delta is the head's, less what the other side took before it. Event is
// MidiEvent, or const MidiEvent where the side is only read.
template <typename Event>
struct SideWithout {
    Event* events;
    std::size_t count;
    std::size_t skip;
    std::size_t head = 0;
    std::int32_t delta = 0;

    bool empty() const { return head >= count; }
    void settle()
    {
        if (head == skip)
            ++head;
        if (head < count) {
            std::int64_t d = events[head].delta;
            if (skip != kNoIndex && head == skip + 1)
                d += events[skip].delta;
            delta = clampTicks(d);
        }
    }
    void pop()
    {
        ++head;
        settle();
    }
};

// The name a merge puts in front: the merging track's, then the other's.
inline std::string joinNames(const std::string& mine, const std::string& other)
{
    std::string joined = mine.empty() ? other : mine + " / " + other;
    if (joined.size() >= 128)
        joined = "long name";
    return joined;
}

}  // namespace tavimbo::trackmerge
