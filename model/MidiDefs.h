#pragma once

// The MIDI numbers, named once: the status bytes, the meta event types the
// file reader knows, and the controller numbers the program sends and the
// plug-in understands. Header only, at the bottom of the layers: the play
// engine, the host, the file reader and the plug-in (which links nothing
// else) all take them from here.

namespace midi {

// Channel message status bytes; the low four bits carry the channel.
constexpr int kNoteOff = 0x80;
constexpr int kNoteOn = 0x90;
constexpr int kPolyPressure = 0xA0;
constexpr int kControlChange = 0xB0;
constexpr int kProgramChange = 0xC0;
constexpr int kChannelPressure = 0xD0;
constexpr int kPitchBend = 0xE0;
// System exclusive, its escape (also its end), and a file's meta event.
constexpr int kSysEx = 0xF0;
constexpr int kSysExEscape = 0xF7;
constexpr int kMeta = 0xFF;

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
constexpr int kSustainPedal = 64;  // down from value 64
constexpr int kRpnFine = 100;    // registered parameter number, low 7 bits
constexpr int kRpnCoarse = 101;  // registered parameter number, high 7 bits
constexpr int kAllSoundOff = 120;
constexpr int kAllNotesOff = 123;
}  // namespace cc

// Meta event types.
namespace meta {
constexpr int kSequenceNumber = 0x00;
constexpr int kFirstText = 0x01;  // 0x01..0x07 are the text events
constexpr int kTrackName = 0x03;
constexpr int kInstrumentName = 0x04;
constexpr int kLastText = 0x07;
constexpr int kDeviceName = 0x09;
constexpr int kChannelPrefix = 0x20;
constexpr int kEndOfTrack = 0x2F;
constexpr int kTempo = 0x51;
constexpr int kSmpteOffset = 0x54;
constexpr int kTimeSignature = 0x58;
constexpr int kKeySignature = 0x59;
constexpr int kSequencer = 0x7F;
}  // namespace meta

constexpr int status(int kind, int channel) { return kind | (channel & kChannelMask); }

}  // namespace midi
