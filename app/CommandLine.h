#pragma once

#include "audio/LatencyMode.h"
#include "model/InstrumentModel.h"

#include <QStringList>
#include <optional>
#include <string>

namespace tavimbo {

// What the program was started to do:
//   Tavimbo [--latency low|standard]
//   Tavimbo --export PERFORMANCE OUT.wav [--source 正弦波|猫声波|鳩声波]
//           [--speed 1|2|0.5] [--channel N] [--latency low|standard]
// Without --export, arguments it does not know are left to Qt.
struct CommandLine {
    std::optional<LatencyMode> latency;
    bool exportRequested = false;
    std::string input;   // a performance file (.qnl) or a MIDI file (.mid)
    std::string output;  // the wave file
    OutputMode source = OutputMode::Sine;
    double speed = 1.0;
    int channel = 1;     // the MIDI file's channel, 1..16
    std::string error;   // what is wrong with the arguments (Japanese), or empty
};

// args without the program's name.
CommandLine parseCommandLine(const QStringList& args);

// How to call the export, for the error messages.
extern const char* const kExportUsage;

}  // namespace tavimbo
