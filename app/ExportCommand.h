#pragma once

#include "app/CommandLine.h"
#include "midi/ReplacingFile.h"
#include "model/RecordBuffer.h"

#include <string>

namespace tavimbo {

// Tavimbo --export: reads the performance (a .mid file through the MIDI
// import with the given channel, anything else as a performance file),
// exports it to the sound file its extension names and returns the exit
// code: 0 when written, 1 when the input was refused or the export failed
// (the messages have been shown), 2 for arguments that do not make sense,
// an extension that names no format the export writes, and an output the
// destination rules refuse (the input itself, also through a link or
// another path; a FIFO, a device or a folder; a file or folder the user may
// not write). The plug-in is looked up
// in the current directory, then in programDir. latency is the mode used
// when the command line names none.
int runExportCommand(const CommandLine& command, const std::string& programDir, LatencyMode latency);

// What a command says of an output the destination rules refuse;
// cannotCreate names what could not be made.
std::string destinationRefusal(DestinationStatus status, const std::string& output, const std::string& cannotCreate);

// Whether the command must end before it reads anything, with status 2:
// arguments that do not make sense (shown with usage) or an output the
// destination rules refuse (shown with its reason).
bool refuseCommand(const CommandLine& command, const char* usage, const std::string& cannotCreate);

// Why a performance or MIDI file cannot be read at all (missing, no
// regular file, unreadable), naming it; "" when it may be. On a terminal
// the loader's "error" alone does not say which file or why.
std::string inputProblem(const std::string& input);
// Why a performance or MIDI file the loader refused was not read, naming
// it: missing, unreadable, no regular file, or not of the file's form.
std::string whyNotRead(const std::string& input);

// Reads the command's input into buffer for slot 0 of instrument, a model
// just made, which it gives a new program's instrument: a .mid file through
// the MIDI import with the command's channel, anything else as a
// performance file. False when the input was refused: the loader's
// message, then one that names the file and why (missing, unreadable, no
// regular file, not of the file's form).
bool readCommandInput(const CommandLine& command, InstrumentModel& instrument, RecordBuffer& buffer);

}  // namespace tavimbo
