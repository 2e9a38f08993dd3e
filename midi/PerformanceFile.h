#pragma once

#include "midi/MidiImport.h"
#include "midi/ReplacingFile.h"
#include "model/InstrumentModel.h"
#include "model/RecordBuffer.h"

#include <cstddef>
#include <cstdint>
#include <string>

#include <sys/types.h>

namespace tavimbo {

// Performance files (.qnl): a little-endian int32 count, then 32 bytes per
// entry: x, y (doubles), dt (int32), 4 reserved bytes (written as 0),
// volumeY (double). UI thread; the slot must not be replaying.
namespace performancefile {
constexpr const char* kSaveFilter = "data files|*.qnl|";
constexpr const char* kOpenFilter = "data files|*.qnl|midi files|*.mid|";
constexpr std::size_t kEntryBytes = 32;

// The calls the load and the save make on their open files: the program's
// file calls, which tests replace.
using FileCalls = tavimbo::FileCalls;
using tavimbo::installFileCalls;
}  // namespace performancefile

// Asks for a path and writes the buffer there. The new file is written
// beside the chosen one and renamed over it only once it is complete and on
// the disk, so a failed save says "error" and leaves an existing file as it
// was. A path the destination rules refuse (something other than a regular
// file, a file or folder the user may not write) says "error" at once.
// True when the file was written.
bool savePerformance(const RecordBuffer& buffer);
// Asks for a file, then reads it as readPerformanceOrMidi does. True when
// the buffer was read.
bool openPerformanceOrMidi(InstrumentModel& m, InstrumentSlot slot, RecordBuffer& buffer,
                           const ChannelChooser& chooseChannel, MidiReadState* reader = nullptr);
// A ".mid" file is imported, anything else is read as a performance file
// (for the slot of m: see importMidi). True when the buffer was read.
bool readPerformanceOrMidi(InstrumentModel& m, InstrumentSlot slot, const std::string& path, RecordBuffer& buffer,
                           const ChannelChooser& chooseChannel, MidiReadState* reader = nullptr);
// Reads a performance file into the buffer. A file that is not a regular
// file, that cannot be read, holds no whole count, has a count outside
// 0..65536 or an entry whose x, y or volumeY is not a finite number is
// refused with "error" and leaves the buffer as it was; a file shorter than
// its count gives the whole entries it holds.
bool loadPerformance(const std::string& path, RecordBuffer& buffer);

// The 32 bytes of one entry, and back.
void encodeEntry(const PerformanceRecord& entry, std::uint8_t* out);
PerformanceRecord decodeEntry(const std::uint8_t* in);

}  // namespace tavimbo
