#pragma once

#include "midi/General.h"
#include "midi/MidiF0Data.h"
#include "midi/MidiF1Data.h"

#include <cstdint>
#include <memory>
#include <string>

namespace tavimbo {

// Turns a Standard MIDI File (Format 0 or 1, optionally behind a 128-byte
// MacBinary header) into the library's objects: after loading, format1()
// holds the piece (a Format 0 piece may be split only when format1() is
// first asked for); after toFormat0(), format0() holds it as one track.
// Problems are told to the user as they are found. UI thread only.
class MidiFileLoader {
public:
    enum Error : int { kGeneral = 0, kInternal = 1, kCannotOpen = 2, kTooLarge = 3, kNotMidi = 4 };

    // Loads path at once; a path holding '*' is a pattern the user picks a
    // file for first. The read goes on from reader's state (null: a fresh
    // one), which outlives the loader.
    explicit MidiFileLoader(const std::string& path, MidiReadState* reader = nullptr);

    bool load(const std::string& path);
    void toFormat0();

    // 0 when nothing usable was loaded.
    std::int32_t fileLength() const { return fileLength_; }
    const std::string& path() const { return path_; }
    MidiF1Data* format1();
    MidiF0Data* format0() { return format0_.get(); }

    // The format the header bytes give: 0, 1, or -1 for anything else.
    static int detectFormat(std::uint8_t* image, std::int32_t length);

    void reportError(int code) const;
    static std::string errorText(int code);

private:
    std::int32_t fileLength_ = 0;
    Block image_;
    std::unique_ptr<MidiF1Data> format1_;
    // A Format 0 piece whose split by channel merges straight back
    // (MidiTrackData::splitMergesDirectly): split only when format1() is
    // asked for, merged from the one track by toFormat0().
    std::unique_ptr<MidiF0Data> unsplit_;
    std::unique_ptr<MidiF0Data> format0_;
    std::string path_;
    MidiReadState* reader_;
};

}  // namespace tavimbo
