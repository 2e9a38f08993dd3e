#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace tavimbo {

// One row of an error table: a code and the text the user is shown.
struct ErrorRow {
    int code;
    const char* text;
};

// The error codes of one part of the MIDI library and their texts, with the
// text of any code the table lacks. Each part keeps one, the only place its
// texts are written; a compile-time check (hasDistinctCodes) keeps any code
// from standing twice.
class ErrorTable {
public:
    template <std::size_t N>
    constexpr ErrorTable(const ErrorRow (&rows)[N], const char* otherwise) : rows_(rows), otherwise_(otherwise)
    {
    }

    std::string text(int code) const;
    // Shows the code's text in a box that stays in front of every window of
    // the program until confirmed.
    void report(int code) const;

    template <std::size_t N>
    static constexpr bool hasDistinctCodes(const ErrorRow (&rows)[N])
    {
        for (std::size_t i = 0; i < N; ++i)
            for (std::size_t k = i + 1; k < N; ++k)
                if (rows[i].code == rows[k].code)
                    return false;
        return true;
    }

private:
    std::span<const ErrorRow> rows_;
    const char* otherwise_;
};

}  // namespace tavimbo
