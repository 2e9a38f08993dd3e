// The notes our loader finds in files written by another program (mido;
// see tests/data/midi/make_fixtures.py) equal what that program reads from
// the same files.
#include "midi/MidiFileLoader.h"
#include "midi/MidiImport.h"

#include "RecordingPrompts.h"
#include "SmfBytes.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <gtest/gtest.h>
#include <tuple>

namespace tavimbo {
namespace {

using Note = std::tuple<int, std::int64_t, int, int>;  // channel, onset, note, duration

// Reads whitespace-separated groups of four numbers until one cannot be read, so a missing file
// gives an empty list and a damaged line ends the list early. The notes keep the order of the
// file.
std::vector<Note> referenceNotes(const std::string& path)
{
    std::vector<Note> notes;
    std::ifstream in(path);
    int channel = 0;
    std::int64_t onset = 0;
    int note = 0;
    int duration = 0;
    while (in >> channel >> onset >> note >> duration)
        notes.emplace_back(channel, onset, note, duration);
    return notes;
}

// Deltas count from the previous event of whatever kind, so the running time must take in the
// events that are not notes before they are passed over.
std::vector<Note> notesOf(const MidiTrackData& track)
{
    std::vector<Note> notes;
    std::int64_t now = 0;
    for (const MidiEvent& e : track.events()) {
        now += e.delta;
        if (e.isNote())
            notes.emplace_back(e.channel, now, e.note, e.duration);
    }
    // Tuples sort by channel, then onset, note and duration. The reference list is compared
    // without sorting, so its file must already be in this order.
    std::sort(notes.begin(), notes.end());
    return notes;
}

// The parameter is a fixture's base name, which stands for a pair of files: the .mid to load and
// the .notes to compare it with.
class MidoCrossCheckTest : public ::testing::TestWithParam<const char*> {};

TEST_P(MidoCrossCheckTest, NotesPerChannelMatchTheReference)
{
    test::MessageRecorder messages;
    test::resetReader();
    const std::string base = std::string(TAVIMBO_MIDI_DATA_DIR) + "/" + GetParam();
    const std::vector<Note> expected = referenceNotes(base + ".notes");
    // Two empty lists would compare equal, so an unreadable reference has to stop the test here.
    ASSERT_FALSE(expected.empty());

    MidiFileLoader loader(base + ".mid");
    ASSERT_GT(loader.fileLength(), 0);
    loader.toFormat0();
    ASSERT_NE(loader.format0(), nullptr);
    EXPECT_EQ(notesOf(loader.format0()->track()), expected);
}

// Each case is named after its fixture file.
std::string fixtureName(const ::testing::TestParamInfo<const char*>& param)
{
    // GoogleTest accepts only letters, digits and underscores in a case name, so a fixture file
    // has to be named within those limits.
    return param.param;
}

INSTANTIATE_TEST_SUITE_P(Files, MidoCrossCheckTest,
                         ::testing::Values("format1_melody", "format0_mixed", "format1_long_deltas"), fixtureName);

// The melody the import should play from the first channel of
// format1_melody: the top note of every onset, each reached by a scoop when
// the gap allows; the tempo is 500000 and from tick 4800 on 400000.
TEST(MidoCrossCheck, ImportOfTheFirstChannelPlaysTheReferenceMelody)
{
    test::MessageRecorder messages;
    test::resetReader();
    InstrumentModel m;
    m.setMinimumTimerPeriod(1);
    const std::string base = std::string(TAVIMBO_MIDI_DATA_DIR) + "/format1_melody";
    // The ordered map keeps one note per onset and is walked in rising time, which the gap
    // computation below relies on.
    std::map<std::int64_t, int> top;
    for (const auto& [channel, onset, note, duration] : referenceNotes(base + ".notes")) {
        if (channel == 0)
            top[onset] = std::max(top.count(onset) ? top[onset] : 0, note);
    }
    struct Entry {
        int note;
        double cents;
        std::int64_t ticks;
        std::int32_t tempo;
    };
    std::vector<Entry> expected;
    std::int64_t previous = 0;
    for (const auto& [onset, note] : top) {
        const std::int64_t gap = onset - previous;
        const std::int32_t tempo = onset >= 4800 ? 400000 : 500000;
        previous = onset;
        // A gap of 299 ticks gives one entry at the plain pitch. A gap of 300 gives four of 60
        // ticks each, at -60, -40, -20 and 0 cents.
        if (gap < 300) {
            expected.push_back({note, 0, gap, tempo});
            continue;
        }
        expected.push_back({note, -60, gap - 240, tempo});
        for (double cents : {-40.0, -20.0, 0.0})
            expected.push_back({note, cents, 60, tempo});
    }

    auto buffer = std::make_unique<RecordBuffer>();
    ASSERT_TRUE(importMidi(m, 0, base + ".mid", *buffer, [] { return 1; }));
    // The import adds one record before the melody and one after it, which is why expected entry i
    // is compared with record i + 1.
    ASSERT_EQ(buffer->count(), static_cast<std::int32_t>(expected.size()) + 2);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const PerformanceRecord& r = (*buffer)[static_cast<std::int32_t>(i + 1)];
        const Entry& e = expected[i];
        EXPECT_EQ(r.x, m.handXForNote(0, e.note, e.cents)) << i;
        // The cast drops the fraction: 60 ticks at tempo 500000 last 62.5 ms and are expected as
        // 62.
        EXPECT_EQ(r.dt, static_cast<std::int32_t>(General::ticksToSeconds(e.ticks, 480, e.tempo) * 1000)) << i;
    }
}

}  // namespace
}  // namespace tavimbo
