// Merging a piece into one track: the merge of all tracks at once (and the
// merge of two) against the merge of two tracks as it was first written,
// applied track by track from the last to the first, on many random files
// and tracks. Event for event, every field, and every message alike.
#include "midi/MidiFileLoader.h"

#include "RecordingPrompts.h"
#include "SmfBytes.h"
#include "TrackSummary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace tavimbo {
namespace {

using namespace tavimbo::test;

constexpr std::int32_t kLargest = std::numeric_limits<std::int32_t>::max();

// The merge of two tracks as it was first written: copies of both, the
// first names joined, the copies merged by their deltas, the track closed.
void pairwiseMerge(MidiTrackData& self, const MidiTrackData& other)
{
    {
        MidiTrackData a;
        MidiTrackData b;
        a.copyFrom(self);
        b.copyFrom(other);

        const std::string nameA = a.metaText(metatype::kTrackName).value_or("");
        const std::string nameB = b.metaText(metatype::kTrackName).value_or("");
        std::string joined = nameA.empty() ? nameB : nameA + " / " + nameB;
        a.removeMeta(metatype::kTrackName, false);
        b.removeMeta(metatype::kTrackName, false);
        if (joined.size() >= 128)
            joined = "long name";
        a.insertMetaText(metatype::kTrackName, joined);

        self.clear();
        const std::int32_t na = a.count();
        const std::int32_t nb = b.count();
        std::int32_t i = 0;
        std::int32_t j = 0;
        while (i < na || j < nb) {
            if (i == na) {
                self.append(b.event(j++));
            } else if (j == nb) {
                self.append(a.event(i++));
            } else if (a.event(i).delta < b.event(j).delta) {
                b.event(j).delta -= a.event(i).delta;
                self.append(a.event(i++));
            } else {
                a.event(i).delta -= b.event(j).delta;
                self.append(b.event(j++));
            }
        }
    }
    self.closeTrack();
}

// The conversion to one track as it was first written.
void pairwiseMergeAll(MidiTrackData& self, const std::vector<const MidiTrackData*>& tracks)
{
    for (std::size_t k = tracks.size(); k-- > 0;)
        pairwiseMerge(self, *tracks[k]);
}

std::string describe(const MidiEvent& e)
{
    std::ostringstream out;
    out << "kind " << e.kind << " delta " << e.delta << " note " << e.note << " duration " << e.duration << " velocity "
        << e.velocity << " subtype " << e.subtype << " value " << e.value << " length " << e.dataLength << " channel "
        << e.channel << " data[" << e.data.size() << "]";
    for (std::size_t i = 0; i < e.data.size() && i < 12; ++i)
        out << ' ' << static_cast<int>(e.data[i]);
    return out.str();
}

bool sameEvent(const MidiEvent& a, const MidiEvent& b)
{
    return a.kind == b.kind && a.delta == b.delta && a.note == b.note && a.duration == b.duration &&
           a.velocity == b.velocity && a.subtype == b.subtype && a.value == b.value && a.dataLength == b.dataLength &&
           a.channel == b.channel && a.data == b.data;
}

::testing::AssertionResult sameTrack(const MidiTrackData& expected, const MidiTrackData& actual)
{
    if (expected.state() != actual.state())
        return ::testing::AssertionFailure() << "state " << expected.state() << " != " << actual.state();
    const std::int32_t n = std::min(expected.count(), actual.count());
    for (std::int32_t i = 0; i < n; ++i) {
        if (!sameEvent(expected.event(i), actual.event(i)))
            return ::testing::AssertionFailure() << "event " << i << " of " << expected.count() << ":\n  expected "
                                                 << describe(expected.event(i)) << "\n  actual   "
                                                 << describe(actual.event(i));
    }
    if (expected.count() != actual.count())
        return ::testing::AssertionFailure() << "count " << expected.count() << " != " << actual.count();
    return ::testing::AssertionSuccess();
}

// Both merges of the same tracks into copies of the same starting track.
struct Outcome {
    bool onePass = false;
};

Outcome compareMerges(const MidiTrackData& start, const std::vector<const MidiTrackData*>& tracks,
                      const std::string& what)
{
    // The starting track is copied event by event; one that is not ready
    // is read again from its bytes by the caller, so both start alike.
    MidiTrackData expected;
    MidiTrackData actual;
    for (const MidiEvent& e : start.events()) {
        expected.append(e);
        actual.append(e);
    }
    std::vector<std::string> expectedTexts;
    std::vector<std::string> actualTexts;
    Outcome outcome;
    {
        MessageRecorder messages;
        pairwiseMergeAll(expected, tracks);
        expectedTexts = messages.texts();
    }
    {
        MessageRecorder messages;
        outcome.onePass = actual.mergeAllFrom(tracks);
        actualTexts = messages.texts();
    }
    EXPECT_TRUE(sameTrack(expected, actual)) << what;
    EXPECT_EQ(expectedTexts, actualTexts) << what;

    // Taking the events of copies of ready tracks gives the same, and the
    // copies, destroyed after, tell of as many long events as untouched
    // copies do.
    const bool copyable = std::all_of(tracks.begin(), tracks.end(), [&](const MidiTrackData* t) {
        return t->state() == MidiTrackData::kReady && t->count() < MidiTrackData::kMaxEvents && t != &start;
    });
    if (copyable) {
        auto copies = [&tracks] {
            std::vector<std::unique_ptr<MidiTrackData>> out;
            for (const MidiTrackData* t : tracks) {
                out.push_back(std::make_unique<MidiTrackData>());
                for (const MidiEvent& e : t->events())
                    out.back()->append(e);
            }
            return out;
        };
        MidiTrackData taking;
        for (const MidiEvent& e : start.events())
            taking.append(e);
        auto taken = copies();
        std::vector<MidiTrackData*> pointers;
        for (auto& t : taken)
            pointers.push_back(t.get());
        MessageRecorder messages;
        taking.mergeAllTaking(pointers);
        EXPECT_TRUE(sameTrack(expected, taking)) << what << " (taking)";
        EXPECT_EQ(expectedTexts, messages.texts()) << what << " (taking)";
        messages.clear();
        taken.clear();
        const std::vector<std::string> takenTexts = messages.texts();
        messages.clear();
        copies().clear();
        EXPECT_EQ(messages.texts(), takenTexts) << what << " (taken tracks destroyed)";
    }
    return outcome;
}

// ---------------------------------------------------------------------------
// Random Standard MIDI Files.

using Rng = std::mt19937;

int uniform(Rng& rng, int lo, int hi)
{
    return std::uniform_int_distribution<int>(lo, hi)(rng);
}

bool chance(Rng& rng, int percent)
{
    return uniform(rng, 0, 99) < percent;
}

void putVarLen(Bytes& out, std::uint32_t v)
{
    std::uint8_t groups[5];
    int n = 0;
    do {
        groups[n++] = static_cast<std::uint8_t>(v & 0x7F);
        v >>= 7;
    } while (v != 0);
    while (n-- > 0)
        out.push_back(static_cast<std::uint8_t>(groups[n] | (n ? 0x80 : 0)));
}

std::string randomText(Rng& rng)
{
    int length = uniform(rng, 0, 12);
    if (chance(rng, 10))
        length = uniform(rng, 40, 130);  // joined names grow past 127
    if (chance(rng, 4))
        length = uniform(rng, 256, 300);  // a long event
    std::string text;
    for (int i = 0; i < length; ++i)
        text.push_back(chance(rng, 3) ? '\0' : static_cast<char>('a' + uniform(rng, 0, 25)));
    return text;
}

// Deltas that often coincide across tracks.
std::uint32_t randomDelta(Rng& rng)
{
    const int r = uniform(rng, 0, 99);
    if (r < 45)
        return 0;
    if (r < 75)
        return static_cast<std::uint32_t>(uniform(rng, 1, 8));
    if (r < 95)
        return static_cast<std::uint32_t>(24 * uniform(rng, 1, 20));
    return static_cast<std::uint32_t>(uniform(rng, 1000, 0x0FFFFFFF));
}

struct TrackBytes {
    Bytes bytes;
    std::int64_t time = 0;  // the sum of the deltas written
};

void putDelta(TrackBytes& t, std::uint32_t delta)
{
    putVarLen(t.bytes, delta);
    t.time += delta;
}

void putMeta(TrackBytes& t, std::uint32_t delta, std::uint8_t type, const std::string& text)
{
    putDelta(t, delta);
    t.bytes.insert(t.bytes.end(), {0xFF, type});
    putVarLen(t.bytes, static_cast<std::uint32_t>(text.size()));
    t.bytes.insert(t.bytes.end(), text.begin(), text.end());
}

void putEnd(TrackBytes& t, std::uint32_t delta)
{
    putDelta(t, delta);
    t.bytes.insert(t.bytes.end(), {0xFF, 0x2F, 0x00});
}

// A well-formed track body: running status only after a channel message of
// the same track, and every note closed unless the track ends early. A
// plain track has texts in place of track names and no text of 256 bytes
// or more (the same draws otherwise).
TrackBytes randomTrack(Rng& rng, int events, int channels, bool distant, bool plain = false)
{
    TrackBytes t;
    const std::uint8_t nameType = plain ? 0x01 : 0x03;
    auto typeOf = [nameType](std::uint8_t type) { return type == 0x03 ? nameType : type; };
    auto textOf = [plain](std::string text) {
        if (plain && text.size() > 255)
            text.resize(255);
        return text;
    };
    std::uint8_t status = 0;
    std::vector<std::pair<std::uint8_t, std::uint8_t>> open;  // status, note
    const int names = uniform(rng, 0, 3);
    for (int k = 0; k < names && chance(rng, 70); ++k)
        putMeta(t, chance(rng, 80) ? 0 : randomDelta(rng), nameType, textOf(randomText(rng)));
    auto channelMessage = [&](std::uint32_t delta, std::uint8_t st, std::initializer_list<std::uint8_t> data) {
        putDelta(t, delta);
        if (st != status || chance(rng, 30))
            t.bytes.push_back(st);
        t.bytes.insert(t.bytes.end(), data);
        status = st;
    };
    for (int i = 0; i < events; ++i) {
        const std::uint32_t delta = randomDelta(rng);
        const auto channel = static_cast<std::uint8_t>(uniform(rng, 0, channels - 1));
        const int r = uniform(rng, 0, 99);
        if (r < 35) {
            const auto note = static_cast<std::uint8_t>(uniform(rng, 40, 80));
            channelMessage(delta, static_cast<std::uint8_t>(0x90 | channel), {note, static_cast<std::uint8_t>(uniform(rng, 1, 127))});
            open.emplace_back(static_cast<std::uint8_t>(0x90 | channel), note);
        } else if (r < 55 && !open.empty()) {
            const std::size_t k = static_cast<std::size_t>(uniform(rng, 0, static_cast<int>(open.size()) - 1));
            const auto [st, note] = open[k];
            open.erase(open.begin() + static_cast<std::ptrdiff_t>(k));
            if (chance(rng, 50))
                channelMessage(delta, st, {note, 0});
            else
                channelMessage(delta, static_cast<std::uint8_t>(0x80 | (st & 0x0F)), {note, 64});
        } else if (r < 65) {
            channelMessage(delta, static_cast<std::uint8_t>(0xB0 | channel),
                           {static_cast<std::uint8_t>(uniform(rng, 0, 127)), static_cast<std::uint8_t>(uniform(rng, 0, 127))});
        } else if (r < 71) {
            channelMessage(delta, static_cast<std::uint8_t>(0xC0 | channel), {static_cast<std::uint8_t>(uniform(rng, 0, 127))});
        } else if (r < 74) {
            channelMessage(delta, static_cast<std::uint8_t>(0xE0 | channel), {0x00, 0x40});
        } else if (r < 76) {
            channelMessage(delta, static_cast<std::uint8_t>(0xD0 | channel), {0x20});
        } else if (r < 79) {
            putDelta(t, delta);
            const Bytes sysex = chance(rng, 50) ? Bytes{0xF0, 0x07, 0x7F, 0x7F, 0x04, 0x01, 0x00,
                                                        static_cast<std::uint8_t>(uniform(rng, 0, 127)), 0xF7}
                                                : Bytes{0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
            t.bytes.insert(t.bytes.end(), sysex.begin(), sysex.end());
            status = 0;  // a system exclusive message leaves its own status behind
        } else if (r < 84) {
            putMeta(t, delta, nameType, textOf(randomText(rng)));
        } else if (r < 87) {
            putMeta(t, delta, typeOf(static_cast<std::uint8_t>(uniform(rng, 1, 7))), textOf(randomText(rng)));
        } else if (r < 89) {
            putMeta(t, delta, 0x7F, std::string(static_cast<std::size_t>(uniform(rng, 0, 300)), 'q'));
        } else if (r < 91) {
            putMeta(t, delta, 0x60, "x");  // unknown: dropped when notes are paired
        } else if (r < 94) {
            putDelta(t, delta);
            t.bytes.insert(t.bytes.end(), {0xFF, 0x51, 0x03, 0x07, static_cast<std::uint8_t>(uniform(rng, 0, 255)), 0x20});
        } else {
            putEnd(t, delta);
        }
    }
    if (distant) {
        // Ends of track and names spanning more than the largest delta.
        for (int k = 0; k < 10; ++k) {
            if (chance(rng, 70))
                putEnd(t, 0x0FFFFFFF);
            else
                putMeta(t, 0x0FFFFFFF, nameType, "far");
        }
        channelMessage(randomDelta(rng), 0xB0, {7, 1});
    }
    for (const auto& [st, note] : open) {
        if (chance(rng, 90))
            channelMessage(randomDelta(rng), st, {note, 0});
    }
    if (chance(rng, 92))
        putEnd(t, chance(rng, 70) ? 0 : randomDelta(rng));
    return t;
}

struct RandomFile {
    Bytes bytes;
    int tracks = 0;
    bool format0 = false;
    bool distant = false;
    std::int64_t longestTime = 0;
};

RandomFile randomFile(Rng& rng)
{
    RandomFile f;
    f.format0 = chance(rng, 12);
    f.distant = chance(rng, 10);
    const int r = uniform(rng, 0, 99);
    f.tracks = f.format0 ? 1 : r < 30 ? uniform(rng, 1, 4) : r < 70 ? uniform(rng, 5, 20) : uniform(rng, 21, 63);
    const int perTrack = f.format0 ? uniform(rng, 0, 400) : uniform(rng, 0, std::max(4, 1200 / f.tracks));
    f.bytes = header(f.format0 ? 0 : 1, static_cast<unsigned>(f.tracks), 480);
    const int distantTrack = uniform(rng, 0, f.tracks - 1);
    for (int k = 0; k < f.tracks; ++k) {
        const int events = chance(rng, 8) ? 0 : uniform(rng, 0, perTrack);
        const TrackBytes t = randomTrack(rng, events, f.format0 ? 16 : uniform(rng, 1, 3), f.distant && k == distantTrack);
        f.longestTime = std::max(f.longestTime, t.time);
        f.bytes = cat({f.bytes, chunk(t.bytes)});
    }
    return f;
}

class MergeTest : public ::testing::Test {
protected:
    void SetUp() override { resetReader(); }
    MessageRecorder messages_;
};

// Hundreds of files of 1 to 63 tracks (and Format 0 files split by
// channel): notes with and without running status, controllers, system
// exclusive messages, tempos, several track names at time 0 and later,
// names of 0 to 300 bytes, texts, long sequencer data, ends of track within
// tracks and none at the end, deltas that coincide across tracks, and now
// and then a distance longer than the largest delta run up by names and
// ends of track. The merge of all the tracks gives what merging them two
// by two gave, and takes one pass unless a delta could be held.
TEST_F(MergeTest, AllTracksAtOnceEqualTheMergeTwoByTwoOnRandomFiles)
{
    Rng rng(20240611);
    int onePass = 0;
    int byMerges = 0;
    int format0 = 0;
    int manyTracks = 0;
    for (int file = 0; file < 500; ++file) {
        const RandomFile f = randomFile(rng);
        TempFile temp(f.bytes);
        resetReader();
        MidiFileLoader loader(temp.path());
        ASSERT_NE(loader.format1(), nullptr) << "file " << file;
        const MidiF1Data& f1 = *loader.format1();
        std::vector<const MidiTrackData*> tracks;
        for (std::int32_t i = 0; i < f1.trackCount(); ++i)
            tracks.push_back(&f1.track(i));
        const std::string what = "file " + std::to_string(file) + ", " + std::to_string(tracks.size()) + " tracks";
        const Outcome outcome = compareMerges(MidiTrackData(), tracks, what);
        if (HasFailure())
            return;
        // Absolute times within the largest delta leave nothing to hold.
        if (f.longestTime <= kLargest) {
            EXPECT_TRUE(outcome.onePass) << what;
        }
        // A distance run up by names and ends of track alone is merged
        // merge by merge.
        if (f.distant && !f.format0) {
            EXPECT_FALSE(outcome.onePass) << what;
        }
        (outcome.onePass ? onePass : byMerges) += 1;
        format0 += f.format0 ? 1 : 0;
        manyTracks += tracks.size() >= 21 ? 1 : 0;

        // The conversion of a loader gives the same track.
        if (file % 10 == 0) {
            MidiTrackData expected;
            pairwiseMergeAll(expected, tracks);
            resetReader();
            MidiFileLoader again(temp.path());
            again.toFormat0();
            ASSERT_NE(again.format0(), nullptr);
            EXPECT_EQ(again.format0()->division(), 480);
            EXPECT_TRUE(sameTrack(expected, again.format0()->track())) << what;
        }
    }
    EXPECT_GT(onePass, 350);
    EXPECT_GT(byMerges, 25);
    EXPECT_GT(format0, 30);
    EXPECT_GT(manyTracks, 100);
}

// ---------------------------------------------------------------------------
// Random tracks built directly: what no file gives as well.

struct TrackProfile {
    bool negativeDeltas = false;
    bool hugeDeltas = false;
};

MidiEvent randomEvent(Rng& rng, const TrackProfile& p)
{
    MidiEvent e;
    const int d = uniform(rng, 0, 99);
    e.delta = d < 45 ? 0 : d < 80 ? uniform(rng, 1, 6) : d < 97 ? 24 * uniform(rng, 1, 10) : uniform(rng, 1000, 0x0FFFFFFF);
    if (p.hugeDeltas && chance(rng, 15))
        e.delta = chance(rng, 50) ? kLargest : uniform(rng, kLargest / 2, kLargest);
    if (p.negativeDeltas && chance(rng, 15))
        e.delta = -uniform(rng, 1, 50);
    const int r = uniform(rng, 0, 99);
    if (r < 40) {
        e = noteEvent(e.delta, uniform(rng, 40, 80), uniform(rng, 1, 100), uniform(rng, 0, 3));
    } else if (r < 55) {
        e = controlEvent(e.delta, uniform(rng, 0, 127), uniform(rng, 0, 127), uniform(rng, 0, 3));
    } else if (r < 72) {
        const std::string text = randomText(rng);
        e.kind = midikind::kMeta;
        e.subtype = metatype::kTrackName;
        e.data.assign(text.begin(), text.end());
        e.data.push_back(0);
        e.dataLength = static_cast<std::int32_t>(text.size());
        if (chance(rng, 5))
            e.dataLength += 5;  // announces more than it holds
    } else if (r < 84) {
        e.kind = midikind::kMeta;
        e.subtype = metatype::kEndOfTrack;
        if (chance(rng, 50)) {
            e.data = {0xFF, 0x2F, 0x00};
            e.dataLength = 3;
        }
        if (chance(rng, 5)) {
            e.data.assign(300, 7);  // a long one, which destroying tells of
            e.dataLength = 300;
        }
    } else if (r < 92) {
        e.kind = midikind::kSysEx;
        e.subtype = chance(rng, 50) ? metatype::kSequencer : 1;
        e.dataLength = chance(rng, 30) ? 400 : 9;
        e.data.assign(static_cast<std::size_t>(e.dataLength), 0x11);
        e.value = uniform(rng, 0, 127);
    } else {
        e.kind = midikind::kMeta;
        e.subtype = metatype::kTempo;
        e.value = uniform(rng, 100000, 900000);
        e.dataLength = 3;
    }
    return e;
}

std::unique_ptr<MidiTrackData> randomReadyTrack(Rng& rng, int events, const TrackProfile& p)
{
    auto t = std::make_unique<MidiTrackData>();
    for (int i = 0; i < events; ++i)
        t->append(randomEvent(rng, p));
    return t;
}

// Up to eight tracks, empty and not, in front of a merging track that
// starts empty or with events of its own (names, ends of track within it,
// not closed); now and then negative deltas, deltas of the largest size,
// tracks not ready, or the merging track among the tracks merged.
TEST_F(MergeTest, AllTracksAtOnceEqualTheMergeTwoByTwoOnRandomTracks)
{
    Rng rng(77);
    int onePass = 0;
    int byMerges = 0;
    for (int round = 0; round < 400; ++round) {
        TrackProfile p;
        p.negativeDeltas = chance(rng, 10);
        p.hugeDeltas = chance(rng, 15);
        const int n = uniform(rng, 0, 8);
        std::vector<std::unique_ptr<MidiTrackData>> owned;
        std::vector<const MidiTrackData*> tracks;
        for (int k = 0; k < n; ++k) {
            if (chance(rng, 4)) {
                // Read but not paired: not ready.
                owned.push_back(readTrack(cat({{0, 0x90, 60, 1, 1, 60, 0}, kEndOfTrack})));
            } else {
                owned.push_back(randomReadyTrack(rng, chance(rng, 10) ? 0 : uniform(rng, 0, 40), p));
            }
            tracks.push_back(owned.back().get());
        }
        const auto start = chance(rng, 50) ? std::make_unique<MidiTrackData>() : randomReadyTrack(rng, uniform(rng, 0, 30), p);
        const std::string what = "round " + std::to_string(round);
        if (n > 0 && chance(rng, 5)) {
            // The merging track among those merged: both merges start from
            // equal tracks and see themselves there.
            MidiTrackData expected;
            MidiTrackData actual;
            for (const MidiEvent& e : start->events()) {
                expected.append(e);
                actual.append(e);
            }
            const std::size_t at = static_cast<std::size_t>(uniform(rng, 0, n - 1));
            std::vector<const MidiTrackData*> withExpected = tracks;
            std::vector<const MidiTrackData*> withActual = tracks;
            withExpected[at] = &expected;
            withActual[at] = &actual;
            MessageRecorder messages;
            pairwiseMergeAll(expected, withExpected);
            const Lines expectedTexts = messages.texts();
            messages.clear();
            EXPECT_FALSE(actual.mergeAllFrom(withActual)) << what;
            EXPECT_TRUE(sameTrack(expected, actual)) << what;
            EXPECT_EQ(messages.texts(), expectedTexts) << what;
            continue;
        }
        const Outcome outcome = compareMerges(*start, tracks, what);
        if (HasFailure())
            return;
        (outcome.onePass ? onePass : byMerges) += 1;
    }
    EXPECT_GT(onePass, 200);
    EXPECT_GT(byMerges, 60);
}

TEST_F(MergeTest, AMergingTrackThatIsNotReadyIsMergedEmptyEveryTime)
{
    auto start = readTrack(cat({{0, 0x90, 60, 1, 1, 60, 0}, kEndOfTrack}));
    auto expected = readTrack(cat({{0, 0x90, 60, 1, 1, 60, 0}, kEndOfTrack}));
    Rng rng(3);
    const auto a = randomReadyTrack(rng, 20, {});
    const auto b = randomReadyTrack(rng, 20, {});
    const std::vector<const MidiTrackData*> tracks{a.get(), b.get()};
    MessageRecorder messages;
    pairwiseMergeAll(*expected, tracks);
    const Lines expectedTexts = messages.texts();
    messages.clear();
    EXPECT_FALSE(start->mergeAllFrom(tracks));
    EXPECT_TRUE(sameTrack(*expected, *start));
    EXPECT_EQ(messages.texts(), expectedTexts);
    EXPECT_EQ(start->state(), MidiTrackData::kRead);
}

// Two tracks at a time, the track merged with itself included.
TEST_F(MergeTest, TwoTracksEqualTheFirstMergeOfTwo)
{
    Rng rng(11);
    for (int round = 0; round < 300; ++round) {
        TrackProfile p;
        p.negativeDeltas = chance(rng, 20);
        p.hugeDeltas = chance(rng, 20);
        const auto mine = randomReadyTrack(rng, uniform(rng, 0, 30), p);
        const auto other = randomReadyTrack(rng, uniform(rng, 0, 30), p);
        MidiTrackData expected;
        MidiTrackData actual;
        for (const MidiEvent& e : mine->events()) {
            expected.append(e);
            actual.append(e);
        }
        const bool self = chance(rng, 10);
        MessageRecorder messages;
        pairwiseMerge(expected, self ? expected : *other);
        const Lines expectedTexts = messages.texts();
        messages.clear();
        actual.mergeFrom(self ? actual : *other);
        EXPECT_TRUE(sameTrack(expected, actual)) << "round " << round;
        EXPECT_EQ(messages.texts(), expectedTexts) << "round " << round;
        if (HasFailure())
            return;
    }
}

// ---------------------------------------------------------------------------
// The table's size.

// A track of `count` controller events on the channel, every third of them
// `step` ticks on; every endEvery-th an end of track instead (none for 0).
std::unique_ptr<MidiTrackData> filledTrack(std::int32_t count, int channel, std::int32_t step, int endEvery)
{
    auto t = std::make_unique<MidiTrackData>();
    for (std::int32_t i = 0; i < count; ++i) {
        if (endEvery > 0 && i % endEvery == endEvery - 1) {
            t->append(metaEvent(step, metatype::kEndOfTrack));
            continue;
        }
        t->append(controlEvent(i % 3 == 0 ? step : 0, 7, i % 128, channel));
    }
    return t;
}

struct SizeCase {
    const char* name;
    std::vector<std::int32_t> counts;  // events of each track
    int endEvery;
    bool onePass;
};

class MergeSizeTest : public MergeTest, public ::testing::WithParamInterface<SizeCase> {};

// Merges up to the table's size go in one pass; one that would not fit is
// cut as merging two by two cuts it, with the same messages.
TEST_P(MergeSizeTest, MergesNearTheTableSizeEqualTheMergeTwoByTwo)
{
    std::vector<std::unique_ptr<MidiTrackData>> owned;
    std::vector<const MidiTrackData*> tracks;
    for (std::size_t k = 0; k < GetParam().counts.size(); ++k) {
        owned.push_back(filledTrack(GetParam().counts[k], static_cast<int>(k % 16), static_cast<std::int32_t>(k + 1),
                                    GetParam().endEvery));
        tracks.push_back(owned.back().get());
    }
    EXPECT_EQ(compareMerges(MidiTrackData(), tracks, GetParam().name).onePass, GetParam().onePass);
}

constexpr std::int32_t kFull = MidiTrackData::kMaxEvents;

INSTANTIATE_TEST_SUITE_P(
    Cases, MergeSizeTest,
    ::testing::Values(
        // One track and the joined name fill the table; the end of track
        // then has room only when it is not needed.
        SizeCase{"OneTrackLeavingRoomForTheEnd", {kFull - 2}, 0, true},
        SizeCase{"OneTrackFillingTheTable", {kFull - 1}, 0, false},
        SizeCase{"OneTrackOverTheTable", {kFull}, 0, false},
        // Three tracks whose merges first fit, then are cut.
        SizeCase{"ThreeTracksFitting", {kFull / 3 - 4, kFull / 3, kFull / 3}, 0, true},
        SizeCase{"ThreeTracksOverTheTable", {kFull / 2, kFull / 3, kFull / 3}, 0, false},
        // Ends of track within the tracks count in the merge that brings
        // them, and leave room for the next.
        SizeCase{"EndsInsideLeaveRoom", {kFull / 2 + 60, kFull / 2}, 1000, true},
        SizeCase{"EndsInsideCountWhereTheyCome", {1000, kFull / 2 + 500, kFull / 2}, 1000, false},
        SizeCase{"ManyEndsInsideCountWhereTheyCome", {1000, 90200, kFull / 2}, 10, false}),
    caseName<SizeCase>);

// A track with more events than the table holds (a master volume put in
// front of a full track) is copied cut, and told.
TEST_F(MergeTest, ATrackOverTheTableIsCutWhenCopied)
{
    auto big = filledTrack(kFull, 0, 1, 0);
    big->insertMasterVolume(100);
    ASSERT_EQ(big->count(), kFull + 1);
    const auto small = filledTrack(10, 1, 2, 0);
    const std::vector<const MidiTrackData*> tracks{small.get(), big.get()};
    EXPECT_FALSE(compareMerges(MidiTrackData(), tracks, "over the table").onePass);
}

// A merging track with more events than the table holds is cut before it
// is merged: its last event, a long one, is gone and not told of.
TEST_F(MergeTest, AMergingTrackOverTheTableIsCutFirst)
{
    MidiEvent text = metaEvent(5, 0x01);
    text.data.assign(301, 'x');
    text.dataLength = 300;
    auto expected = filledTrack(kFull, 0, 1, 0);
    auto actual = filledTrack(kFull, 0, 1, 0);
    expected->insertAt(kFull, text);
    actual->insertAt(kFull, text);
    ASSERT_EQ(actual->count(), kFull + 1);
    const auto other = filledTrack(10, 1, 2, 0);
    const std::vector<const MidiTrackData*> tracks{other.get()};
    MessageRecorder messages;
    pairwiseMergeAll(*expected, tracks);
    const Lines expectedTexts = messages.texts();
    messages.clear();
    EXPECT_FALSE(actual->mergeAllFrom(tracks));
    EXPECT_TRUE(sameTrack(*expected, *actual));
    EXPECT_EQ(messages.texts(), expectedTexts);
}

// The piece of the reported fault: 63 tracks, 160,000 events with running
// status in all. One pass, and the same track as two by two.
TEST_F(MergeTest, TheDensestFileMergesInOnePassAsTwoByTwo)
{
    Bytes bytes = header(1, 63, 480);
    for (int t = 0; t < 63; ++t) {
        Bytes b{0x00, static_cast<std::uint8_t>(0xC0 | (t % 16)), 0x01};
        const std::size_t perTrack = (General::kFileBlockSize - 1 - 14) / 63 - 8;
        while (b.size() + 2 + 4 <= perTrack)
            b.insert(b.end(), {static_cast<std::uint8_t>(t % 3 == 0 ? 1 : 0), 0x05});
        b.insert(b.end(), kEndOfTrack.begin(), kEndOfTrack.end());
        bytes = cat({bytes, chunk(b)});
    }
    ASSERT_LT(bytes.size(), static_cast<std::size_t>(General::kFileBlockSize));
    TempFile file(bytes);
    MidiFileLoader loader(file.path());
    ASSERT_NE(loader.format1(), nullptr);
    std::vector<const MidiTrackData*> tracks;
    std::int32_t events = 0;
    for (std::int32_t i = 0; i < loader.format1()->trackCount(); ++i) {
        tracks.push_back(&loader.format1()->track(i));
        events += tracks.back()->count();
    }
    EXPECT_GT(events, 160000);
    EXPECT_TRUE(compareMerges(MidiTrackData(), tracks, "densest").onePass);
}


// ---------------------------------------------------------------------------
// A Format 0 piece split by channel and merged straight back.

// The split by channel of a ready piece and the merge of all its tracks, as
// the loader did it for a Format 0 file: the piece goes after the split, the
// tracks after the merge; the messages of it all.
struct SplitMerge {
    std::unique_ptr<MidiTrackData> track = std::make_unique<MidiTrackData>();
    Lines texts;
};

SplitMerge splitAndMerge(std::unique_ptr<MidiF0Data> f0)
{
    SplitMerge out;
    MessageRecorder messages;
    {
        MidiF1Data f1(std::move(*f0));
        f0.reset();
        std::vector<MidiTrackData*> tracks;
        for (std::int32_t i = 0; i < f1.trackCount(); ++i)
            tracks.push_back(&f1.track(i));
        out.track->mergeAllTaking(tracks);
    }
    out.texts = messages.texts();
    return out;
}

std::unique_ptr<MidiF0Data> pieceOf(const std::vector<MidiEvent>& events)
{
    auto f0 = std::make_unique<MidiF0Data>(MidiF0Data::kReady);
    for (const MidiEvent& e : events)
        f0->track().append(e);
    return f0;
}

// Whether the piece of these events merges straight back; when it does,
// with the track and the messages of the split and merge.
bool mergesStraightBackAlike(const std::vector<MidiEvent>& events, const std::string& what)
{
    const SplitMerge expected = splitAndMerge(pieceOf(events));
    auto f0 = pieceOf(events);
    if (!f0->track().splitMergesDirectly())
        return false;
    MessageRecorder messages;
    MidiTrackData actual;
    actual.mergeSplitTaking(f0->track());
    f0.reset();
    EXPECT_TRUE(sameTrack(*expected.track, actual)) << what;
    EXPECT_EQ(messages.texts(), expected.texts) << what;
    return true;
}

bool hasInnerEnd(const MidiTrackData& track)
{
    for (std::int32_t i = 0; i + 1 < track.count(); ++i) {
        if (track.event(i).isEndOfTrack())
            return true;
    }
    return false;
}

// Random Format 0 files over all 16 channels: notes with and without their
// offs, controllers, programs, pitch bends, pressures, system exclusive
// messages, tempos, texts, sequencer data, ends of track inside the track,
// most without track names or anything told of, some with them or with a
// distance beyond the largest delta, some of thousands of events. The
// loader's conversion gives the split and merge's track and messages; the
// split asked for after loading is the split of the piece.
TEST_F(MergeTest, AFormat0FileMergedStraightBackEqualsItsSplitMerged)
{
    Rng rng(918273);
    int straight = 0;
    int split = 0;
    int straightWithInnerEnds = 0;
    for (int file = 0; file < 600; ++file) {
        const bool plain = chance(rng, 75);
        const bool distant = chance(rng, 8);
        const int events = chance(rng, 5) ? 0 : uniform(rng, 0, chance(rng, 10) ? 6000 : 400);
        const TrackBytes t = randomTrack(rng, events, 16, distant, plain);
        TempFile temp(cat({header(0, 1, 480), chunk(t.bytes)}));
        const std::string what = "file " + std::to_string(file);

        MessageRecorder messages;
        resetReader();
        auto f0 = std::make_unique<MidiF0Data>(temp.path());
        const bool direct = f0->track().splitMergesDirectly();
        const bool innerEnd = hasInnerEnd(f0->track());
        Lines expectedTexts = messages.texts();
        SplitMerge expected = splitAndMerge(std::move(f0));
        expectedTexts.insert(expectedTexts.end(), expected.texts.begin(), expected.texts.end());

        messages.clear();
        resetReader();
        auto converted = std::make_unique<MidiFileLoader>(temp.path());
        converted->toFormat0();
        ASSERT_NE(converted->format0(), nullptr) << what;
        EXPECT_EQ(converted->format0()->division(), 480) << what;
        EXPECT_TRUE(converted->format0()->hasHeaderDivision()) << what;
        EXPECT_TRUE(sameTrack(*expected.track, converted->format0()->track())) << what;
        EXPECT_EQ(messages.texts(), expectedTexts) << what;
        // Both tracks tell alike of their long events when they go.
        messages.clear();
        converted.reset();
        const Lines gone = messages.texts();
        messages.clear();
        expected.track.reset();
        EXPECT_EQ(messages.texts(), gone) << what;

        // The split when asked for.
        resetReader();
        MidiFileLoader loader(temp.path());
        resetReader();
        MidiF0Data piece(temp.path());
        const MidiF1Data pieces(std::move(piece));
        ASSERT_NE(loader.format1(), nullptr) << what;
        const MidiF1Data& f1 = *loader.format1();
        EXPECT_EQ(f1.state(), pieces.state()) << what;
        EXPECT_EQ(f1.division(), pieces.division()) << what;
        ASSERT_EQ(f1.trackCount(), pieces.trackCount()) << what;
        for (std::int32_t i = 0; i < f1.trackCount(); ++i)
            EXPECT_TRUE(sameTrack(pieces.track(i), f1.track(i))) << what << ", track " << i;
        if (HasFailure())
            return;
        (direct ? straight : split) += 1;
        straightWithInnerEnds += direct && innerEnd ? 1 : 0;
    }
    EXPECT_GT(straight, 300);
    EXPECT_GT(split, 80);
    EXPECT_GT(straightWithInnerEnds, 100);
}

// Pieces built directly, what no file gives: the table's size met by a
// piece of the split or by a merge after it, deltas of the largest size,
// negative ones, long events and track names among events on channels 0 to
// 15 and none. Merged straight back where that can be, with the same track
// and messages as the split and merge.
TEST_F(MergeTest, APieceMergedStraightBackEqualsItsSplitMerged)
{
    // One channel filling the table with the joined name and the end of
    // track; then one more.
    std::vector<MidiEvent> one;
    for (std::int32_t i = 0; i < kFull - 2; ++i)
        one.push_back(controlEvent(i % 3 == 0 ? 1 : 0, 7, i % 128, 3));
    EXPECT_TRUE(mergesStraightBackAlike(one, "one channel, full"));
    one.push_back(controlEvent(0, 7, 1, 3));
    EXPECT_FALSE(mergesStraightBackAlike(one, "one channel, over"));

    // An end of track after every event: the split piece fills the table.
    std::vector<MidiEvent> ends;
    for (std::int32_t i = 0; i < kFull / 2 - 1; ++i) {
        ends.push_back(controlEvent(i % 2, 7, i % 128, 5));
        ends.push_back(metaEvent(i % 3, metatype::kEndOfTrack));
    }
    EXPECT_TRUE(mergesStraightBackAlike(ends, "ends, full"));
    ends.push_back(controlEvent(0, 7, 1, 5));
    ends.push_back(metaEvent(0, metatype::kEndOfTrack));
    EXPECT_FALSE(mergesStraightBackAlike(ends, "ends, over"));

    // Rounds of every piece, closed by an end of track each, in the order
    // of the pieces and backwards.
    for (const bool backwards : {false, true}) {
        std::vector<MidiEvent> rounds;
        for (int r = 0; r < 600; ++r) {
            for (int c = 0; c < 18; ++c) {
                const int k = backwards ? 17 - c : c;
                if (k == 0)
                    rounds.push_back(metaEvent(0, 0x01, r));
                else if (k == 1)
                    rounds.push_back(metaEvent(0, metatype::kTempo, 500000 + r));
                else
                    rounds.push_back(controlEvent(0, 7, r % 128, k - 2));
                if (k == 1)
                    rounds.back().kind = midikind::kSysEx;
            }
            rounds.push_back(metaEvent(r % 4, metatype::kEndOfTrack));
        }
        EXPECT_TRUE(mergesStraightBackAlike(rounds, backwards ? "rounds backwards" : "rounds"));
    }

    // Random pieces, many of them without names or long events.
    Rng rng(4455);
    int straight = 0;
    for (int round = 0; round < 400; ++round) {
        TrackProfile p;
        p.negativeDeltas = chance(rng, 8);
        p.hugeDeltas = chance(rng, 10);
        const bool plain = chance(rng, 70);
        std::vector<MidiEvent> events;
        const int n = uniform(rng, 0, chance(rng, 10) ? 5000 : 300);
        for (int i = 0; i < n; ++i) {
            MidiEvent e = randomEvent(rng, p);
            if (e.kind != midikind::kMeta || chance(rng, 5))
                e.channel = chance(rng, 10) ? kNoChannel : uniform(rng, 0, 15);
            if (plain && e.isMeta(metatype::kTrackName))
                e.subtype = 0x01;
            if (plain && e.dataLength >= 256) {
                e.dataLength = 9;
                e.data.resize(9);
            }
            events.push_back(std::move(e));
        }
        straight += mergesStraightBackAlike(events, "round " + std::to_string(round)) ? 1 : 0;
        if (HasFailure())
            return;
    }
    EXPECT_GT(straight, 150);
}

}  // namespace
}  // namespace tavimbo
