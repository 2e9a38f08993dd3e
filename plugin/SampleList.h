#pragma once

#include <cstdio>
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

// The longest line a list may have. A line names a file in SampleData
// (whose name the system holds to 255 bytes), a program name of which 24
// characters count and a note: 4096 characters leave any line a person
// writes room to spare, and keep a file that is no list (a recording or an
// image named samples.txt, which has no line ends to speak of) from being
// read for more than a few kilobytes.
constexpr std::size_t kListLineLimit = 4096;

enum class ListReading {
    complete,     // to the end of the file, or to the entry that filled the list
    lineTooLong,  // stopped at a line longer than kListLineLimit
    readError,
};

// Reads a list from file line by line into entries, as parseSampleList
// reads it, and stops without reading another line as soon as maxEntries
// entries are there, at the end of the file, at a read error or at a line
// longer than kListLineLimit; the entries before a stop are kept.
ListReading readSampleList(std::FILE* file, std::size_t maxEntries, std::vector<SampleListEntry>& entries);

// A note number as the list writes it: leading blanks skipped, an optional
// sign, digits up to the first other character; 0 without digits.
int parseNoteNumber(std::string_view field);

}  // namespace sorbilan
