#include "midi/MidiTrackData.h"

#include <algorithm>
#include <array>
#include <deque>
#include <limits>

namespace tavimbo {

namespace {

std::int32_t clampTicks(std::int64_t t)
{
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(t, 0, std::numeric_limits<std::int32_t>::max()));
}

// Absolute tick of every event.
std::vector<std::int64_t> onsets(const std::vector<MidiEvent>& events)
{
    std::vector<std::int64_t> t(events.size());
    std::int64_t now = 0;
    for (std::size_t i = 0; i < events.size(); ++i) {
        now += events[i].delta;
        t[i] = now;
    }
    return t;
}

MidiEvent metaEvent(std::int32_t type, const std::string& text)
{
    MidiEvent e;
    e.kind = midikind::kMeta;
    e.subtype = type;
    e.data.assign(text.begin(), text.end());
    e.data.push_back(0);
    e.dataLength = static_cast<std::int32_t>(text.size());
    return e;
}

}  // namespace

MidiTrackData::MidiTrackData() : ChunkReader(0) {}

MidiTrackData::~MidiTrackData()
{
    for (const MidiEvent& e : events_) {
        if (e.dataLength >= 256 && e.subtype != metatype::kSequencer)
            reportError(kGeneral);
    }
}

std::string MidiTrackData::errorText(int code)
{
    switch (code) {
    case kInternal:
        return "MidiTrackDataで内部エラーが発生しました。";
    case kUndefinedEvent:
        return "未定義のMIDIイベントです。";
    case kBadTempo:
        return "テンポに誤りがあります。";
    case kTooManyEvents:
        return "データの量が多すぎます。";
    case kNotTrackChunk:
        return "MIDIファイルではないか、マックバイナリがついているファイルです。";
    case kBadProgram:
        return "プログラム・チェンジで不正な番号がありました。0に調整しました。";
    default:
        return "MidiTrackDataでエラーが発生しました。";
    }
}

void MidiTrackData::reportError(int code) const
{
    General::showMessage(errorText(code));
}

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
    if (i + 1 < events_.size())
        events_[i + 1].delta = clampTicks(std::int64_t{events_[i + 1].delta} + events_[i].delta);
    events_.erase(events_.begin() + index);
}

void MidiTrackData::removeMarked(const std::vector<bool>& dead)
{
    std::size_t out = 0;
    std::int64_t carry = 0;
    for (std::size_t i = 0; i < events_.size(); ++i) {
        if (dead[i]) {
            carry += events_[i].delta;
            continue;
        }
        events_[i].delta = clampTicks(events_[i].delta + carry);
        carry = 0;
        if (out != i)
            events_[out] = std::move(events_[i]);
        ++out;
    }
    // The time of deleted events at the very end goes with them.
    events_.resize(out);
}

void MidiTrackData::purgeDeleted()
{
    std::vector<bool> dead(events_.size());
    for (std::size_t i = 0; i < events_.size(); ++i)
        dead[i] = events_[i].kind == midikind::kNone;
    removeMarked(dead);
}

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
    for (std::size_t i = 0; i < events_.size() && (all || !any); ++i) {
        if (events_[i].isMeta(type))
            dead[i] = any = true;
    }
    removeMarked(dead);
    return any;
}

void MidiTrackData::insertMetaText(std::int32_t type, const std::string& text)
{
    if (text.size() >= 128)
        reportError(kGeneral);
    insertAt(0, metaEvent(type, text));
}

bool MidiTrackData::removeChannel(std::int32_t channel)
{
    std::vector<bool> dead(events_.size());
    bool any = false;
    for (std::size_t i = 0; i < events_.size(); ++i) {
        if (events_[i].channel == channel)
            dead[i] = any = true;
    }
    removeMarked(dead);
    return any;
}

void MidiTrackData::closeTrack()
{
    std::vector<bool> dead(events_.size());
    for (std::size_t i = 0; i + 1 < events_.size(); ++i)
        dead[i] = events_[i].isEndOfTrack();
    removeMarked(dead);
    appendEndOfTrack(0);
}

void MidiTrackData::appendEndOfTrack(std::int32_t delta)
{
    if (!events_.empty() && events_.back().isEndOfTrack())
        return;
    MidiEvent e;
    e.kind = midikind::kMeta;
    e.subtype = metatype::kEndOfTrack;
    e.delta = delta;
    e.data = {0xFF, 0x2F, 0x00};
    e.dataLength = 3;
    append(std::move(e));
}

std::int32_t MidiTrackData::masterVolume() const
{
    std::int32_t value = -1;
    bool found = false;
    for (const MidiEvent& e : events_) {
        if (e.kind == midikind::kSysEx && e.subtype == 1) {
            if (found)
                warnOnce(kMultipleMasterVolume);
            found = true;
            value = e.value;
        }
    }
    return value;
}

void MidiTrackData::insertMasterVolume(std::int32_t value)
{
    if (value < 0 || value > 127) {
        reportError(kInternal);
        return;
    }
    MidiEvent e;
    e.kind = midikind::kSysEx;
    e.subtype = 1;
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
    for (MidiEvent& e : events_) {
        if (e.kind == midikind::kNoteOn && e.velocity == 0)
            e.kind = midikind::kNoteOff;
    }
    // Each note off closes the earliest open note of its channel and number,
    // so overlapping notes of one pitch pair first on with first off.
    const std::vector<std::int64_t> t = onsets(events_);
    std::vector<bool> dead(events_.size());
    std::array<std::deque<std::size_t>, 16 * 128> open;
    auto key = [](const MidiEvent& e) { return static_cast<std::size_t>((e.channel & 15) * 128 + (e.note & 127)); };
    for (std::size_t i = 0; i < events_.size(); ++i) {
        MidiEvent& e = events_[i];
        if (e.kind == midikind::kNoteOn) {
            e.kind = midikind::kNote;
            open[key(e)].push_back(i);
        } else if (e.kind == midikind::kNoteOff) {
            std::deque<std::size_t>& q = open[key(e)];
            if (!q.empty()) {
                events_[q.front()].duration = clampTicks(t[i] - t[q.front()]);
                q.pop_front();
            }
            dead[i] = true;
        }
    }
    for (std::size_t i = 0; i < events_.size(); ++i) {
        const MidiEvent& e = events_[i];
        if (e.kind == midikind::kNone || (e.isNote() && e.duration == 0))
            dead[i] = true;
    }
    removeMarked(dead);
    state_ = kReady;
}

void MidiTrackData::mergeFrom(const MidiTrackData& other)
{
    {
        MidiTrackData a;
        MidiTrackData b;
        a.copyFrom(*this);
        b.copyFrom(other);

        const std::string nameA = a.metaText(metatype::kTrackName).value_or("");
        const std::string nameB = b.metaText(metatype::kTrackName).value_or("");
        std::string joined = nameA.empty() ? nameB : nameA + " / " + nameB;
        a.removeMeta(metatype::kTrackName, false);
        b.removeMeta(metatype::kTrackName, false);
        if (joined.size() >= 128)
            joined = "long name";
        a.insertMetaText(metatype::kTrackName, joined);

        clear();
        std::vector<MidiEvent>& ea = a.events_;
        std::vector<MidiEvent>& eb = b.events_;
        std::size_t i = 0;
        std::size_t j = 0;
        while (i < ea.size() || j < eb.size()) {
            if (i == ea.size()) {
                append(eb[j++]);
            } else if (j == eb.size()) {
                append(ea[i++]);
            } else if (ea[i].delta < eb[j].delta) {
                eb[j].delta -= ea[i].delta;
                append(ea[i++]);
            } else {
                // At equal times the other track's event comes first.
                ea[i].delta -= eb[j].delta;
                append(eb[j++]);
            }
        }
    }
    closeTrack();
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
    std::int64_t next = n == 0 ? 0 : t[n - 1];
    for (std::size_t k = n; k-- > 0;) {
        nextOnset[k] = next;
        if (events_[k].isNote())
            next = t[k];
    }
    std::vector<bool> dead(n);
    for (std::size_t k = 0; k < n; ++k) {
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
