#pragma once

// The MIDI numbers the program sends and the plug-in understands: status
// bytes of the channel messages and the controller numbers in use. Header
// only, shared by the program and the plug-in, which links nothing else.

namespace midi {

// Channel message status bytes; the low four bits carry the channel.
constexpr int kNoteOff = 0x80;
constexpr int kNoteOn = 0x90;
constexpr int kControlChange = 0xB0;
constexpr int kPitchBend = 0xE0;

constexpr int kStatusMask = 0xF0;
constexpr int kChannelMask = 0x0F;
constexpr int kDataMask = 0x7F;

constexpr int kMaxVelocity = 127;
constexpr int kMaxControllerValue = 127;
// A pitch bend's 14-bit value at rest.
constexpr int kPitchBendCentre = 8192;

// Controller numbers.
namespace cc {
constexpr int kDataEntry = 6;
constexpr int kVolume = 7;
constexpr int kExpression = 11;
constexpr int kDataEntryFine = 38;
constexpr int kRpnFine = 100;    // registered parameter number, low 7 bits
constexpr int kRpnCoarse = 101;  // registered parameter number, high 7 bits
constexpr int kAllSoundOff = 120;
constexpr int kAllNotesOff = 123;
}  // namespace cc

constexpr int status(int kind, int channel) { return kind | (channel & kChannelMask); }

}  // namespace midi
