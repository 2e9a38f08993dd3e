/*
 * Scales dialog-template units to pixels with base units measured from a font.
 */
#include "app/DialogUnits.h"

#include <QFontMetrics>
#include <QStringList>

namespace tavimbo {

int DialogUnits::mulDiv(int a, int b, int c)
{
    const long long p = static_cast<long long>(a) * b;
    // Adding half the divisor makes the truncating division round to nearest: 10 * 7 / 4 is (70 +
    // 2) / 4 = 18.
    const long long half = c / 2;
    return static_cast<int>(p >= 0 ? (p + half) / c : (p - half) / c);
}

DialogUnits DialogUnits::forFont(const QFont& font)
{
    const QFontMetrics m(font);
    const int w = m.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    DialogUnits u;
    u.bx = (w / 26 + 1) / 2;
    u.by = m.height();
    // A font without usable metrics gets the default units, 7 and 13.
    if (u.bx <= 0 || u.by <= 0)
        return DialogUnits{};
    return u;
}

QFont dialogFont()
{
    QFont f(QStringLiteral("IPAPGothic"), 9);
    f.setFamilies(QStringList{QStringLiteral("IPAPGothic"), QStringLiteral("Noto Sans CJK JP")});
    return f;
}

}  // namespace tavimbo
