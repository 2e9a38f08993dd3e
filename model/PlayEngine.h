#pragma once

#include "model/InstrumentModel.h"
#include "model/MidiOutput.h"
#include "model/RecordBuffer.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tavimbo {

// What the play engine needs of one instrument window. The program's
// instrument dialog implements it; tests use a plain fake. All calls come
// from the UI thread.
class InstrumentWindowPort {
public:
    virtual ~InstrumentWindowPort() = default;

    virtual bool isMicInputTicked() const = 0;
    virtual bool isRecordMode() const = 0;
    virtual bool isStarted() const = 0;
    virtual bool isStandardBody() const = 0;  // body-style combo at the standard body

    virtual void showNote(const std::string& noteName, int cents) = 0;  // pitch and cent displays
    virtual void showVolume(int value) = 0;                             // volume display, 0..127

    virtual void redrawCanvas() = 0;   // redraw the slot's off-screen canvas
    virtual void repaintWindow() = 0;  // ask for the window to be painted

    // Start and stop of the instrument.
    virtual void setStarted(bool started) = 0;  // marks the window; the view shows its playing pictures
    virtual void setModeControlsEnabled(bool enabled) = 0;  // record/play radios, save and load
    virtual void setMicInputEnabled(bool enabled) = 0;
    virtual void switchToPlayMode() = 0;  // selects play, leaves record mode, unticks and disables the mic box

    virtual RecordBuffer& recordBuffer() = 0;
};

// A voice report for an instrument window: pitch index (or -1 for silence)
// and cents, as posted to the window of the microphone slot.
struct VoiceReport {
    int pitchIndex = -1;
    int cents = 0;
};

// The play engine: turns hand movements, keys and reports into sound and into
// what the instrument windows show. Works on the model given at
// construction; the program's session owns one.
class PlayEngine {
public:
    explicit PlayEngine(InstrumentModel& m);

    void attachWindow(InstrumentSlot slot, InstrumentWindowPort* window);
    void detachWindow(InstrumentSlot slot, InstrumentWindowPort* window);
    InstrumentWindowPort* window(InstrumentSlot slot) const;

    void setMidiOutput(MidiOutput* out) { midi_ = out; }
    // Milliseconds for recorded entries; the process clock unless replaced.
    void setClock(std::function<std::int32_t()> clock);
    std::int32_t now() const { return clock_(); }

    // Recomputes the slot's sound from its pitch hand, shows the note and
    // records the position.
    void playUpdate(InstrumentSlot slot);
    void placeHandOnNote(InstrumentSlot slot, int pitchIndex, double cents);
    void snapToNote(InstrumentSlot slot);  // on every release of a press on the view

    void startInstrument(InstrumentSlot slot);
    void stopInstrument(InstrumentSlot slot);

    void semitoneStep(InstrumentSlot slot, bool up);
    void bend(InstrumentSlot slot, bool raise);  // a quarter semitone on the voice only
    void volumeStep(InstrumentSlot slot, bool up);
    void voiceReport(InstrumentSlot slot, int pitchIndex, int cents);

    // A recorded entry when the window records, is started, has room and the
    // minimum timer period has passed since its last entry; false otherwise.
    bool appendHandEntry(InstrumentSlot slot);
    bool appendVolumeEntry(InstrumentSlot slot);

    // Sends the expression controller in the plug-in sound path.
    void sendExpression(InstrumentSlot slot, double e);

    // Replay of the slot's recording from its first entry at the given speed
    // (one speed for all slots). Returns the delay in milliseconds before the
    // first entry, not divided by the speed, or -1 for an empty recording.
    int startReplay(InstrumentSlot slot, double speed);
    // Applies the next entry: its pitch hand, the volume hand and expression
    // when it carries them, then the play update. Returns the delay
    // before the following entry, or -1 when replay ends (last entry, or
    // playing no longer running).
    int replayTick(InstrumentSlot slot, bool running);
    double replaySpeed() const { return replaySpeed_; }
    std::int32_t replayPosition(InstrumentSlot slot) const;
    // The delay for an entry's dt at the speed, never below the minimum period.
    int replayDelay(std::int32_t dt, double speed) const;

private:
    // Whether the chosen sound source is one of the plug-in's programs.
    bool playsThroughPlugin() const;
    void send(int status, int data1, int data2);
    bool recordingDue(InstrumentWindowPort& w) const;
    void append(InstrumentWindowPort& w, InstrumentSlot slot, double volumeY, std::int32_t at);

    InstrumentModel& model_;
    InstrumentWindowPort* windows_[kMaxInstruments] = {};
    MidiOutput* midi_ = nullptr;
    std::function<std::int32_t()> clock_;
    double replaySpeed_ = 1.0;
    std::int32_t replayPosition_[kMaxInstruments] = {};
};

// The replay speed of the speed list's entries "倍速", "等速", "1/2倍速"
// (index 0, 1, 2); 1.0 for anything else.
double replaySpeedForChoice(int index);

// The report the voice input makes of a tracked note number (MIDI numbering,
// with a fraction) at a level in decibels: silence below or at -50 dB or for
// a note not above 0, else the nearest note as a pitch index and the cents.
VoiceReport voiceReportFor(double noteNumber, double levelDb);

// trunc(e * 127) with e held to 0..1: what the volume display shows and the
// expression controller carries for expression e.
int expressionDisplayValue(double e);

}  // namespace tavimbo
