#pragma once

#include "audio/WaveTypes.h"

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace tavimbo {

// A listener to the microphone that reports the pitch of the voice: started
// when playing starts with a microphone-input instrument, stopped when it
// stops, fed the full-buffer notices of its input device in between.
//
// Threads: the owner's thread constructs, starts, stops and passes the
// notices on; the handler is called on the tracker's analysis thread, one
// reading at a time and in the order of the sound.
class VoiceTracker {
public:
    // A reading: a note number (MIDI numbering, with a fraction; 0 or less
    // when no pitch was heard) and a level in dB (-50 or less is no pitch).
    using Handler = std::function<void(double note, double levelDb)>;

    virtual ~VoiceTracker() = default;
    // Opens and starts the microphone; a device failure has shown its
    // message and leaves the tracker stopped.
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
    // With the header of each full-buffer notice while this tracker is the
    // microphone's listener; headers of other devices are ignored.
    virtual void onBufferFull(WaveHeader* header) = 0;
};

// Which tracker a player hears the voice with: the spectral one that reads
// a frame of 371.5 ms (Standard), or the periodicity one that reads 46 ms
// windows every 11.6 ms (Precise).
enum class VoiceTrackerKind { Standard, Precise };

// "standard" and "precise": the names the command line and the settings
// file use; any other name is none.
const char* voiceTrackerName(VoiceTrackerKind kind);
std::optional<VoiceTrackerKind> voiceTrackerNamed(std::string_view name);

class NoticeTarget;

// A tracker of the kind, whose device notices go to owner and whose
// readings go to handler (PitchTracker or PreciseVoiceTracker).
std::unique_ptr<VoiceTracker> makeVoiceTracker(VoiceTrackerKind kind, NoticeTarget* owner,
                                               VoiceTracker::Handler handler);

}  // namespace tavimbo
