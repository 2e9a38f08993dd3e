#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sorbilan {

// One accepted line of samples.txt: "file,name,note".
struct SampleListEntry {
    std::string file;
    std::string name;
    int note = 0;
};

// Longest piece of a line read at once; the rest of a longer line is read
// as the next piece.
constexpr std::size_t kListPieceLength = 254;

// The accepted lines of a sample list, in order. Each piece loses its last
// character (normally the line end, but also the last character of a final
// line without one). Fields are split at commas; runs of commas count as
// one, spaces stay in the fields, and fields after the third are ignored.
// A piece with fewer than three fields is skipped.
std::vector<SampleListEntry> parseSampleList(std::string_view text);

// A note number as the list writes it: leading blanks skipped, an optional
// sign, digits up to the first other character; 0 without digits.
int parseNoteNumber(std::string_view field);

}  // namespace sorbilan
