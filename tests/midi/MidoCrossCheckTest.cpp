// The notes our loader finds in files written by another program (mido;
// see tests/data/midi/make_fixtures.py) equal what that program reads from
// the same files.
#include "midi/MidiFileLoader.h"

#include "RecordingPrompts.h"
#include "SmfBytes.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <tuple>

namespace tavimbo {
namespace {

using Note = std::tuple<int, std::int64_t, int, int>;  // channel, onset, note, duration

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

std::vector<Note> notesOf(const MidiTrackData& track)
{
    std::vector<Note> notes;
    std::int64_t now = 0;
    for (const MidiEvent& e : track.events()) {
        now += e.delta;
        if (e.isNote())
            notes.emplace_back(e.channel, now, e.note, e.duration);
    }
    std::sort(notes.begin(), notes.end());
    return notes;
}

class MidoCrossCheckTest : public ::testing::TestWithParam<const char*> {};

TEST_P(MidoCrossCheckTest, NotesPerChannelMatchTheReference)
{
    test::MessageRecorder messages;
    test::resetReader();
    const std::string base = std::string(TAVIMBO_MIDI_DATA_DIR) + "/" + GetParam();
    const std::vector<Note> expected = referenceNotes(base + ".notes");
    ASSERT_FALSE(expected.empty());

    MidiFileLoader loader(base + ".mid");
    ASSERT_GT(loader.fileLength(), 0);
    loader.toFormat0();
    ASSERT_NE(loader.format0(), nullptr);
    EXPECT_EQ(notesOf(loader.format0()->track()), expected);
}

INSTANTIATE_TEST_SUITE_P(Files, MidoCrossCheckTest,
                         ::testing::Values("format1_melody", "format0_mixed", "format1_long_deltas"));

}  // namespace
}  // namespace tavimbo
