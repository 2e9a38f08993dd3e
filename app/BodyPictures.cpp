/*
 * Decodes each body picture once, shares the result, and swaps colours either in place or while
 * copying onto a canvas. Matching looks at the low 24 bits of a pixel, and replaced pixels are
 * written opaque. QImage shares its pixels until they are written, so pictures are read through
 * constScanLine() to keep that sharing.
 */
#include "app/BodyPictures.h"

#include "app/AppResources.h"
#include "app/ViewManager.h"

#include <algorithm>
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
    // The scan line casts to QRgb below rely on this 32-bit format.
    return img.convertToFormat(QImage::Format_RGB32);
}

// The first pixel of the row from x on that recolouring changes, or width.
int firstChange(const QRgb* line, int x, int width, QRgb from, QRgb to)
{
    // A pixel that already equals to counts as unchanged, so it causes no copy of the shared
    // pixels.
    while (x < width && ((line[x] & 0xFFFFFF) != from || line[x] == to))
        ++x;
    return x;
}

}  // namespace

QImage decodedBodyPicture(int id)
{
    static std::mutex lock;
    static std::map<int, QImage> decoded;
    // Held during the decoding too, so a second thread waits instead of decoding the same picture
    // again.
    const std::lock_guard<std::mutex> guard(lock);
    auto it = decoded.find(id);
    if (it == decoded.end())
        it = decoded.emplace(id, decode(id)).first;
    return it->second;
}

void recolour(QImage& img, QRgb from, QRgb to)
{
    from &= 0xFFFFFF;
    to |= 0xFF000000;
    const int width = img.width();
    const int height = img.height();
    for (int y = 0; y < height; ++y) {
        // Read through the shared pixels; write (and so copy them) only
        // where something changes.
        int x = firstChange(reinterpret_cast<const QRgb*>(img.constScanLine(y)), 0, width, from, to);
        if (x == width)
            continue;
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (; x < width; ++x)
            if ((line[x] & 0xFFFFFF) == from)
                line[x] = to;
    }
}

void drawRecolouredPicture(QImage& canvas, const QImage& picture, std::initializer_list<Recolouring> recolourings)
{
    const int width = canvas.width();
    const int pictureWidth = std::min(picture.width(), width);
    const int pictureHeight = std::min(picture.height(), canvas.height());
    for (int y = 0; y < canvas.height(); ++y) {
        auto* out = reinterpret_cast<QRgb*>(canvas.scanLine(y));
        int x = 0;
        if (y < pictureHeight) {
            const auto* in = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
            for (; x < pictureWidth; ++x) {
                QRgb pixel = in[x];
                for (const Recolouring& r : recolourings)
                    if ((pixel & 0xFFFFFF) == (r.from & 0xFFFFFF))
                        pixel = r.to | 0xFF000000;
                out[x] = pixel;
            }
        }
        // Fills what the picture left: with a canvas 100 wide and a picture 80 wide, x is 80 and
        // 20 pixels turn white; below the picture x is 0 and the whole row does.
        std::fill(out + x, out + width, QRgb{0xFFFFFFFF});
    }
}

}  // namespace tavimbo
