#include "app/BodyPictures.h"

#include "app/AppResources.h"
#include "app/ViewManager.h"

#include <map>
#include <mutex>

namespace tavimbo {

namespace {

QImage decode(int id)
{
    QImage img = readResourcePng(QStringLiteral(":/bitmaps/%1.png").arg(id));
    if (img.isNull()) {
        // A missing picture still leaves a canvas to play on.
        img = QImage(kPictureWidth, kPictureHeight, QImage::Format_RGB32);
        img.fill(Qt::white);
    }
    return img.convertToFormat(QImage::Format_RGB32);
}

// The first pixel of the row from x on, before end, that recolouring
// changes, or end.
int firstChange(const QRgb* line, int x, int end, QRgb from, QRgb to)
{
    while (x < end && ((line[x] & 0xFFFFFF) != from || line[x] == to))
        ++x;
    return x;
}

}  // namespace

QImage decodedBodyPicture(int id)
{
    static std::mutex lock;
    static std::map<int, QImage> decoded;
    const std::lock_guard<std::mutex> guard(lock);
    auto it = decoded.find(id);
    if (it == decoded.end())
        it = decoded.emplace(id, decode(id)).first;
    return it->second;
}

void recolour(QImage& img, QRgb from, QRgb to)
{
    recolour(img, from, to, img.rect());
}

void recolour(QImage& img, QRgb from, QRgb to, const QRect& area)
{
    from &= 0xFFFFFF;
    to |= 0xFF000000;
    const QRect within = area & img.rect();
    const int left = within.left();
    const int right = within.left() + within.width();
    for (int y = within.top(); y < within.top() + within.height(); ++y) {
        // Read through the shared pixels; write (and so copy them) only
        // where something changes.
        int x = firstChange(reinterpret_cast<const QRgb*>(img.constScanLine(y)), left, right, from, to);
        if (x == right)
            continue;
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (; x < right; ++x)
            if ((line[x] & 0xFFFFFF) == from)
                line[x] = to;
    }
}

}  // namespace tavimbo
