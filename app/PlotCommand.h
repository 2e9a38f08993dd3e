#pragma once

#include "app/CommandLine.h"

namespace tavimbo {

// Tavimbo --plot: reads the take (a .mid file through the MIDI import with
// the given channel, anything else as a performance file), draws its
// picture with a new instrument's tuning and writes it as a PNG file.
// Returns the exit code: 0 when written, 1 when the input was refused, held
// nothing or the file could not be written (the messages have been shown),
// 2 for arguments that do not make sense and for an output the destination
// rules refuse. Needs a QGuiApplication (the offscreen platform does).
int runPlotCommand(const CommandLine& command);

}  // namespace tavimbo
