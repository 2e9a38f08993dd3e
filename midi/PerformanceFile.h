#pragma once

#include "midi/MidiImport.h"
#include "model/InstrumentModel.h"
#include "model/RecordBuffer.h"

#include <cstdint>
#include <string>

namespace tavimbo {

// Performance files (.qnl): a little-endian int32 count, then 32 bytes per
// entry: x, y (doubles), dt (int32), 4 reserved bytes (written as 0),
// volumeY (double). UI thread; the slot must not be replaying.
namespace performancefile {
constexpr const char* kSaveFilter = "data files|*.qnl|";
constexpr const char* kOpenFilter = "data files|*.qnl|midi files|*.mid|";
constexpr std::size_t kEntryBytes = 32;
}  // namespace performancefile

// Asks for a path and writes the buffer there.
void savePerformance(const RecordBuffer& buffer);
// Asks for a file; a ".mid" file is imported, anything else is read as a
// performance file.
void openPerformanceOrMidi(InstrumentSlot slot, RecordBuffer& buffer, const ChannelChooser& chooseChannel);
// Reads a performance file into the buffer. A count outside 0..65536 is
// refused and leaves the buffer as it was; a file shorter than its count
// gives the entries it holds.
bool loadPerformance(const std::string& path, RecordBuffer& buffer);

// The 32 bytes of one entry, and back.
void encodeEntry(const PerformanceRecord& entry, std::uint8_t* out);
PerformanceRecord decodeEntry(const std::uint8_t* in);

}  // namespace tavimbo
