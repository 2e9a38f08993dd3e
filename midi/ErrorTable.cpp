/*
 * Finds an error code's text row by row, falls back to a general text, and shows it.
 */
#include "midi/ErrorTable.h"

#include "midi/General.h"

namespace tavimbo {

std::string ErrorTable::text(int code) const
{
    for (const ErrorRow& row : rows_)
        if (row.code == code)
            return row.text;
    return otherwise_;
}

void ErrorTable::report(int code) const
{
    General::showMessage(text(code));
}

}  // namespace tavimbo
