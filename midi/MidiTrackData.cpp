/*
 * Edits the event list of one track, where each event stores only its delta, the ticks since the
 * event before it. Removing an event therefore has to hand its delta to the next survivor, which
 * removeWhere does for the bulk removals here and removeAt for a single one. A track in state
 * kRead must pass through pairNotes, which turns note on/off pairs into notes with durations and
 * makes the track kReady; copyFrom and thinToTopNote accept nothing but kReady. Long events stay
 * counted in takenLongEvents_ even after the table is emptied, so that the destructor can still
 * report them.
 */
#include "midi/MidiTrackData.h"

#include "midi/ErrorTable.h"
#include "midi/TrackMergeParts.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace tavimbo {

namespace {

using namespace trackmerge;

// Absolute tick of every event.
std::vector<std::int64_t> onsets(const std::vector<MidiEvent>& events)
{
    // The running sum is 64 bits wide because many 32-bit deltas can add up to more than 32 bits
    // hold. Deltas 0, 480, 240 give 0, 480, 720.
    std::vector<std::int64_t> t(events.size());
    std::int64_t now = 0;
    for (std::size_t i = 0; i < events.size(); ++i) {
        now += events[i].delta;
        t[i] = now;
    }
    return t;
}

}  // namespace

MidiTrackData::MidiTrackData() : ChunkReader(0) {}

MidiTrackData::~MidiTrackData()
{
    std::int64_t longEvents = takenLongEvents_;
    for (const MidiEvent& e : events_)
        longEvents += isLongEvent(e) ? 1 : 0;
    for (std::int64_t k = 0; k < longEvents; ++k)
        reportError(kGeneral);
}

// The count must come before the table is emptied, since the destructor adds takenLongEvents_ to
// whatever events_ still holds.
void MidiTrackData::letGoOfTakenEvents()
{
    for (const MidiEvent& e : events_)
        takenLongEvents_ += isLongEvent(e) ? 1 : 0;
    events_ = {};
}

namespace {
constexpr ErrorRow kErrorRows[] = {
    {MidiTrackData::kInternal, "MidiTrackDataで内部エラーが発生しました。"},
    {MidiTrackData::kUndefinedEvent, "未定義のMIDIイベントです。"},
    {MidiTrackData::kBadTempo, "テンポに誤りがあります。"},
    {MidiTrackData::kTooManyEvents, "データの量が多すぎます。"},
    {MidiTrackData::kNotTrackChunk, "MIDIファイルではないか、マックバイナリがついているファイルです。"},
    {MidiTrackData::kBadProgram, "プログラム・チェンジで不正な番号がありました。0に調整しました。"},
};
static_assert(ErrorTable::hasDistinctCodes(kErrorRows));
constexpr ErrorTable kErrors(kErrorRows, "MidiTrackDataでエラーが発生しました。");
}  // namespace

std::string MidiTrackData::errorText(int code)
{
    return kErrors.text(code);
}

void MidiTrackData::reportError(int code) const
{
    kErrors.report(code);
}

// Whatever this track held is gone even when the source is refused: it then ends up empty but
// ready. Going through append keeps the copy within kMaxEvents.
void MidiTrackData::copyFrom(const MidiTrackData& other)
{
    clear();
    state_ = kReady;
    if (other.state_ != kReady) {
        reportError(kInternal);
        return;
    }
    for (const MidiEvent& e : other.events_)
        append(e);
}

bool MidiTrackData::append(MidiEvent event)
{
    if (count() >= kMaxEvents) {
        // The table never grows beyond its size; the event is dropped and
        // the user told once per track.
        if (!fullReported_)
            reportError(kTooManyEvents);
        fullReported_ = true;
        return false;
    }
    events_.push_back(std::move(event));
    return true;
}

// An index outside the table is held to 0..count(), so count() or more puts the event last. No
// other delta is adjusted, so a non-zero delta on the new event moves everything after it later by
// that much.
void MidiTrackData::insertAt(std::int32_t index, MidiEvent event)
{
    index = std::clamp(index, 0, count());
    events_.insert(events_.begin() + index, std::move(event));
}

void MidiTrackData::removeAt(std::int32_t index)
{
    if (index < 0 || index >= count())
        return;
    const auto i = static_cast<std::size_t>(index);
    // The sum is taken in 64 bits and then clamped, so two large deltas cannot overflow. Removing
    // an event of delta 100 before one of delta 50 leaves 150, and later events keep their time.
    // Without a following event the time is dropped.
    if (i + 1 < events_.size())
        events_[i + 1].delta = clampTicks(std::int64_t{events_[i + 1].delta} + events_[i].delta);
    events_.erase(events_.begin() + index);
}

// The counter i stays in step with the events because removeWhere asks once per event, in order;
// dead needs an entry for every event.
void MidiTrackData::removeMarked(const std::vector<bool>& dead)
{
    std::size_t i = 0;
    removeWhere([&dead, &i](const MidiEvent&) { return dead[i++]; });
}

void MidiTrackData::purgeDeleted()
{
    removeWhere([](const MidiEvent& e) { return e.kind == midikind::kNone; });
}

// Resetting fullReported_ lets a refilled track report once more that it is full. The state is
// left as it is.
void MidiTrackData::clear()
{
    events_.clear();
    fullReported_ = false;
}

std::int32_t MidiTrackData::firstChannel() const
{
    for (const MidiEvent& e : events_) {
        if (e.channel != kNoChannel && e.kind != midikind::kSysEx && e.kind != midikind::kSysExEscape)
            return e.channel;
    }
    return kNoChannel;
}

std::optional<std::string> MidiTrackData::metaText(std::int32_t type) const
{
    for (const MidiEvent& e : events_) {
        if (e.isMeta(type))
            return e.text();
    }
    return std::nullopt;
}

bool MidiTrackData::removeMeta(std::int32_t type, bool all)
{
    std::vector<bool> dead(events_.size());
    bool any = false;
    // With all unset, the loop ends after the first match, so later events of that type stay.
    for (std::size_t i = 0; i < events_.size() && (all || !any); ++i) {
        if (events_[i].isMeta(type))
            dead[i] = any = true;
    }
    removeMarked(dead);
    return any;
}

// A long text is reported but still inserted, at the head of the track.
void MidiTrackData::insertMetaText(std::int32_t type, const std::string& text)
{
    if (text.size() >= 128)
        reportError(kGeneral);
    insertAt(0, metaEvent(type, text));
}

bool MidiTrackData::removeChannel(std::int32_t channel)
{
    const std::size_t before = events_.size();
    removeWhere([channel](const MidiEvent& e) { return e.channel == channel; });
    return events_.size() != before;
}

void MidiTrackData::removeOtherChannels(std::int32_t keep)
{
    // With no negative delta, removing them channel by channel holds each
    // carried time at the largest delta just as removing them all at once
    // does; a negative one is raised to 0 by the first removal, so then
    // they go one by one.
    const bool anyNegative = std::any_of(events_.begin(), events_.end(), [](const MidiEvent& e) { return e.delta < 0; });
    // Example with keep 2: a channel 1 event of delta -10 is followed by a kept one of delta 30.
    // Removing channel 0 first raises -10 to 0, so the kept event ends at 30; a single pass would
    // carry -10 and give 20.
    if (anyNegative) {
        for (std::int32_t c = 0; c < 16; ++c) {
            if (c != keep)
                removeChannel(c);
        }
        return;
    }
    // Events whose channel lies outside 0..15 stay.
    removeWhere([keep](const MidiEvent& e) { return e.channel >= 0 && e.channel < 16 && e.channel != keep; });
}

void MidiTrackData::closeTrack()
{
    if (!events_.empty()) {
        const MidiEvent* const lastEvent = &events_.back();
        // Comparing addresses works because removeWhere tests each event in its own slot and
        // shifts survivors only towards the front, so the last slot is untouched until its turn.
        // An end of track already in last place is kept with its delta, and appendEndOfTrack then
        // adds nothing.
        removeWhere([lastEvent](const MidiEvent& e) { return &e != lastEvent && e.isEndOfTrack(); });
    }
    appendEndOfTrack(0);
}

void MidiTrackData::appendEndOfTrack(std::int32_t delta)
{
    if (!events_.empty() && events_.back().isEndOfTrack())
        return;
    append(endOfTrackEvent(delta));
}

std::int32_t MidiTrackData::masterVolume(MidiReadState& reader) const
{
    std::int32_t value = -1;
    bool found = false;
    // The scan runs to the end, as the last message decides the value.
    for (const MidiEvent& e : events_) {
        if (e.kind == midikind::kSysEx && e.subtype == 1) {
            if (found)
                warnOnce(reader, kMultipleMasterVolume);
            found = true;
            value = e.value;
        }
    }
    return value;
}

void MidiTrackData::insertMasterVolume(std::int32_t value)
{
    // The limit makes the narrowing to one byte below lossless.
    if (value < 0 || value > 127) {
        reportError(kInternal);
        return;
    }
    MidiEvent e;
    e.kind = midikind::kSysEx;
    e.subtype = 1;
    // The volume is stored twice, in value, which masterVolume reads, and in the message bytes;
    // both must agree.
    e.value = value;
    e.data = {0xF0, 0x07, 0x7F, 0x7F, 0x04, 0x01, 0x00, static_cast<std::uint8_t>(value), 0xF7};
    e.dataLength = 9;
    insertAt(0, std::move(e));
}

void MidiTrackData::pairNotes()
{
    if (state_ != kRead) {
        reportError(kInternal);
        return;
    }
    // Each note off closes the earliest open note of its channel and number,
    // so overlapping notes of one pitch pair first on with first off. The
    // open notes of each channel and number form a queue, linked through
    // the events' indices.
    constexpr std::int32_t kEnd = -1;
    // One queue per channel and note: channel 1, note 60 has key 1 * 128 + 60 = 188. The masks in
    // key keep every index below 2048.
    constexpr std::size_t kKeys = 16 * 128;
    std::vector<std::int32_t> first(kKeys, kEnd);
    std::vector<std::int32_t> last(kKeys, kEnd);
    std::vector<std::int32_t> next;
    std::vector<std::int64_t> onset;
    auto key = [](const MidiEvent& e) { return static_cast<std::size_t>((e.channel & 15) * 128 + (e.note & 127)); };
    std::int64_t now = 0;
    for (std::size_t i = 0; i < events_.size(); ++i) {
        MidiEvent& e = events_[i];
        now += e.delta;
        // A note on with velocity 0 means note off in MIDI, so it is converted before the kinds
        // are told apart.
        if (e.kind == midikind::kNoteOn && e.velocity == 0)
            e.kind = midikind::kNoteOff;
        if (e.kind == midikind::kNoteOn) {
            // The per-event arrays are sized at the first note on, so a track without one never
            // allocates them.
            if (next.empty()) {
                next.resize(events_.size());
                onset.resize(events_.size());
            }
            e.kind = midikind::kNote;
            const std::size_t k = key(e);
            const auto index = static_cast<std::int32_t>(i);
            next[i] = kEnd;
            onset[i] = now;
            // first[k] and last[k] are both kEnd when the queue is empty; otherwise the new note
            // is linked behind the last one.
            if (last[k] == kEnd)
                first[k] = index;
            else
                next[static_cast<std::size_t>(last[k])] = index;
            last[k] = index;
        } else if (e.kind == midikind::kNoteOff) {
            const std::size_t k = key(e);
            if (first[k] != kEnd) {
                const auto on = static_cast<std::size_t>(first[k]);
                // Notes of one key starting at 0 and 10 with note offs at 30 and 50 get durations
                // 30 and 40. A note off that finds its queue empty changes nothing.
                events_[on].duration = clampTicks(now - onset[on]);
                first[k] = next[on];
                if (first[k] == kEnd)
                    last[k] = kEnd;
            }
        }
    }
    // Every note off goes, and so does every event of no kind and every
    // note that no note off closed.
    auto dead = [](const MidiEvent& e) {
        // A note closed on the very tick it started also has duration 0 and goes too.
        return e.kind == midikind::kNoteOff || e.kind == midikind::kNone || (e.isNote() && e.duration == 0);
    };
    // Removal waits until pairing is finished, because the queues hold indices into events_ that
    // shifting would invalidate.
    removeWhere(dead);
    state_ = kReady;
}

void MidiTrackData::thinToTopNote()
{
    if (state_ != kReady) {
        reportError(kGeneral);
        return;
    }
    // Chords: a group starts at every event with a delta; only the highest
    // notes of a group stay.
    for (std::size_t start = 0; start < events_.size();) {
        // The first event opens a group whatever its delta; after that only events of delta 0
        // join.
        std::size_t end = start + 1;
        while (end < events_.size() && events_[end].delta == 0)
            ++end;
        int notes = 0;
        std::int32_t top = std::numeric_limits<std::int32_t>::min();
        for (std::size_t k = start; k < end; ++k) {
            if (events_[k].isNote()) {
                ++notes;
                top = std::max(top, events_[k].note);
            }
        }
        if (notes > 1) {
            for (std::size_t k = start; k < end; ++k) {
                // Losers are only marked here, which keeps the indices steady; purgeDeleted then
                // passes their deltas on. If note 60 with delta 480 loses to note 64 with delta 0,
                // note 64 ends up with delta 480. Several notes at the top pitch all stay for now.
                if (events_[k].isNote() && events_[k].note < top)
                    events_[k].kind = midikind::kNone;
            }
        }
        start = end;
    }
    purgeDeleted();

    // Cut at the next onset: a note still sounding when the next one starts
    // is shortened; one that starts together with the next is removed.
    const std::vector<std::int64_t> t = onsets(events_);
    const std::size_t n = events_.size();
    std::vector<std::int64_t> nextOnset(n);
    // After the last note there is no further onset, so the time of the track's last event is the
    // bound.
    std::int64_t next = n == 0 ? 0 : t[n - 1];
    for (std::size_t k = n; k-- > 0;) {
        // Stored before next is updated, so that a note sees the onset after it and not its own.
        nextOnset[k] = next;
        if (events_[k].isNote())
            next = t[k];
    }
    std::vector<bool> dead(n);
    for (std::size_t k = 0; k < n; ++k) {
        // A note at 0 lasting 100 with the next at 60 has a gap of 60 and is cut to 60. Of two
        // equal top notes on one tick, the earlier has gap 0 and is removed.
        const std::int64_t gap = nextOnset[k] - t[k];
        if (events_[k].duration > gap) {
            if (gap == 0)
                dead[k] = true;
            else
                events_[k].duration = static_cast<std::int32_t>(gap);
        }
    }
    removeMarked(dead);
}

}  // namespace tavimbo
