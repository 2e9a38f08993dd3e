#pragma once

#include "audio/NoticeTarget.h"
#include "audio/PitchTracker.h"
#include "audio/VoiceTracker.h"
#include "audio/StreamedSoundPath.h"
#include "audio/WaveBackend.h"
#include "midi/MidiTrackData.h"
#include "model/InstrumentModel.h"
#include "model/PlayEngine.h"
#include "model/Scheduler.h"

#include <atomic>
#include <memory>

namespace tavimbo {

class PluginHost;
class SineSynth;

// What one running program needs, built in one place and owned together:
// the instrument model, the play engine over it, the scheduler of timed
// work, both sound paths (the built-in synthesizer and the plug-in host,
// the engine's MIDI output) and the voice tracker (made when first needed).
// The program's main dialog is handed one; the export builds its own on
// the virtual device and a stepped clock, and every test builds its own.
// A session serves one main dialog in its life: the synthesizer's slots
// follow the dialog's instruments from the first on.
//
// Threads: the UI thread builds, uses and destroys it. The devices' notices
// and the plug-in stream's level come on their own threads and go straight
// on to the notice target.
class Session : private NoticeTarget {
public:
    struct Options {
        // Where the replay ticks and the vibrato run; null for the program's
        // (the UI thread's precise timers, a thread for the vibrato). It
        // outlives the session.
        Scheduler* scheduler = nullptr;
        // Where both sound paths play; empty for the sound card (or what
        // the installed factory makes).
        WaveBackendFactory backend{};
    };

    Session() : Session(Options{}) {}
    explicit Session(Options options);
    // Stops and ends every part, the voice tracker and the plug-ins first.
    ~Session() override;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    InstrumentModel& model() { return model_; }
    // What the MIDI reader carries from one of the program's loads to the
    // next (running status).
    MidiReadState& midiReader() { return midiReader_; }
    PlayEngine& engine() { return engine_; }
    Scheduler& scheduler() { return *scheduler_; }
    SineSynth& synth() { return *synth_; }
    PluginHost& host() { return *host_; }
    // The sound path of an output mode, and of the model's.
    StreamedSoundPath& soundPath(OutputMode mode);
    StreamedSoundPath& chosenSoundPath() { return soundPath(model_.outputMode()); }

    // The voice tracker, once made; made again only after it is gone.
    VoiceTracker* voiceTracker() const { return tracker_.get(); }
    // The same while it is the standard one, else null.
    PitchTracker* pitchTracker() const { return dynamic_cast<PitchTracker*>(tracker_.get()); }
    // Makes the voice tracker of the chosen kind, whose readings go to
    // handler on its worker thread. Nothing when it exists.
    VoiceTracker& makeVoiceTracker(VoiceTracker::Handler handler);
    // The kind the next voice tracker is made of (Standard at first). A
    // tracker of another kind goes at once, stopped; make the next one.
    void setVoiceTrackerKind(VoiceTrackerKind kind);
    VoiceTrackerKind voiceTrackerKind() const { return trackerKind_; }

    // Who receives the devices' done and full-buffer notices and the
    // plug-in stream's level (null: nobody, they are dropped). Set before
    // anything plays and cleared only once everything has stopped.
    void setNoticeTarget(NoticeTarget* target) { target_.store(target, std::memory_order_release); }

private:
    void postNotice(int message, WaveHeader* header) override;
    void postLevel(const std::atomic<double>* levelDb) override;

    std::atomic<NoticeTarget*> target_{nullptr};
    std::unique_ptr<Scheduler> ownScheduler_;
    Scheduler* scheduler_;
    InstrumentModel model_;
    MidiReadState midiReader_;
    PlayEngine engine_{model_};
    std::unique_ptr<SineSynth> synth_;
    std::unique_ptr<PluginHost> host_;
    std::unique_ptr<VoiceTracker> tracker_;
    VoiceTrackerKind trackerKind_ = VoiceTrackerKind::Standard;
};

}  // namespace tavimbo
