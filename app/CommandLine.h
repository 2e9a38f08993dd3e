#pragma once

#include "audio/LatencyMode.h"
#include "audio/VoiceTracker.h"
#include "model/InstrumentModel.h"

#include <QStringList>
#include <optional>
#include <string>
#include <vector>

namespace tavimbo {

// What the program was started to do:
//   Tavimbo [--latency low|standard] [--voice precise|standard] [--device NAME] [PERFORMANCE]
//           [Qt's options]
//   Tavimbo --export PERFORMANCE OUT [--source sine|cat|dove]
//           [--speed 1|2|0.5] [--channel N] [--latency low|standard]
//   Tavimbo --plot PERFORMANCE OUT.png [--width W] [--height H] [--channel N]
//   Tavimbo --help | --version
// Each option takes its value as the next argument or after '='
// (--latency=low; --export=PERFORMANCE OUT). Qt's own options
// (-platform offscreen, -style fusion, -reverse, ...) are left to Qt; any
// other option is an error, which the program reports before it opens a
// window. The options are the rows of one table in CommandLine.cpp, which
// also writes the help.
struct CommandLine {
    std::optional<LatencyMode> latency{};
    std::optional<VoiceTrackerKind> voice{};  // the voice tracker of this run, if given
    std::optional<std::string> device{};      // the sound device of this run (a label or a name), if given
    bool exportRequested = false;
    std::string input{};   // the export's performance file (.qnl) or MIDI file (.mid)
    std::string output{};  // the export's sound file; its extension names the format
    OutputMode source = OutputMode::Sine;
    double speed = 1.0;
    int channel = 1;       // the MIDI file's channel, 1..16
    bool plotRequested = false;  // --plot: input and output name the take and the picture
    int width = 0;       // the picture's size in pixels; 0: as the take needs
    int height = 0;
    std::string openFile{};  // a performance or MIDI file the window opens with, or empty
    // Further files (a file manager hands over every file chosen), each into
    // an instrument of its own: kMaxInstruments files in all.
    std::vector<std::string> moreFiles{};
    bool helpRequested = false;
    bool versionRequested = false;
    std::string error{};   // what is wrong with the arguments (Japanese), or empty
};

// args without the program's name.
CommandLine parseCommandLine(const QStringList& args);

// The --help text: how to call the program and every option, one a line.
std::string helpText();
// The --version text: "Tavimbo 1.0".
std::string versionText();

// How to call the program with its windows, and the export, for the error
// messages.
extern const char* const kUsage;
extern const char* const kExportUsage;
extern const char* const kPlotUsage;

// The sizes --width and --height accept.
constexpr int kPlotMinWidth = 200;
constexpr int kPlotMaxWidth = 8192;
constexpr int kPlotMinHeight = 150;
constexpr int kPlotMaxHeight = 4096;

}  // namespace tavimbo
