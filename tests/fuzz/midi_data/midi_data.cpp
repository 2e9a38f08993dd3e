// The MIDI data classes straight from a file: the Format 0 reader (whose
// header check falls back to reading Format 1 and merging), the Format 1
// reader (falling back to Format 0 and splitting), the split by channel,
// both merges and the thinning to the top note.
//
// Input: byte 0, when it is 0x80 or more, is the running status an earlier
// file left behind (0 otherwise); the rest is the file.
//
// Checks, on every track that comes out: ready, no more events than the
// table holds, no negative delta, channels 0..15 or none, notes 0..127 with
// a length. Splitting and merging keep every event (but End of Track and
// track names) at its absolute time; the thinned track has one note at a
// time; removing a channel leaves none of its events.
//   [one-pass] merging all Format 1 tracks at once (as the loader does)
//            gives the same track, event for event, and the same messages
//            as merging them one by one from the last.

#include "FuzzSupport.h"

#include "midi/MidiF0Data.h"
#include "midi/MidiF1Data.h"
#include "midi/MidiTrackData.h"

#include <algorithm>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

using namespace tavimbo;

namespace {

fuzzsupport::CountingPresenter g_messages;
std::filesystem::path g_path;

// An event as the checks compare it, with its absolute tick.
using Signature = std::tuple<std::int64_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                             std::int32_t, std::int32_t>;

struct Collected {
    std::vector<Signature> events;
    std::int64_t latest = 0;  // the largest absolute tick of any event
    bool full = false;        // some track reached the table's size
};

// Whether the comparisons of times can hold: no table was full and no time
// reached the range where deltas are clamped.
bool comparable(const Collected& a, const Collected& b)
{
    constexpr std::int64_t kLimit = std::numeric_limits<std::int32_t>::max();
    return !a.full && !b.full && a.latest < kLimit && b.latest < kLimit;
}

void collect(const MidiTrackData& t, Collected& out)
{
    std::int64_t now = 0;
    out.full = out.full || t.count() >= MidiTrackData::kMaxEvents;
    for (const MidiEvent& e : t.events()) {
        now += e.delta;
        out.latest = std::max(out.latest, now);
        if (e.isEndOfTrack() || e.isMeta(metatype::kTrackName))
            continue;
        out.events.emplace_back(now, e.kind, e.channel, e.note, e.duration, e.velocity, e.subtype, e.value);
    }
}

Collected collectAll(const MidiF1Data& f1)
{
    Collected c;
    for (std::int32_t i = 0; i < f1.trackCount(); ++i)
        collect(f1.track(i), c);
    std::sort(c.events.begin(), c.events.end());
    return c;
}

Collected collectOne(const MidiTrackData& t)
{
    Collected c;
    collect(t, c);
    std::sort(c.events.begin(), c.events.end());
    return c;
}

void expectSameEvents(const Collected& before, const Collected& after, const char* what)
{
    if (!comparable(before, after))
        return;
    if (before.events == after.events)
        return;
    std::size_t i = 0;
    while (i < before.events.size() && i < after.events.size() && before.events[i] == after.events[i])
        ++i;
    auto show = [](const std::vector<Signature>& v, std::size_t k) {
        if (k >= v.size())
            return std::string("(none)");
        const auto& [t, kind, ch, note, dur, vel, sub, val] = v[k];
        char text[200];
        std::snprintf(text, sizeof text, "tick %lld kind 0x%X channel %d note %d duration %d velocity %d subtype %d value %d",
                      static_cast<long long>(t), kind, ch, note, dur, vel, sub, val);
        return std::string(text);
    };
    FUZZ_CHECK(false, "%s: %zu events before, %zu after; first difference at %zu:\n  before %s\n  after  %s", what,
               before.events.size(), after.events.size(), i, show(before.events, i).c_str(),
               show(after.events, i).c_str());
}

// Event for event, every field: the merge of all tracks at once against
// merge by merge.
void expectIdentical(const MidiTrackData& byMerges, const MidiTrackData& atOnce)
{
    const std::int32_t n = std::min(byMerges.count(), atOnce.count());
    std::int32_t k = 0;
    auto same = [](const MidiEvent& a, const MidiEvent& b) {
        return a.kind == b.kind && a.delta == b.delta && a.note == b.note && a.duration == b.duration &&
               a.velocity == b.velocity && a.subtype == b.subtype && a.value == b.value &&
               a.dataLength == b.dataLength && a.data == b.data && a.channel == b.channel;
    };
    while (k < n && same(byMerges.event(k), atOnce.event(k)))
        ++k;
    if (k == n && byMerges.count() == atOnce.count() && byMerges.state() == atOnce.state())
        return;
    auto show = [](const MidiTrackData& t, std::int32_t i) {
        if (i >= t.count())
            return std::string("(none)");
        const MidiEvent& e = t.event(i);
        char text[200];
        std::snprintf(text, sizeof text, "kind 0x%X delta %d channel %d note %d duration %d subtype %d value %d length %d",
                      e.kind, e.delta, e.channel, e.note, e.duration, e.subtype, e.value, e.dataLength);
        return std::string(text);
    };
    FUZZ_CHECK_NAMED("one-pass", false,
                     "merge by merge gave %d events, the merge of all %d; first difference at %d:\n  by merges %s\n  at once   %s",
                     byMerges.count(), atOnce.count(), k, show(byMerges, k).c_str(), show(atOnce, k).c_str());
}

void checkTrack(const MidiTrackData& t, const char* what, std::int32_t index)
{
    FUZZ_CHECK(t.state() == MidiTrackData::kReady, "%s track %d is in state %d", what, index, t.state());
    FUZZ_CHECK(t.count() <= MidiTrackData::kMaxEvents, "%s track %d holds %d events", what, index, t.count());
    for (std::int32_t k = 0; k < t.count(); ++k) {
        const MidiEvent& e = t.event(k);
        FUZZ_CHECK(e.delta >= 0, "%s track %d event %d has delta %d", what, index, k, e.delta);
        FUZZ_CHECK((e.channel >= 0 && e.channel <= 15) || e.channel == kNoChannel,
                   "%s track %d event %d has channel %d", what, index, k, e.channel);
        FUZZ_CHECK(e.dataLength >= 0, "%s track %d event %d has data length %d", what, index, k, e.dataLength);
        if (e.isNote())
            FUZZ_CHECK(e.note >= 0 && e.note <= 127 && e.duration > 0,
                       "%s track %d event %d is note %d of duration %d", what, index, k, e.note, e.duration);
    }
}

void checkAll(const MidiF1Data& f1, const char* what)
{
    FUZZ_CHECK(f1.trackCount() <= MidiF1Data::kMaxTracks, "%s has %d tracks", what, f1.trackCount());
    for (std::int32_t i = 0; i < f1.trackCount(); ++i)
        checkTrack(f1.track(i), what, i);
}

// After thinning: onsets strictly rising, each note over before the next
// one starts and before the track's last event.
void checkThinned(const MidiTrackData& t)
{
    std::int64_t now = 0;
    std::int64_t lastTick = 0;
    for (const MidiEvent& e : t.events())
        lastTick += e.delta;
    std::int64_t previousOnset = -1;
    std::int64_t previousEnd = 0;
    for (std::int32_t k = 0; k < t.count(); ++k) {
        const MidiEvent& e = t.event(k);
        now += e.delta;
        if (!e.isNote())
            continue;
        FUZZ_CHECK(now > previousOnset, "thinned track: note %d at tick %lld starts with the one before", k,
                   static_cast<long long>(now));
        FUZZ_CHECK(now >= previousEnd, "thinned track: note %d at tick %lld starts before tick %lld, where the one before ends",
                   k, static_cast<long long>(now), static_cast<long long>(previousEnd));
        previousOnset = now;
        previousEnd = now + e.duration;
        FUZZ_CHECK(previousEnd <= lastTick, "thinned track: note %d ends at tick %lld after the last event at %lld", k,
                   static_cast<long long>(previousEnd), static_cast<long long>(lastTick));
    }
}

void checkRemoveChannel(MidiTrackData& t, std::int32_t channel)
{
    std::int32_t of = 0;
    for (const MidiEvent& e : t.events())
        of += e.channel == channel ? 1 : 0;
    const std::int32_t before = t.count();
    const bool any = t.removeChannel(channel);
    FUZZ_CHECK(any == (of > 0), "removeChannel(%d) said %d with %d events of it", channel, any, of);
    FUZZ_CHECK(t.count() == before - of, "removeChannel(%d) left %d of %d events, %d of them its own", channel,
               t.count(), before, of);
    for (const MidiEvent& e : t.events())
        FUZZ_CHECK(e.channel != channel, "removeChannel(%d) left one of its events", channel);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    installMessagePresenter(&g_messages);
    g_path = fuzzsupport::scratchFolder() / "input.mid";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::uint8_t runningStatus = data[0] >= 0x80 ? data[0] : 0;
    fuzzsupport::writeFile(g_path, data + 1, size - 1);

    // Format 0 reading, then the split by channel and the merge back.
    {
        MidiReadState reader;
        reader.lastStatus = runningStatus;
        const MidiF0Data f0(g_path.string(), true, &reader);
        FUZZ_CHECK(f0.state() == MidiF0Data::kReady, "the Format 0 reader ended in state %d", f0.state());
        checkTrack(f0.track(), "Format 0", 0);
        const Collected read = collectOne(f0.track());

        const MidiF1Data split(f0);
        FUZZ_CHECK(split.state() == MidiF1Data::kReady && split.trackCount() == MidiF1Data::kSplitTracks,
                   "the split ended in state %d with %d tracks", split.state(), split.trackCount());
        checkAll(split, "split");
        const Collected parts = collectAll(split);
        expectSameEvents(read, parts, "split by channel");
        for (std::int32_t i = 0; i < split.trackCount(); ++i) {
            for (const MidiEvent& e : split.track(i).events()) {
                if (e.isEndOfTrack())
                    continue;
                const std::int32_t slot = e.channel >= 0 && e.channel <= 15 ? e.channel + 1
                                          : e.kind == midikind::kMeta    ? 0
                                                                         : 1;
                FUZZ_CHECK(slot == i, "split: an event of channel %d, kind 0x%X in track %d", e.channel, e.kind, i);
            }
        }

        MidiF0Data merged(MidiF0Data::kReady);
        merged.mergeAll(split);
        checkTrack(merged.track(), "merged split", 0);
        expectSameEvents(parts, collectOne(merged.track()), "merge of the split");
        FUZZ_CHECK(merged.division() == f0.division(), "the merge changed the division %d to %d", f0.division(),
                   merged.division());

        MidiTrackData& top = merged.track();
        top.thinToTopNote();
        checkTrack(top, "thinned", 0);
        checkThinned(top);
        checkRemoveChannel(top, static_cast<std::int32_t>(size % 16));
    }

    // Format 1 reading, both merges.
    {
        MidiReadState reader;
        reader.lastStatus = runningStatus;
        MidiF1Data f1(g_path.string(), true, &reader);
        checkAll(f1, "Format 1");
        if (f1.state() != MidiF1Data::kReady)
            return 0;
        const Collected tracks = collectAll(f1);

        MidiF0Data all(MidiF0Data::kReady);
        all.mergeAll(f1);
        checkTrack(all.track(), "merged Format 1", 0);
        expectSameEvents(tracks, collectOne(all.track()), "merge of the Format 1 tracks in one pass");

        // Merge by merge: the last track first, each into the result.
        g_messages.keepTexts = true;
        g_messages.texts.clear();
        MidiF0Data pairwise(MidiF0Data::kReady);
        for (std::int32_t i = f1.trackCount() - 1; i >= 0; --i)
            pairwise.track().mergeFrom(f1.track(i));
        const std::vector<std::string> pairwiseTexts = std::move(g_messages.texts);
        g_messages.texts.clear();
        checkTrack(pairwise.track(), "pairwise merge", 0);
        expectSameEvents(tracks, collectOne(pairwise.track()), "merge of the Format 1 tracks pair by pair");

        // As the loader merges: all at once, with the same result and the
        // same messages as merge by merge.
        std::vector<const MidiTrackData*> allTracks;
        for (std::int32_t i = 0; i < f1.trackCount(); ++i)
            allTracks.push_back(&f1.track(i));
        MidiF0Data onePass(MidiF0Data::kReady);
        onePass.track().mergeAllFrom(allTracks);
        const std::vector<std::string> onePassTexts = std::move(g_messages.texts);
        g_messages.keepTexts = false;
        g_messages.texts.clear();
        checkTrack(onePass.track(), "merge of all tracks", 0);
        expectIdentical(pairwise.track(), onePass.track());
        FUZZ_CHECK_NAMED("one-pass", pairwiseTexts == onePassTexts,
                         "merge by merge told %zu messages, the merge of all %zu (first: %s / %s)",
                         pairwiseTexts.size(), onePassTexts.size(),
                         pairwiseTexts.empty() ? "-" : pairwiseTexts.front().c_str(),
                         onePassTexts.empty() ? "-" : onePassTexts.front().c_str());
    }
    return 0;
}
