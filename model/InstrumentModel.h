#pragma once

#include <atomic>
#include <cstdint>

namespace tavimbo {

// Index of an instrument window, 0..3; also the synth voice, the plug-in slot
// and the MIDI channel used for that instrument.
using InstrumentSlot = int;

constexpr int kSlotCapacity = 16;   // the per-slot tables have room for 16
constexpr int kMaxInstruments = 4;  // slots 0..3 are used

// Canvas geometry, in canvas units (a 383 x 200 surface per instrument).
namespace canvas {
constexpr double kBodyCentreX = 66.0;
constexpr double kBodyCentreY = 100.0;
constexpr double kMuteLeft = 30.0;
constexpr double kMuteRight = 100.0;
constexpr double kMuteTop = 20.0;
constexpr double kMuteBottom = 180.0;
constexpr double kVolumeHandX = 16.0;
constexpr double kVolumeHandLoudest = 10.0;
constexpr double kVolumeHandSilent = 100.0;
constexpr double kVolumeHandStep = 2.0;
constexpr double kNoteLineY = 100.0;
constexpr int kWidth = 383;
constexpr int kHeight = 200;
}  // namespace canvas

constexpr double kLowestFrequency = 220.0;
constexpr double kHighestFrequency = 1760.0;
constexpr double kFrequencySpan = 1540.0;

// Which sound path the instruments play through, as the sound-source list
// offers them: the built-in sine synthesizer, or the sampler plug-in with
// its cat ("猫声波") or its dove ("鳩声波") program.
enum class OutputMode : int { Sine = 0, CatVoice = 1, DoveVoice = 2 };

// Whether the instruments sound through the plug-in host.
constexpr bool isPluginPath(OutputMode mode) { return mode == OutputMode::CatVoice || mode == OutputMode::DoveVoice; }

// The output mode of a sound-source list entry; the sine synthesizer for an
// index outside the list.
constexpr OutputMode outputModeForChoice(int index)
{
    return index == 1 ? OutputMode::CatVoice : index == 2 ? OutputMode::DoveVoice : OutputMode::Sine;
}

// An expression held to 0..1 (NaN gives 0).
constexpr double heldExpression(double e)
{
    return e >= 0.0 ? (e <= 1.0 ? e : 1.0) : 0.0;
}

// The expression a volume hand at height y gives the cat-eared body: 1.0 at
// the loudest end (y 10) down to 0.0 at the silent end (y 100). A hand a
// file placed beyond either end gives the expression of that end.
constexpr double expressionOfVolumeHand(double y)
{
    return heldExpression((canvas::kVolumeHandSilent - y) *
                          (1.0 / (canvas::kVolumeHandSilent - canvas::kVolumeHandLoudest)));
}

// Whether a pitch hand at (x, y) is in the mute rectangle, borders included.
constexpr bool isInMuteRectangle(double x, double y)
{
    return canvas::kMuteLeft <= x && x <= canvas::kMuteRight && canvas::kMuteTop <= y && y <= canvas::kMuteBottom;
}

// The distance of a pitch hand at (x, y) from the body centre.
double distanceFromCentre(double x, double y);

// The frequency of a pitch hand at distance d for the pitch range L (range
// x fine tuning): 220 + 1540 ((L - d) / L)^2 Hz, never below 220 Hz; beyond
// L the pitch rises again.
double frequencyAtDistance(double d, double pitchRange);

constexpr std::int32_t kDefaultRange = 133;
constexpr double kDefaultFineTuning = 2.0;
constexpr double kDefaultFrequency = 110.0;

// Receives every new voice frequency and amplitude the model computes. The
// built-in synthesizer implements it; calls come from the UI thread (play,
// keys, replay ticks, voice reports) and the vibrato thread, and its render
// thread reads the values, so implementations store atomically.
class VoiceControl {
public:
    virtual ~VoiceControl() = default;
    virtual void setVoiceFrequency(InstrumentSlot slot, double hz) = 0;
    virtual void setVoiceAmplitude(InstrumentSlot slot, double amplitude) = 0;
};

// One instrument's values, written on the UI thread. The vibrato thread
// reads frequency and autoVibrato while the synthesizer plays; every field is
// an atomic written and read whole, so any reader sees a value that was
// stored, never a torn one.
struct InstrumentState {
    std::atomic<double> pitchHandX{canvas::kBodyCentreX};
    std::atomic<double> pitchHandY{canvas::kBodyCentreY};
    std::atomic<double> volumeHandX{canvas::kVolumeHandX};
    std::atomic<double> volumeHandY{canvas::kVolumeHandLoudest};
    std::atomic<std::int32_t> range{kDefaultRange};
    std::atomic<double> fineTuning{kDefaultFineTuning};
    std::atomic<double> frequency{kDefaultFrequency};
    std::atomic<double> volume{1.0};
    std::atomic<double> expression{1.0};
    std::atomic<std::int32_t> lastNote{-1};
    std::atomic<bool> autoVibrato{true};

    void reset();
};

// The instrument tables: the per-slot state of every instrument and the
// settings every part of the program reaches. The program's session owns
// one and hands it to the synthesizer, the views, the dialogs and the
// replay; the export and each test make their own.
class InstrumentModel {
public:
    InstrumentModel();

    // Defaults of a new instrument: range r, fine 2.0, 110 Hz, volume and
    // expression 1.0, vibrato on, no note sent, hands at rest.
    void createSlot(InstrumentSlot slot, std::int32_t range);

    // The voice that follows each slot's frequency and amplitude (or none).
    void setVoiceControl(VoiceControl* voices) { voices_.store(voices, std::memory_order_release); }
    VoiceControl* voiceControl() const { return voices_.load(std::memory_order_acquire); }

    double distanceFromBody(InstrumentSlot slot) const;
    bool isMuted(InstrumentSlot slot) const;
    void applyDistance(InstrumentSlot slot, double d);
    std::int32_t distanceForFrequency(InstrumentSlot slot, double f) const;
    std::int32_t handXForNote(InstrumentSlot slot, int pitchIndex, double cents) const;
    double pitchRange(InstrumentSlot slot) const;

    // What the slot's voice sounds at: volume x expression, and 0 while the
    // pitch hand is in the mute rectangle. pushAmplitude hands it to the
    // voice; every change of the hand, the volume or the expression that
    // reaches the sine voices goes through it.
    double amplitude(InstrumentSlot slot) const;
    void pushAmplitude(InstrumentSlot slot);

    void setRange(InstrumentSlot slot, std::int32_t r);
    void setFineTuning(InstrumentSlot slot, std::int32_t thousandths);
    void setVolume(InstrumentSlot slot, double percent);
    void setExpression(InstrumentSlot slot, double e);
    double expressionFromVolumeHand(InstrumentSlot slot) const;
    void stepVolumeHand(InstrumentSlot slot, bool up);
    void resetHands(InstrumentSlot slot, bool standardBody);

    void setPitchHand(InstrumentSlot slot, double x, double y);
    void setVolumeHandY(InstrumentSlot slot, double y);
    void setLastNote(InstrumentSlot slot, std::int32_t note);
    void setAutoVibrato(InstrumentSlot slot, bool on);

    // Readers.
    double pitchHandX(InstrumentSlot slot) const { return load(state(slot).pitchHandX); }
    double pitchHandY(InstrumentSlot slot) const { return load(state(slot).pitchHandY); }
    double volumeHandX(InstrumentSlot slot) const { return load(state(slot).volumeHandX); }
    double volumeHandY(InstrumentSlot slot) const { return load(state(slot).volumeHandY); }
    std::int32_t range(InstrumentSlot slot) const { return load(state(slot).range); }
    double fineTuning(InstrumentSlot slot) const { return load(state(slot).fineTuning); }
    double frequency(InstrumentSlot slot) const { return load(state(slot).frequency); }
    double volume(InstrumentSlot slot) const { return load(state(slot).volume); }
    double expression(InstrumentSlot slot) const { return load(state(slot).expression); }
    std::int32_t lastNote(InstrumentSlot slot) const { return load(state(slot).lastNote); }
    bool autoVibrato(InstrumentSlot slot) const { return load(state(slot).autoVibrato); }

    // Settings of all the instruments.
    OutputMode outputMode() const { return outputMode_.load(std::memory_order_relaxed); }
    void setOutputMode(OutputMode mode) { outputMode_.store(mode, std::memory_order_relaxed); }
    bool snapEnabled() const { return snap_.load(std::memory_order_relaxed) != 0; }
    void setSnapEnabled(bool on) { snap_.store(on ? 1 : 0, std::memory_order_relaxed); }
    InstrumentSlot micSlot() const { return micSlot_.load(std::memory_order_relaxed); }
    void setMicSlot(InstrumentSlot slot) { micSlot_.store(slot, std::memory_order_relaxed); }
    int minimumTimerPeriod() const { return minTimerPeriod_.load(std::memory_order_relaxed); }
    void setMinimumTimerPeriod(int ms) { minTimerPeriod_.store(ms, std::memory_order_relaxed); }

    // One step of the automatic vibrato, run every 20 ms by the synthesizer's
    // vibrato thread for the slots 0..slotCount-1: slots with vibrato on get
    // f + sin(phase) * f * (2^(1/48) - 1); then the shared phase moves 0.3 rad.
    void vibratoTick(int slotCount);
    double vibratoPhase() const { return vibratoPhase_.load(std::memory_order_relaxed); }

private:
    template <typename T>
    static T load(const std::atomic<T>& v) { return v.load(std::memory_order_relaxed); }
    template <typename T>
    static void store(std::atomic<T>& v, T value) { v.store(value, std::memory_order_relaxed); }

    InstrumentState& state(InstrumentSlot slot);
    const InstrumentState& state(InstrumentSlot slot) const;
    void pushFrequency(InstrumentSlot slot, double hz);

    InstrumentState slots_[kSlotCapacity];
    InstrumentState scratch_;  // what a slot outside the tables reads and writes
    std::atomic<VoiceControl*> voices_{nullptr};
    std::atomic<OutputMode> outputMode_{OutputMode::Sine};
    std::atomic<int> snap_{1};
    std::atomic<InstrumentSlot> micSlot_{-1};
    std::atomic<int> minTimerPeriod_{1000};
    std::atomic<double> vibratoPhase_{0.0};
};

}  // namespace tavimbo
