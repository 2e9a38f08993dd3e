#pragma once

namespace tavimbo {

// Where the plug-in sound path's MIDI messages leave (status, data 1, data 2).
// The status byte's low four bits carry the slot.
class MidiOutput {
public:
    virtual ~MidiOutput() = default;
    virtual void sendMidi(int status, int data1, int data2) = 0;
};

}  // namespace tavimbo
