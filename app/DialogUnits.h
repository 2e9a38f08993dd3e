#pragma once

#include <QFont>
#include <QRect>

namespace tavimbo {

// Converts dialog-template units to pixels the way dialog templates are laid
// out: the base width is (w / 26 + 1) / 2 for w the pixel width of the 52
// Latin letters, the base height is the font's height; x = du * bx / 4 and
// y = du * by / 8, rounded to the nearest pixel.
struct DialogUnits {
    int bx = 7;
    int by = 13;

    static DialogUnits forFont(const QFont& font);

    int x(int du) const { return mulDiv(du, bx, 4); }
    int y(int du) const { return mulDiv(du, by, 8); }
    QRect rect(int x0, int y0, int w, int h) const { return QRect(x(x0), y(y0), x(w), y(h)); }

    static int mulDiv(int a, int b, int c);
};

// The dialogs' font: IPAPGothic 9 pt, else Noto Sans CJK JP.
QFont dialogFont();

}  // namespace tavimbo
