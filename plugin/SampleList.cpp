/*
 * Turns the text of a sample list into entries. readSampleList takes one line at a time from the
 * file and hands it to parseSampleList, which cuts it into pieces, splits these at commas and
 * converts the third field to a note number. No state is kept between calls, and the file stays
 * open for the caller to close.
 */
#include "plugin/SampleList.h"

#include <climits>

namespace sorbilan {

namespace {

// The views point into the text behind piece and hold only as long as it does; "a,,b" gives a and
// b.
std::vector<std::string_view> splitFields(std::string_view piece)
{
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (start <= piece.size()) {
        std::size_t comma = piece.find(',', start);
        if (comma == std::string_view::npos)
            comma = piece.size();
        if (comma > start)
            fields.push_back(piece.substr(start, comma - start));
        start = comma + 1;
    }
    return fields;
}

// The next piece of text from position: up to and including a line end, at
// most kListPieceLength characters. A line end written as CR LF reads as one
// character, as the list's text form has it.
std::string nextPiece(std::string_view text, std::size_t& position)
{
    std::string piece;
    while (position < text.size() && piece.size() < kListPieceLength) {
        char c = text[position++];
        if (c == '\r' && position < text.size() && text[position] == '\n') {
            c = '\n';
            ++position;
        }
        piece.push_back(c);
        if (c == '\n')
            break;
    }
    return piece;
}

}  // namespace

int parseNoteNumber(std::string_view field)
{
    std::size_t i = 0;
    while (i < field.size() && (field[i] == ' ' || (field[i] >= '\t' && field[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < field.size() && (field[i] == '+' || field[i] == '-'))
        negative = field[i++] == '-';
    long long value = 0;
    for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i) {
        // value is at most INT_MAX before this step, so ten times it plus a digit fits a long
        // long.
        value = value * 10 + (field[i] - '0');
        if (value > INT_MAX)
            value = INT_MAX;  // a runaway number stays a (meaningless) int
    }
    return static_cast<int>(negative ? -value : value);
}

std::vector<SampleListEntry> parseSampleList(std::string_view text)
{
    std::vector<SampleListEntry> entries;
    std::size_t position = 0;
    while (position < text.size()) {
        std::string piece = nextPiece(text, position);
        // The piece has a last character to drop: position < text.size() lets nextPiece take at
        // least one.
        piece.pop_back();
        const auto fields = splitFields(piece);
        if (fields.size() < 3)
            continue;
        entries.push_back({std::string(fields[0]), std::string(fields[1]), parseNoteNumber(fields[2])});
    }
    return entries;
}

ListReading readSampleList(std::FILE* file, std::size_t maxEntries, std::vector<SampleListEntry>& entries)
{
    std::string line;
    while (entries.size() < maxEntries) {
        line.clear();
        int c = 0;
        while ((c = std::getc(file)) != EOF) {
            line.push_back(static_cast<char>(c));
            if (c == '\n')
                break;
            // Tested after the line end, so 4096 characters and a line end pass, while a 4097th
            // other character stops the reading.
            if (line.size() > kListLineLimit)
                return ListReading::lineTooLong;
        }
        if (c == EOF && std::ferror(file))
            return ListReading::readError;
        // A blank line still holds its line end, so an empty one means the end of the file.
        if (line.empty())
            return ListReading::complete;
        for (SampleListEntry& entry : parseSampleList(line)) {
            // A line over 254 characters makes several pieces, perhaps several entries, so the
            // limit is tested for each.
            if (entries.size() == maxEntries)
                break;
            entries.push_back(std::move(entry));
        }
    }
    return ListReading::complete;
}

}  // namespace sorbilan
