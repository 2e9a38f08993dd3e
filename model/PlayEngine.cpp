/*
 * Turns the hand positions kept in the model into sound, window updates and recorded entries.
 * Snaps, semitone steps, voice reports with a pitch and replay ticks all set the pitch hand and
 * then run playUpdate, which works out the note, drives the voice or the plug-in's MIDI and offers
 * the result to the recording. The model's last note is shared state: it pairs each note on with
 * the note off that must follow. Starting, stopping and replaying do nothing useful until a window
 * is attached to the slot.
 */
#include "model/PlayEngine.h"

#include "model/MidiDefs.h"
#include "model/PitchTable.h"
#include "model/ProcessClock.h"
#include "model/Truncate.h"

#include <cmath>

namespace tavimbo {

namespace {
// The MIDI note of a pitch index.
constexpr int kMidiNoteOffset = 12;
}  // namespace

PlayEngine::PlayEngine(InstrumentModel& m) : model_(m), clock_(processClockMs) {}

void PlayEngine::attachWindow(InstrumentSlot slot, InstrumentWindowPort* w)
{
    if (slot >= 0 && slot < kMaxInstruments)
        windows_[slot] = w;
}

// Clears the slot only while w is still the window there, so a late detach of a replaced window
// leaves its successor attached.
void PlayEngine::detachWindow(InstrumentSlot slot, InstrumentWindowPort* w)
{
    if (slot >= 0 && slot < kMaxInstruments && windows_[slot] == w)
        windows_[slot] = nullptr;
}

InstrumentWindowPort* PlayEngine::window(InstrumentSlot slot) const
{
    return slot >= 0 && slot < kMaxInstruments ? windows_[slot] : nullptr;
}

void PlayEngine::setClock(std::function<std::int32_t()> clock)
{
    // An empty function brings back the process clock, because calling an empty std::function
    // would throw.
    clock_ = clock ? std::move(clock) : std::function<std::int32_t()>(processClockMs);
}

bool PlayEngine::playsThroughPlugin() const
{
    return isPluginPath(model_.outputMode());
}

void PlayEngine::send(int status, int data1, int data2)
{
    if (midi_)
        midi_->sendMidi(status, data1, data2);
}

void PlayEngine::sendExpression(InstrumentSlot slot, double e)
{
    if (playsThroughPlugin())
        send(midi::kControlChange + slot, midi::cc::kExpression, expressionDisplayValue(e));
}

// Serves both as the controller value and as the number displayed, so the two agree: 0.5 gives
// 63.5, cut to 63.
int expressionDisplayValue(double e)
{
    // Held first, so no caller can send a data byte outside 0..127.
    return truncToInt32(heldExpression(e) * 127.0);
}

void PlayEngine::playUpdate(InstrumentSlot slot)
{
    InstrumentWindowPort* w = window(slot);
    const double d = model_.distanceFromBody(slot);
    if (model_.isMuted(slot)) {
        // Inside the body: silence only; the note, the displays and the
        // recording stay as they were.
        model_.pushAmplitude(slot);
        if (playsThroughPlugin())
            send(midi::kControlChange + slot, midi::cc::kVolume, 0);
        return;
    }
    // With microphone input ticked, a hand outside the mute rectangle changes no frequency, note,
    // display or recording from here on; placeHandOnNote still moves and repaints it.
    if (w && w->isMicInputTicked())
        return;
    model_.applyDistance(slot, d);
    const double f = model_.frequency(slot);
    const NearestNote n = nearest(f);
    model_.pushAmplitude(slot);
    if (playsThroughPlugin()) {
        // Sent on every update, even when the note stays the same, because the mute branch sets
        // this controller to 0 and leaving the rectangle must bring the volume back.
        send(midi::kControlChange + slot, midi::cc::kVolume, truncToInt32(model_.volume(slot) * 127.0));
        const int last = model_.lastNote(slot);
        // Movement within one note sends no note message. Going from index 69 to 71 sends note off
        // 57, then note on 59; a last note of -1 means there is nothing to end.
        if (n.index != last) {
            if (last != -1)
                send(midi::kNoteOff + slot, last - kMidiNoteOffset, midi::kMaxVelocity);
            send(midi::kNoteOn + slot, n.index - kMidiNoteOffset, midi::kMaxVelocity);
            model_.setLastNote(slot, n.index);
        }
    }
    if (!w)
        return;
    w->showNote(noteName(n.index), truncToInt32(centsBetween(f, n.tableFrequency)));
    appendHandEntry(slot);
}

// The pitch is not set directly: the hand goes to the matching x on the line level with the body
// centre, and playUpdate derives the sound as for a dragged hand. That x is a whole number, so the
// frequency may miss the table's slightly.
void PlayEngine::placeHandOnNote(InstrumentSlot slot, int pitchIndex, double cents)
{
    model_.setPitchHand(slot, model_.handXForNote(slot, pitchIndex, cents), canvas::kNoteLineY);
    playUpdate(slot);
    // Nothing else repaints the view after a snap, a key or a voice report.
    if (InstrumentWindowPort* w = window(slot)) {
        w->redrawCanvas();
        w->repaintWindow();
    }
}

void PlayEngine::snapToNote(InstrumentSlot slot)
{
    if (!model_.snapEnabled())
        return;
    placeHandOnNote(slot, nearest(model_.frequency(slot)).index, 0.0);
}

void PlayEngine::startInstrument(InstrumentSlot slot)
{
    InstrumentWindowPort* w = window(slot);
    if (!w)
        return;
    // Makes the first unmuted playUpdate on the plug-in path send a note on with no note off
    // before it.
    model_.setLastNote(slot, -1);
    w->setModeControlsEnabled(false);
    w->setMicInputEnabled(false);
    // Must come before playUpdate and the entry methods, since recordingDue refuses a window that
    // is not started.
    w->setStarted(true);
    const bool recording = w->isRecordMode();
    if (recording) {
        model_.resetHands(slot, w->isStandardBody());
        w->redrawCanvas();
    }
    // The stored expression stays; the display shows the hand's value.
    const double e = model_.expressionFromVolumeHand(slot);
    sendExpression(slot, e);
    w->showVolume(expressionDisplayValue(e));
    const std::int32_t t = now();
    if (recording) {
        RecordBuffer& buffer = w->recordBuffer();
        buffer.clear();
        // Appended directly, so the opening entry does not wait for recordingDue. It carries the
        // volume hand, which gives a replay its starting expression. The entry time is now fresh,
        // so the playUpdate that follows adds a second entry only if the minimum period has
        // already passed.
        append(*w, slot, model_.volumeHandY(slot), t);
        playUpdate(slot);
    }
    w->repaintWindow();
}

void PlayEngine::stopInstrument(InstrumentSlot slot)
{
    InstrumentWindowPort* w = window(slot);
    if (!w)
        return;
    // The closing note off depends on the last note alone, in every mode.
    const int last = model_.lastNote(slot);
    if (last != -1)
        send(midi::kNoteOff + slot, last - kMidiNoteOffset, midi::kMaxVelocity);
    // Read before the window changes state, because it decides between leaving record mode and
    // giving back the microphone input that startInstrument disabled.
    const bool wasRecording = w->isRecordMode();
    w->setStarted(false);
    if (wasRecording)
        w->switchToPlayMode();
    else
        w->setMicInputEnabled(true);
    w->setModeControlsEnabled(true);
    w->repaintWindow();
}

// Steps from the nearest note, not from the exact pitch: 450 Hz is nearest to index 69, so up
// lands on 70. The result stays within 57..93, so a step beyond either end places the hand on the
// end note again.
void PlayEngine::semitoneStep(InstrumentSlot slot, bool up)
{
    int n = nearest(model_.frequency(slot)).index;
    if (up)
        n = n + 1 > kHighestNote ? kHighestNote : n + 1;
    else
        n = n - 1 < kLowestNote ? kLowestNote : n - 1;
    placeHandOnNote(slot, n, 0.0);
}

void PlayEngine::bend(InstrumentSlot slot, bool raise)
{
    // Only the voice moves; the next update or vibrato tick overwrites it.
    static const double quarter = std::pow(2.0, 1.0 / 48.0);
    // The factor is a quarter of a semitone, so 440 Hz goes to about 446.4 or 433.7. The model's
    // frequency is left alone, so repeated bends do not add up.
    if (VoiceControl* voice = model_.voiceControl()) {
        const double f = model_.frequency(slot);
        voice->setVoiceFrequency(slot, raise ? f * quarter : f / quarter);
    }
}

void PlayEngine::volumeStep(InstrumentSlot slot, bool up)
{
    InstrumentWindowPort* w = window(slot);
    model_.stepVolumeHand(slot, up);
    if (!w)
        return;
    w->redrawCanvas();
    // On the standard body the hand moves without touching the expression. Otherwise the
    // expression follows the hand: y 55 gives about 0.5, displayed as 63.
    if (!w->isStandardBody()) {
        const double e = model_.expressionFromVolumeHand(slot);
        model_.setExpression(slot, e);
        sendExpression(slot, e);
        appendVolumeEntry(slot);
        w->showVolume(expressionDisplayValue(e));
    }
    w->repaintWindow();
}

void PlayEngine::voiceReport(InstrumentSlot slot, int pitchIndex, int cents)
{
    // Index -1 puts the hands back to rest without a playUpdate, so no MIDI is sent and nothing is
    // recorded.
    if (pitchIndex == -1) {
        model_.resetHands(slot, false);
        if (InstrumentWindowPort* w = window(slot)) {
            w->redrawCanvas();
            w->repaintWindow();
        }
        return;
    }
    placeHandOnNote(slot, pitchIndex, cents);
}

// Entries keep at least the minimum timer period between them. A change that comes too early is
// dropped, not queued; the next due entry holds the position of that later moment.
bool PlayEngine::recordingDue(InstrumentWindowPort& w) const
{
    const RecordBuffer& buffer = w.recordBuffer();
    return w.isRecordMode() && w.isStarted() && !buffer.isFull() &&
           now() - buffer.lastEntryTime() >= model_.minimumTimerPeriod();
}

void PlayEngine::append(InstrumentWindowPort& w, InstrumentSlot slot, double volumeY, std::int32_t at)
{
    RecordBuffer& buffer = w.recordBuffer();
    PerformanceRecord r;
    r.x = model_.pitchHandX(slot);
    r.y = model_.pitchHandY(slot);
    // The wait since the previous entry: entries at 5000 and 6200 ms give the second a dt of 1200.
    // The entry time moves on only when the buffer took the record, so a refused one does not
    // shorten the next dt.
    r.dt = at - buffer.lastEntryTime();
    r.volumeY = volumeY;
    if (buffer.append(r))
        buffer.setLastEntryTime(at);
}

bool PlayEngine::appendHandEntry(InstrumentSlot slot)
{
    InstrumentWindowPort* w = window(slot);
    if (!w || !recordingDue(*w))
        return false;
    // A volumeY of -1.0 marks an entry without a volume change; replayTick skips the expression
    // for negative values.
    append(*w, slot, -1.0, now());
    return true;
}

bool PlayEngine::appendVolumeEntry(InstrumentSlot slot)
{
    InstrumentWindowPort* w = window(slot);
    if (!w || !recordingDue(*w))
        return false;
    append(*w, slot, model_.volumeHandY(slot), now());
    return true;
}

int PlayEngine::replayDelay(std::int32_t dt, double speed) const
{
    const int minimum = model_.minimumTimerPeriod();
    // At speed 2.0 a dt of 3000 waits 1500 ms, at 0.5 it waits 6000; a result under the minimum
    // period is raised to it.
    const int delay = truncToInt32(dt * (1.0 / speed));
    return delay < minimum ? minimum : delay;
}

std::int32_t PlayEngine::replayPosition(InstrumentSlot slot) const
{
    return slot >= 0 && slot < kMaxInstruments ? replayPosition_[slot] : 0;
}

// Returns the wait in milliseconds before the first replayTick, or -1 when there is nothing to
// play.
int PlayEngine::startReplay(InstrumentSlot slot, double speed)
{
    InstrumentWindowPort* w = window(slot);
    if (!w)
        return -1;
    replaySpeed_ = speed;
    replayPosition_[slot] = 0;
    const RecordBuffer& buffer = w->recordBuffer();
    if (buffer.isEmpty())
        return -1;
    const int minimum = model_.minimumTimerPeriod();
    return buffer[0].dt < minimum ? minimum : buffer[0].dt;
}

int PlayEngine::replayTick(InstrumentSlot slot, bool running)
{
    InstrumentWindowPort* w = window(slot);
    if (!w)
        return -1;
    const RecordBuffer& buffer = w->recordBuffer();
    std::int32_t& position = replayPosition_[slot];
    if (position < 0 || position >= buffer.count())
        return -1;
    // Copied, because playUpdate below can append to this same buffer through appendHandEntry.
    const PerformanceRecord e = buffer[position];
    // The hand first, so that the entry's expression reaches the voice at
    // the amplitude of where the hand now is.
    model_.setPitchHand(slot, e.x, e.y);
    if (e.volumeY >= 0.0) {
        model_.setVolumeHandY(slot, e.volumeY);
        const double v = expressionOfVolumeHand(e.volumeY);
        model_.setExpression(slot, v);
        sendExpression(slot, v);
        w->showVolume(expressionDisplayValue(v));
    }
    playUpdate(slot);
    w->redrawCanvas();
    w->repaintWindow();
    position += 1;
    // When running is false, the current entry has still been played; only the next wait is
    // withheld.
    if (!running || position >= buffer.count())
        return -1;
    return replayDelay(buffer[position].dt, replaySpeed_);
}

double replaySpeedForChoice(int index)
{
    switch (index) {
    case 0: return 2.0;
    case 1: return 1.0;
    case 2: return 0.5;
    default: return 1.0;
    }
}

VoiceReport voiceReportFor(double noteNumber, double levelDb)
{
    // Written as negated comparisons so that NaN is turned away too.
    if (!(noteNumber > 0.0) || !(levelDb > -50.0))
        return {};
    // Rounds to the nearest note and keeps the rest as signed cents: 57.75 becomes note 58,
    // reported as index 70 with -25 cents.
    const double n = std::floor(noteNumber + 0.5);
    return {static_cast<int>(n) + kMidiNoteOffset, static_cast<int>((noteNumber - n) * 100.0)};
}

}  // namespace tavimbo
