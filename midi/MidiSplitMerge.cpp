// The merge back into one track of a track split by channel, worked out
// from the track itself.
//
// Splitting a track by channel and merging the pieces in one pass by time
// (MidiTrackMerge.cpp) leaves, while nothing is cut, held or renamed, every
// event but the ends of track, in the order of time and then of piece, the
// piece keeping the track's order; one empty joined name at time 0 after the
// meta events of that time; and one end of track at the latest time that
// any piece's last event has.
#include "midi/MidiTrackData.h"

#include "midi/TrackMergeParts.h"

#include <algorithm>
#include <limits>

namespace tavimbo {

namespace {

using namespace trackmerge;

// What the split of a track leaves in its pieces, as far as the merge
// after it depends on it.
struct SplitScan {
    bool direct = true;
    std::size_t kept = 0;  // events other than ends of track
    std::int64_t lastTime = 0;
};

SplitScan scanSplit(const std::vector<MidiEvent>& events)
{
    SplitScan scan;
    const auto full = static_cast<std::size_t>(MidiTrackData::kMaxEvents);
    std::size_t size[kSplitSlots] = {};
    std::size_t others[kSplitSlots] = {};
    bool closed[kSplitSlots] = {};
    std::int64_t last[kSplitSlots] = {};
    // The time of each piece's last event other than an end of track: no
    // event of the piece may lie more than the largest delta after it, so
    // that the split holds no delta and the merge takes one pass.
    std::int64_t kept[kSplitSlots] = {};
    constexpr std::int64_t largest = std::numeric_limits<std::int32_t>::max();
    auto fail = [&scan] {
        scan.direct = false;
        return scan;
    };
    std::int64_t time = 0;
    for (const MidiEvent& e : events) {
        time += e.delta;
        if (e.delta < 0 || isTrackName(e) || isLongEvent(e))
            return fail();
        if (e.isEndOfTrack()) {
            // Every piece not already closed gets one.
            for (std::int32_t s = 0; s < kSplitSlots; ++s) {
                if (closed[s])
                    continue;
                if (time - kept[s] > largest)
                    return fail();
                closed[s] = true;
                ++size[s];
                last[s] = time;
            }
            continue;
        }
        const std::int32_t s = splitSlotOf(e);
        if (time - kept[s] > largest)
            return fail();
        kept[s] = time;
        ++size[s];
        ++others[s];
        closed[s] = false;
        last[s] = time;
        ++scan.kept;
    }
    // The split takes at most the table's size a piece, and the merges from
    // the last piece on stay below it (as MidiTrackData::mergeInOnePass
    // asks).
    std::size_t count = 1;
    std::size_t merged = 1;
    for (std::int32_t s = kSplitSlots; s-- > 0;) {
        if (size[s] > full || count + size[s] > full || merged + others[s] >= full)
            return fail();
        merged += others[s];
        count = merged + 1;
        // A piece without events has no last one (size 0).
        if (size[s] > 0)
            scan.lastTime = std::max(scan.lastTime, last[s]);
    }
    return scan;
}

}  // namespace

bool MidiTrackData::splitMergesDirectly() const
{
    return state_ == kReady && scanSplit(events_).direct;
}

void MidiTrackData::mergeSplitTaking(MidiTrackData& source)
{
    const SplitScan scan = scanSplit(source.events_);
    std::vector<MidiEvent>& in = source.events_;
    std::vector<MidiEvent> out;
    out.reserve(scan.kept + 2);
    std::int64_t now = 0;
    auto put = [&](MidiEvent&& e, std::int64_t time) {
        out.push_back(std::move(e));
        out.back().delta = static_cast<std::int32_t>(time - now);
        now = time;
    };
    bool named = false;
    auto putName = [&] {
        put(metaEvent(metatype::kTrackName, joinNames(std::string(), std::string())), 0);
        named = true;
    };

    // The events of one time, ends of track left out, with their pieces.
    struct Held {
        std::int32_t slot;
        std::size_t index;
    };
    std::vector<Held> group;
    std::int64_t time = 0;
    std::size_t i = 0;
    while (i < in.size()) {
        const std::int64_t at = time + in[i].delta;
        group.clear();
        bool inOrder = true;
        for (; i < in.size() && time + in[i].delta == at; ++i) {
            time = at;
            if (in[i].isEndOfTrack())
                continue;
            const std::int32_t slot = splitSlotOf(in[i]);
            inOrder = inOrder && (group.empty() || group.back().slot <= slot);
            group.push_back(Held{slot, i});
        }
        if (!inOrder)
            std::stable_sort(group.begin(), group.end(), [](const Held& a, const Held& b) { return a.slot < b.slot; });
        if (!named && at > 0)
            putName();
        for (const Held& h : group) {
            if (!named && h.slot > 0)
                putName();
            put(std::move(in[h.index]), at);
        }
    }
    if (!named)
        putName();
    put(endOfTrackEvent(0), scan.lastTime);

    events_ = std::move(out);
    fullReported_ = false;
    source.letGoOfTakenEvents();
}

}  // namespace tavimbo
