/*
 * Turns one channel of a MIDI file into timed hand positions in a record buffer. importMidi loads
 * the file, has it merged to one track, keeps the chosen channel and thins it; buildPerformance
 * then walks the events, adds up deltas until a note comes, and frames the notes with rest
 * entries. The buffer is cleared only once the file and its division have passed their checks.
 */
#include "midi/MidiImport.h"

#include "midi/General.h"
#include "midi/MidiFileLoader.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavimbo {

namespace {

// Note entries stop one short of a full buffer, so the closing rest entry
// always fits.
bool roomForNote(const RecordBuffer& buffer)
{
    return buffer.count() < RecordBuffer::kCapacity - 1;
}

}  // namespace

bool importMidi(InstrumentModel& m, InstrumentSlot slot, const std::string& path, RecordBuffer& buffer,
                const ChannelChooser& chooseChannel, MidiReadState* reader)
{
    MidiFileLoader loader(path, reader);
    if (loader.fileLength() == 0)
        return false;
    loader.toFormat0();
    MidiF0Data* piece = loader.format0();
    if (!piece)
        return false;
    // Without ticks per quarter note no delay has a meaning.
    if (piece->hasHeaderDivision() && piece->division() == 0) {
        loader.reportError(MidiFileLoader::kNotMidi);
        return false;
    }

    // Without a chooser, channel 1 is taken. Clamping turns 0 into 1 and 17 into 16; the
    // subtraction then gives the 0..15 of MIDI data.
    const int shown = chooseChannel ? chooseChannel() : 1;
    const int channel = std::clamp(shown, 1, 16) - 1;
    MidiTrackData& track = piece->track();
    // Other channels go first, or their notes would take part in the thinning.
    track.removeOtherChannels(channel);
    track.thinToTopNote();
    buildPerformance(m, track, slot, piece->division(), buffer);
    return true;
}

void buildPerformance(InstrumentModel& m, const MidiTrackData& track, InstrumentSlot slot, std::int32_t division, RecordBuffer& buffer)
{
    buffer.clear();
    appendRestEntry(m, slot, m.minimumTimerPeriod(), buffer);
    std::int32_t tempo = midiimport::kDefaultTempo;
    std::int64_t gap = 0;
    for (const MidiEvent& e : track.events()) {
        // Deltas of events other than notes count as well, or time between two notes would be
        // lost.
        gap += e.delta;
        if (e.isMeta(metatype::kTempo)) {
            tempo = e.value;
        } else if (e.isNote()) {
            appendNoteEntries(m, e.note, slot, division, gap, tempo, buffer);
            gap = 0;
        }
    }
    appendRestEntry(m, slot, midiimport::kClosingRestMs, buffer);
}

void appendRestEntry(InstrumentModel& m, InstrumentSlot slot, std::int32_t dt, RecordBuffer& buffer)
{
    // The hands must be at rest before their position is read into the record.
    m.resetHands(slot, false);
    buffer.append(PerformanceRecord{m.pitchHandX(slot), m.pitchHandY(slot), dt, 0, midiimport::kRestVolumeY});
}

void appendNoteEntries(InstrumentModel& m, int note, InstrumentSlot slot, std::int32_t division, std::int64_t ticks, std::int32_t tempo,
                       RecordBuffer& buffer)
{
    const std::int32_t step = (division / 2) / 4;  // a thirty-second note
    const std::int32_t lead = General::secondsToTicks(m.minimumTimerPeriod() * 0.001, division, tempo);
    // A scoop needs a gap of 5 steps, which leaves its first delay at least one step, and steps
    // wide enough for the timer. With division 480 step is 60: if the timer allows it, a gap of
    // 480 gives delays 240, 60, 60 and 60, while 299 gives one plain entry.
    if (ticks < 5 * std::int64_t{step} || step < 2 * lead + 2) {
        appendPitchEntry(m, note, 0.0, slot, division, ticks, tempo, buffer);
        return;
    }
    // The scoop's four delays cover ticks - step: the note's own pitch
    // arrives one step before its onset.
    appendPitchEntry(m, note, -60.0, slot, division, ticks - 4 * std::int64_t{step}, tempo, buffer);
    appendPitchEntry(m, note, -40.0, slot, division, step, tempo, buffer);
    appendPitchEntry(m, note, -20.0, slot, division, step, tempo, buffer);
    appendPitchEntry(m, note, 0.0, slot, division, step, tempo, buffer);
}

void appendPitchEntry(const InstrumentModel& m, int note, double cents, InstrumentSlot slot, std::int32_t division, std::int64_t ticks,
                      std::int32_t tempo, RecordBuffer& buffer)
{
    if (!roomForNote(buffer))
        return;
    const double ms = General::ticksToSeconds(ticks, division, tempo) * 1000.0;
    std::int32_t dt = 0;
    // Converting a NaN, an infinity or a value beyond the 32-bit range to an integer is undefined,
    // hence the check and the clamp; a delay that is not finite becomes 0.
    if (std::isfinite(ms))
        dt = static_cast<std::int32_t>(std::clamp(ms, 0.0, double{std::numeric_limits<std::int32_t>::max()}));
    const double x = m.handXForNote(slot, note, cents);
    buffer.append(PerformanceRecord{x, midiimport::kPitchHandY, dt, 0, -1.0});
}

}  // namespace tavimbo
