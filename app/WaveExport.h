#pragma once

#include "audio/LatencyMode.h"
#include "model/InstrumentModel.h"
#include "model/RecordBuffer.h"

#include <cstdint>
#include <functional>
#include <string>

namespace tavimbo {

// How a performance is exported: the sound source, the replay speed, the
// latency mode whose stream timing it plays with, the plug-in file of
// "猫声波" and "鳩声波", and the instrument settings the replay plays with
// (a new instrument's unless set).
struct ExportSettings {
    OutputMode source = OutputMode::Sine;
    double speed = 1.0;
    LatencyMode latency = LatencyMode::Standard;
    std::string pluginPath;
    std::int32_t range = kDefaultRange;
    double fineTuning = kDefaultFineTuning;
    double volume = 1.0;  // 0..1
    double expression = 1.0;
    double volumeHandY = canvas::kVolumeHandLoudest;
    bool autoVibrato = true;
    bool standardBody = true;
};

// The instrument settings of a slot of m (range, tuning, volume,
// expression, volume hand, vibrato) over base.
ExportSettings withInstrumentOf(const InstrumentModel& m, InstrumentSlot slot, ExportSettings base);

// Frames done and frames in all; returns false to cancel.
using ExportProgress = std::function<bool(std::int64_t done, std::int64_t total)>;

enum class ExportResult { Written, Cancelled, Failed };

// What the export holds after the last entry: the tail a last note sounds
// for, at speed 1 (shorter at a higher speed).
inline constexpr int kExportTailMs = 1000;

// Frames the export of performance lasts: from the start until the last
// entry's replay tick, then the stream's render lead and the tail, all on the
// replay's clock.
std::int64_t exportFrames(const RecordBuffer& performance, const ExportSettings& settings);

// Plays performance as the program replays it, with the same play engine,
// voices, plug-in, stream passes and replay timing, on a virtual sample
// clock that runs as fast as the machine can; writes what the device would
// play from the start on into a mono sound file at outPath in the format its
// extension names (a 16-bit 44100 Hz wave file, FLAC, Ogg Vorbis, Opus or
// MP3: soundFormats()), which is replaced only when everything has been
// written (through a symbolic link, its file), keeping its mode. Shows a
// message when the extension names no format, the recording is empty, the
// destination rules refuse outPath (a FIFO, a
// device, a folder, a file or folder the user may not write), the plug-in
// does not load or the file cannot be written. progress (when given) hears every quarter second of sound.
// Works on models, engines and streams of its own: the program's instruments
// are untouched. UI thread (or a program without one).
ExportResult exportPerformance(const RecordBuffer& performance, const ExportSettings& settings,
                               const std::string& outPath, const ExportProgress& progress = {});

// What the export says of a path whose extension names no format it writes.
std::string unknownSoundFormatText(const std::string& path);
// The export dialog's filter: every format together, then each alone.
std::string soundFileFilter();

}  // namespace tavimbo
