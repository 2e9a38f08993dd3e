// Merging tracks one by one, from the last to the first, without moving the
// merged events at every merge: the merged track is held as pieces, runs
// of events that lie one after the other where they were read, so that a
// merge walks the other track's events and only the pieces of the merged
// track, taking a whole piece at once where the other track has nothing
// before its end. The events move into the table once, at the end.
#include "midi/MidiTrackData.h"

#include "midi/TrackMergeParts.h"

#include <deque>
#include <optional>

namespace tavimbo {

namespace {

using namespace trackmerge;

bool isEnd(const MidiEvent& e)
{
    return e.isEndOfTrack();
}

// A run of events that follow each other in storage. The first has the
// delta firstDelta here; each other one keeps the delta it holds.
struct Piece {
    MidiEvent* first;
    std::size_t count;
    std::int32_t firstDelta;
    bool movable;            // whether the events may be moved out, or only copied
    std::int64_t restSum;    // the deltas of all but the first
    std::int64_t longs;      // long events, names and ends of track among them
    std::int64_t names;
    std::int64_t ends;
    bool negative;           // some delta but the first is negative
};

// The merged track as pieces.
class PieceTrack {
public:
    std::size_t count() const { return count_; }
    bool empty() const { return count_ == 0; }
    const std::vector<Piece>& pieces() const { return pieces_; }
    const MidiEvent& last() const { return pieces_.back().first[pieces_.back().count - 1]; }

    // Puts one event with the given delta after the last one.
    void put(MidiEvent* e, bool movable, std::int32_t delta)
    {
        if (!pieces_.empty()) {
            Piece& p = pieces_.back();
            if (p.movable == movable && p.first + p.count == e && delta == e->delta) {
                ++p.count;
                p.restSum += delta;
                p.longs += isLongEvent(*e) ? 1 : 0;
                p.names += isTrackName(*e) ? 1 : 0;
                p.ends += isEnd(*e) ? 1 : 0;
                p.negative = p.negative || delta < 0;
                ++count_;
                return;
            }
        }
        pieces_.push_back(Piece{e, 1, delta, movable, 0, isLongEvent(*e) ? 1 : 0, isTrackName(*e) ? 1 : 0,
                                isEnd(*e) ? 1 : 0, false});
        ++count_;
    }
    // Puts the n events from e on, the first with the given delta and the
    // others with theirs (restSum, longs of all n, no names, no ends).
    void putRun(MidiEvent* e, bool movable, std::size_t n, std::int32_t delta, std::int64_t restSum,
                std::int64_t longs)
    {
        if (!pieces_.empty()) {
            Piece& p = pieces_.back();
            if (p.movable == movable && p.first + p.count == e && delta == e->delta) {
                p.count += n;
                p.restSum += delta + restSum;
                p.longs += longs;
                count_ += n;
                return;
            }
        }
        pieces_.push_back(Piece{e, n, delta, movable, restSum, longs, 0, 0, false});
        count_ += n;
    }
    // The first track name, or nullptr.
    const MidiEvent* firstName() const
    {
        for (const Piece& p : pieces_) {
            if (p.names == 0)
                continue;
            for (std::size_t i = 0; i < p.count; ++i) {
                if (isTrackName(p.first[i]))
                    return &p.first[i];
            }
        }
        return nullptr;
    }
    // Moves (or copies) the events into a table, with their deltas here.
    void moveInto(std::vector<MidiEvent>& out) const
    {
        out.clear();
        out.reserve(count_);
        for (const Piece& p : pieces_) {
            for (std::size_t i = 0; i < p.count; ++i) {
                MidiEvent& e = p.first[i];
                const std::int32_t delta = i == 0 ? p.firstDelta : e.delta;
                if (p.movable)
                    out.push_back(std::move(e));
                else
                    out.push_back(e);
                out.back().delta = delta;
            }
        }
    }
    void swap(PieceTrack& other)
    {
        pieces_.swap(other.pieces_);
        std::swap(count_, other.count_);
    }
    void clear()
    {
        pieces_.clear();
        count_ = 0;
    }

private:
    std::vector<Piece> pieces_;
    std::size_t count_ = 0;
};

// The merging side of a merge: the merged track without its first name
// (whose delta goes to the event after it), every delta held to
// 0..largest; delta is the head's, less what the other side took before it.
class PieceSide {
public:
    PieceSide(const PieceTrack& track, const MidiEvent* skip) : pieces_(track.pieces()), skip_(skip)
    {
        enter();
        settle();
    }

    bool empty() const { return piece_ >= pieces_.size(); }
    MidiEvent* event() const { return pieces_[piece_].first + offset_; }
    bool movable() const { return pieces_[piece_].movable; }
    std::int32_t delta = 0;

    void pop()
    {
        step();
        settle();
    }
    // Whether the rest of the head's piece can go at once before an event
    // of the other side `before` ticks on (nothing there, when absent):
    // no name, no end of track, no negative delta, all of it earlier.
    bool restGoesAtOnce(std::optional<std::int64_t> before) const
    {
        const Piece& p = pieces_[piece_];
        return restNames_ == 0 && restEnds_ == 0 && !p.negative && (!before || delta + restSum_ < *before);
    }
    std::size_t restCount() const { return pieces_[piece_].count - offset_; }
    std::int64_t restSum() const { return restSum_; }
    std::int64_t restLongs() const { return restLongs_; }
    void skipRest()
    {
        ++piece_;
        offset_ = 0;
        enter();
        settle();
    }

private:
    std::int32_t storedDelta() const { return offset_ == 0 ? pieces_[piece_].firstDelta : event()->delta; }
    void enter()
    {
        if (empty())
            return;
        const Piece& p = pieces_[piece_];
        restSum_ = p.restSum;
        restLongs_ = p.longs;
        restNames_ = p.names;
        restEnds_ = p.ends;
    }
    void step()
    {
        const MidiEvent& e = *event();
        restLongs_ -= isLongEvent(e) ? 1 : 0;
        restNames_ -= isTrackName(e) ? 1 : 0;
        restEnds_ -= isEnd(e) ? 1 : 0;
        if (++offset_ >= pieces_[piece_].count) {
            ++piece_;
            offset_ = 0;
            enter();
        } else {
            restSum_ -= event()->delta;
        }
    }
    void settle()
    {
        if (empty())
            return;
        std::int64_t d = storedDelta();
        if (event() == skip_) {
            const std::int64_t skipped = d;
            step();
            if (empty())
                return;
            d = storedDelta() + skipped;
        }
        delta = clampTicks(d);
    }

    const std::vector<Piece>& pieces_;
    const MidiEvent* skip_;
    std::size_t piece_ = 0;
    std::size_t offset_ = 0;
    std::int64_t restSum_ = 0;
    std::int64_t restLongs_ = 0;
    std::int64_t restNames_ = 0;
    std::int64_t restEnds_ = 0;
};

// The other side: a track's events without its first name, as above.
using TrackSide = SideWithout<MidiEvent>;

}  // namespace

std::size_t MidiTrackData::mergeInPieces(std::span<const MidiTrackData* const> tracks, bool take)
{
    const auto full = static_cast<std::size_t>(kMaxEvents);
    if (state_ != kReady || events_.size() > full)
        return 0;
    std::vector<MidiEvent> own = std::move(events_);
    events_.clear();
    std::deque<MidiEvent> made;  // the joined names and closing ends of track
    PieceTrack merged;
    for (MidiEvent& e : own)
        merged.put(&e, true, e.delta);
    PieceTrack next;

    std::size_t done = 0;
    for (std::size_t k = tracks.size(); k-- > 0;) {
        const MidiTrackData& other = *tracks[k];
        // Only merges that neither state, size nor room could change.
        if (&other == this || other.state_ != kReady || other.events_.size() > full ||
            merged.count() + other.events_.size() + 2 > full)
            break;
        // Taking is asked for only of tracks the caller holds as its own.
        auto& otherEvents = const_cast<std::vector<MidiEvent>&>(other.events_);

        const MidiEvent* mineName = merged.firstName();
        const std::size_t otherName = firstNameIn(otherEvents.data(), otherEvents.size());
        made.push_back(metaEvent(metatype::kTrackName,
                                 joinNames(mineName ? mineName->text() : std::string(),
                                           otherName == kNoIndex ? std::string() : otherEvents[otherName].text())));
        MidiEvent* name = &made.back();

        next.clear();
        struct Held {
            MidiEvent* event;
            bool movable;
            std::int32_t delta;
        };
        std::optional<Held> lastEnd;
        std::int64_t carry = 0;
        auto put = [&](MidiEvent* e, bool movable, std::int32_t delta) {
            if (lastEnd) {
                carry += lastEnd->delta;
                lastEnd.reset();
            }
            if (e->isEndOfTrack()) {
                lastEnd = Held{e, movable, delta};
                return;
            }
            next.put(e, movable, clampTicks(delta + carry));
            carry = 0;
        };

        std::int64_t longEvents = 0;
        PieceSide a(merged, mineName);
        TrackSide b{otherEvents.data(), otherEvents.size(), otherName};
        b.settle();
        bool nameFirst = true;
        std::int32_t nameDelta = 0;
        while (nameFirst || !a.empty() || !b.empty()) {
            const bool aLeft = nameFirst || !a.empty();
            std::int32_t& aDelta = nameFirst ? nameDelta : a.delta;
            const bool takeA = mergingSideFirst(aLeft, aDelta, b);
            if (!takeA) {
                if (aLeft)
                    aDelta -= b.delta;
                longEvents += isLongEvent(otherEvents[b.head]) ? 1 : 0;
                put(&otherEvents[b.head], take, b.delta);
                b.pop();
                continue;
            }
            if (!b.empty())
                b.delta -= aDelta;
            if (nameFirst) {
                nameFirst = false;
                put(name, true, aDelta);
                continue;
            }
            longEvents += isLongEvent(*a.event()) ? 1 : 0;
            put(a.event(), a.movable(), aDelta);
            a.pop();
            // What follows of the merging side before the other side's next
            // event, as put leaves it while no end of track is held (carry
            // is then 0): whole pieces at once where they can go so.
            while (!lastEnd && mergingSideFirst(!a.empty(), a.delta, b)) {
                const std::optional<std::int64_t> before =
                    b.empty() ? std::nullopt : std::optional<std::int64_t>(b.delta);
                if (a.restGoesAtOnce(before)) {
                    next.putRun(a.event(), a.movable(), a.restCount(), a.delta, a.restSum(), a.restLongs());
                    longEvents += a.restLongs();
                    if (!b.empty())
                        b.delta = static_cast<std::int32_t>(b.delta - (a.delta + a.restSum()));
                    a.skipRest();
                    continue;
                }
                if (a.event()->isEndOfTrack())
                    break;
                if (!b.empty())
                    b.delta -= a.delta;
                longEvents += isLongEvent(*a.event()) ? 1 : 0;
                next.put(a.event(), a.movable(), a.delta);
                a.pop();
            }
        }
        if (lastEnd)
            next.put(lastEnd->event, lastEnd->movable, clampTicks(lastEnd->delta + carry));
        for (std::int64_t n = 0; n < longEvents; ++n)
            reportError(kGeneral);
        if (next.empty() || !next.last().isEndOfTrack()) {
            made.push_back(endOfTrackEvent(0));
            next.put(&made.back(), true, 0);
        }
        merged.swap(next);
        ++done;
    }
    merged.moveInto(events_);
    fullReported_ = false;
    return done;
}

}  // namespace tavimbo
