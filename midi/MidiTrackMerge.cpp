// Merging tracks: two at a time, all at once in one pass by time, and the
// choice between them.
#include "midi/MidiTrackData.h"

#include "midi/TrackMergeParts.h"

#include <algorithm>
#include <limits>
#include <optional>

namespace tavimbo {

namespace {

using namespace trackmerge;

constexpr std::int64_t kLargestDelta = std::numeric_limits<std::int32_t>::max();

using MergeSide = SideWithout<const MidiEvent>;

// What a merge in one pass needs to know of one of its tracks.
struct TrackScan {
    // No delta is negative, and no event lies more than the largest delta
    // after the last event before it that no merge removes (an event other
    // than a track name or an end of track), or after the start: removing
    // names and ends of track then never holds a delta at the largest.
    bool fits = true;
    std::size_t firstName = kNoIndex;
    std::size_t secondName = kNoIndex;
    std::int64_t secondNameTime = 0;
    std::size_t others = 0;  // events other than ends of track
    std::int64_t longOthers = 0;
    std::int64_t longEnds = 0;
    // The last event but the first name, and its time.
    std::size_t last = kNoIndex;
    std::int64_t lastTime = 0;
};

TrackScan scanTrack(const std::vector<MidiEvent>& events)
{
    TrackScan s;
    std::int64_t time = 0;
    std::int64_t kept = 0;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const MidiEvent& e = events[i];
        time += e.delta;
        if (e.delta < 0 || time - kept > kLargestDelta) {
            s.fits = false;
            return s;
        }
        const bool end = e.isEndOfTrack();
        const bool name = isTrackName(e);
        if (!end && !name)
            kept = time;
        if (name && s.firstName == kNoIndex) {
            s.firstName = i;
        } else {
            if (name && s.secondName == kNoIndex) {
                s.secondName = i;
                s.secondNameTime = time;
            }
            s.last = i;
            s.lastTime = time;
        }
        if (end) {
            s.longEnds += isLongEvent(e) ? 1 : 0;
        } else {
            ++s.others;
            s.longOthers += isLongEvent(e) ? 1 : 0;
        }
    }
    return s;
}

// The events of one source of a merge in one pass, by time: a track without
// its ends of track and the names that leave, or one joined name.
struct MergeCursor {
    const MidiEvent* events;
    std::size_t count;
    std::size_t skip1;
    std::size_t skip2;
    bool movable;                 // whether the events may be moved out
    std::size_t head = kNoIndex;  // before the first event
    std::int64_t time = 0;

    bool kept(std::size_t i) const { return i != skip1 && i != skip2 && !events[i].isEndOfTrack(); }
    // Moves to the next kept event; false when there is none.
    bool advance()
    {
        for (++head; head < count; ++head) {
            time += events[head].delta;
            if (kept(head))
                return true;
        }
        return false;
    }
};

}  // namespace

void MidiTrackData::mergeFrom(const MidiTrackData& other)
{
    mergeFrom(other, false, false);
}

void MidiTrackData::mergeFrom(const MidiTrackData& other, bool take, bool keepSpare)
{
    if (&other == this) {
        std::vector<MidiEvent> same = events_;
        mergeEvents(same, state_ == kReady, &same, keepSpare);
        return;
    }
    // Taking is asked for only of a track the caller holds as its own.
    auto* movable = take ? &const_cast<MidiTrackData&>(other).events_ : nullptr;
    mergeEvents(other.events_, other.state_ == kReady, movable, keepSpare);
}

void MidiTrackData::mergeEvents(const std::vector<MidiEvent>& other, bool otherReady, std::vector<MidiEvent>* movable,
                                bool keepSpare)
{
    // What the merge takes of each track: nothing of one that is not ready,
    // at most the table's size of one that is.
    std::vector<MidiEvent> mine;
    if (state_ != kReady) {
        reportError(kInternal);
    } else {
        mine = std::move(events_);
        if (mine.size() > static_cast<std::size_t>(kMaxEvents)) {
            mine.resize(static_cast<std::size_t>(kMaxEvents));
            reportError(kTooManyEvents);
        }
    }
    std::size_t otherCount = 0;
    if (!otherReady) {
        reportError(kInternal);
    } else {
        otherCount = std::min(other.size(), static_cast<std::size_t>(kMaxEvents));
        if (other.size() > otherCount)
            reportError(kTooManyEvents);
    }
    clear();
    // The table of the merge before, if kept, so that its pages are not
    // faulted in again.
    events_.swap(spare_);
    events_.clear();

    const std::size_t mineName = firstNameIn(mine.data(), mine.size());
    const std::size_t otherName = firstNameIn(other.data(), otherCount);
    MidiEvent name = metaEvent(metatype::kTrackName,
                               joinNames(mineName == kNoIndex ? std::string() : mine[mineName].text(),
                                         otherName == kNoIndex ? std::string() : other[otherName].text()));
    const std::size_t merged =
        mine.size() - (mineName == kNoIndex ? 0 : 1) + 1 + otherCount - (otherName == kNoIndex ? 0 : 1);
    events_.reserve(std::min(merged + 1, static_cast<std::size_t>(kMaxEvents)));

    // The merge goes into the table as far as it has room; an end of track
    // stays only while it is the last event, its delta then going to the
    // event after it, as closeTrack() leaves them.
    std::size_t taken = 0;
    std::optional<MidiEvent> lastEnd;
    std::int64_t carry = 0;
    auto room = [&] {
        if (taken < static_cast<std::size_t>(kMaxEvents)) {
            ++taken;
            return true;
        }
        if (!fullReported_)
            reportError(kTooManyEvents);
        fullReported_ = true;
        return false;
    };
    auto put = [&](MidiEvent&& e, std::int32_t delta) {
        if (lastEnd) {
            carry += lastEnd->delta;
            lastEnd.reset();
        }
        e.delta = delta;
        if (e.isEndOfTrack()) {
            lastEnd = std::move(e);
            return;
        }
        e.delta = clampTicks(delta + carry);
        carry = 0;
        events_.push_back(std::move(e));
    };

    // Destroyed copies of the two tracks would tell of their long events.
    std::int64_t longEvents = 0;
    MergeSide a{mine.data(), mine.size(), mineName};
    MergeSide b{other.data(), otherCount, otherName};
    a.settle();
    b.settle();
    // The joined name heads the merging track's side.
    bool nameFirst = true;
    std::int32_t nameDelta = 0;
    while (nameFirst || !a.empty() || !b.empty()) {
        const bool aLeft = nameFirst || !a.empty();
        std::int32_t& aDelta = nameFirst ? nameDelta : a.delta;
        const bool takeA = mergingSideFirst(aLeft, aDelta, b);
        if (takeA) {
            if (!b.empty())
                b.delta -= aDelta;
            if (nameFirst) {
                nameFirst = false;
                if (room())
                    put(std::move(name), aDelta);
            } else {
                longEvents += isLongEvent(mine[a.head]) ? 1 : 0;
                if (room())
                    put(std::move(mine[a.head]), aDelta);
                a.pop();
                // The merging side's events before the other side's next one,
                // as put leaves them while no end of track is held (carry is
                // then 0): in one tight run.
                while (!lastEnd && mergingSideFirst(!a.empty(), a.delta, b) &&
                       taken < static_cast<std::size_t>(kMaxEvents) && !mine[a.head].isEndOfTrack()) {
                    MidiEvent& e = mine[a.head];
                    if (!b.empty())
                        b.delta -= a.delta;
                    longEvents += isLongEvent(e) ? 1 : 0;
                    ++taken;
                    e.delta = clampTicks(a.delta);
                    events_.push_back(std::move(e));
                    a.pop();
                }
            }
        } else {
            if (aLeft)
                aDelta -= b.delta;
            longEvents += isLongEvent(other[b.head]) ? 1 : 0;
            if (room())
                put(movable ? std::move((*movable)[b.head]) : MidiEvent(other[b.head]), b.delta);
            b.pop();
        }
    }
    if (lastEnd) {
        lastEnd->delta = clampTicks(lastEnd->delta + carry);
        events_.push_back(std::move(*lastEnd));
    }
    for (std::int64_t k = 0; k < longEvents; ++k)
        reportError(kGeneral);
    appendEndOfTrack(0);
    if (keepSpare) {
        mine.clear();
        spare_.swap(mine);
    }
}

bool MidiTrackData::mergeAllFrom(std::span<const MidiTrackData* const> tracks)
{
    return mergeAll(tracks, false);
}

bool MidiTrackData::mergeAllTaking(std::span<MidiTrackData* const> tracks)
{
    return mergeAll(std::span<const MidiTrackData* const>(tracks.data(), tracks.size()), true);
}

bool MidiTrackData::mergeAll(std::span<const MidiTrackData* const> tracks, bool take)
{
    auto letGo = [&](std::size_t k) {
        if (take && tracks[k] != this)
            const_cast<MidiTrackData*>(tracks[k])->letGoOfTakenEvents();
    };
    if (mergeInOnePass(tracks, take)) {
        for (std::size_t k = 0; k < tracks.size(); ++k)
            letGo(k);
        return true;
    }
    // Merge by merge: as long as no merge can meet the table's size, over
    // pieces of the merged track; then table by table, the two tables
    // swapping their parts, both with room for the whole merge at once so
    // that none is faulted in twice.
    const std::size_t inPieces = mergeInPieces(tracks, take);
    const std::size_t rest = tracks.size() - inPieces;
    for (std::size_t k = rest; k < tracks.size(); ++k)
        letGo(k);
    std::size_t total = events_.size() + rest + 1;
    for (std::size_t k = 0; k < rest; ++k)
        total += tracks[k]->events_.size();
    total = std::min(total, static_cast<std::size_t>(kMaxEvents) + 1);
    if (rest > 1) {
        events_.reserve(total);
        spare_.reserve(total);
    }
    for (std::size_t k = rest; k-- > 0;) {
        mergeFrom(*tracks[k], take, k > 0);
        letGo(k);
    }
    spare_ = {};
    return false;
}

bool MidiTrackData::mergeInOnePass(std::span<const MidiTrackData* const> tracks, bool take)
{
    // Merging the tracks from the last to the first puts every event in the
    // order of time, then of track (the first track first, the merging
    // track's own events last), as long as no delta changes on the way: no
    // merge may reach the table's size, and no removal may hold a delta at
    // the largest. Each merge's joined name sits at time 0 just after the
    // events of that time of the track merged in. Of the ends of track only
    // the very last stays.
    const std::size_t n = tracks.size();
    if (n == 0)
        return true;
    const auto full = static_cast<std::size_t>(kMaxEvents);
    if (state_ != kReady || events_.size() > full)
        return false;
    for (const MidiTrackData* t : tracks) {
        if (t == this || t->state_ != kReady || t->events_.size() > full)
            return false;
    }
    const TrackScan mine = scanTrack(events_);
    if (!mine.fits)
        return false;
    std::vector<TrackScan> scans;
    scans.reserve(n);
    for (const MidiTrackData* t : tracks) {
        scans.push_back(scanTrack(t->events_));
        if (!scans.back().fits)
            return false;
    }

    // The size of every merge: the merging track less its first name and
    // with the joined one, and the track merged in less its first name.
    const std::size_t mineNamed = mine.firstName == kNoIndex ? 0 : 1;
    std::size_t aCount = events_.size() - mineNamed + 1;
    std::size_t aOthers = mine.others - mineNamed + 1;
    for (std::size_t k = n; k-- > 0;) {
        const std::size_t named = scans[k].firstName == kNoIndex ? 0 : 1;
        const std::size_t bCount = tracks[k]->events_.size() - named;
        const std::size_t others = aOthers + scans[k].others - named;
        if (aCount + bCount > full || others >= full)
            return false;
        // Closed, with one end of track, and less its first name again.
        aCount = others + 1;
        aOthers = others;
    }

    // The names, merge by merge. The merged track's first name, which the
    // next merge takes, is the second name of the track merged in when
    // that lies at time 0, and the joined name otherwise.
    struct Last {
        const MidiEvent* event;  // nullptr: one that closing the track put there, or the joined name
        bool end;
        std::int64_t time;
    };
    std::vector<MidiEvent> names(n);
    std::vector<char> nameStays(n, 1);
    std::vector<char> secondNameGoes(n, 0);
    std::int64_t longEvents = 0;
    std::string nameA = mine.firstName == kNoIndex ? std::string() : events_[mine.firstName].text();
    std::int64_t aLongOthers =
        mine.longOthers - (mine.firstName != kNoIndex && isLongEvent(events_[mine.firstName]) ? 1 : 0);
    std::int64_t aLongEnds = mine.longEnds;
    Last aLast{nullptr, false, 0};
    if (mine.last != kNoIndex)
        aLast = Last{&events_[mine.last], events_[mine.last].isEndOfTrack(), mine.lastTime};
    for (std::size_t k = n; k-- > 0;) {
        const TrackScan& s = scans[k];
        const std::vector<MidiEvent>& ev = tracks[k]->events_;
        names[k] = metaEvent(metatype::kTrackName,
                             joinNames(nameA, s.firstName == kNoIndex ? std::string() : ev[s.firstName].text()));
        const std::int64_t bLongOthers =
            s.longOthers - (s.firstName != kNoIndex && isLongEvent(ev[s.firstName]) ? 1 : 0);
        longEvents += aLongOthers + aLongEnds + bLongOthers + s.longEnds;
        // The merge's last event: the merging side's, unless the other
        // side's is later.
        Last o = aLast;
        if (s.last != kNoIndex && s.lastTime > aLast.time)
            o = Last{&ev[s.last], ev[s.last].isEndOfTrack(), s.lastTime};
        aLast = o.end ? o : Last{nullptr, true, o.time};
        aLongEnds = o.end && o.event && isLongEvent(*o.event) ? 1 : 0;
        aLongOthers += bLongOthers;
        if (k == 0)
            break;
        if (s.secondName != kNoIndex && s.secondNameTime == 0) {
            secondNameGoes[k] = 1;
            nameA = ev[s.secondName].text();
            aLongOthers -= isLongEvent(ev[s.secondName]) ? 1 : 0;
        } else {
            nameStays[k] = 0;
            nameA = names[k].text();
        }
    }

    // Every source in the order it wins at equal times: each track with its
    // joined name after it, then the merging track.
    std::vector<MergeCursor> cursors;
    cursors.reserve(2 * n + 1);
    std::size_t total = 1 + mine.others - mineNamed;
    for (std::size_t k = 0; k < n; ++k) {
        const TrackScan& s = scans[k];
        const std::vector<MidiEvent>& ev = tracks[k]->events_;
        const std::size_t second = secondNameGoes[k] ? s.secondName : kNoIndex;
        cursors.push_back(MergeCursor{ev.data(), ev.size(), s.firstName, second, take});
        total += s.others - (s.firstName == kNoIndex ? 0 : 1) - (secondNameGoes[k] ? 1 : 0);
        if (nameStays[k]) {
            cursors.push_back(MergeCursor{&names[k], 1, kNoIndex, kNoIndex, true});
            ++total;
        }
    }
    cursors.push_back(MergeCursor{events_.data(), events_.size(), mine.firstName, kNoIndex, true});

    auto before = [&cursors](std::size_t x, std::size_t y) {
        return cursors[x].time < cursors[y].time || (cursors[x].time == cursors[y].time && x < y);
    };
    auto after = [&before](std::size_t x, std::size_t y) { return before(y, x); };
    std::vector<std::size_t> heap;
    heap.reserve(cursors.size());
    for (std::size_t c = 0; c < cursors.size(); ++c) {
        if (cursors[c].advance())
            heap.push_back(c);
    }
    std::make_heap(heap.begin(), heap.end(), after);

    std::vector<MidiEvent> out;
    out.reserve(total);
    std::int64_t now = 0;
    while (!heap.empty()) {
        std::pop_heap(heap.begin(), heap.end(), after);
        const std::size_t c = heap.back();
        heap.pop_back();
        MergeCursor& cur = cursors[c];
        bool more = true;
        while (more) {
            // This track, the joined names and tracks given to be taken give
            // their events up; the others are copied.
            if (cur.movable)
                out.push_back(std::move(const_cast<MidiEvent&>(cur.events[cur.head])));
            else
                out.push_back(cur.events[cur.head]);
            out.back().delta = static_cast<std::int32_t>(cur.time - now);
            now = cur.time;
            more = cur.advance();
            if (more && !heap.empty() && !before(c, heap.front()))
                break;
        }
        if (more) {
            heap.push_back(c);
            std::push_heap(heap.begin(), heap.end(), after);
        }
    }
    MidiEvent end = aLast.event ? *aLast.event : endOfTrackEvent(0);
    end.delta = static_cast<std::int32_t>(aLast.time - now);
    out.push_back(std::move(end));

    events_ = std::move(out);
    fullReported_ = false;
    for (std::int64_t k = 0; k < longEvents; ++k)
        reportError(kGeneral);
    return true;
}

}  // namespace tavimbo
