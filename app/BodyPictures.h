#pragma once

#include <QImage>

#include <initializer_list>

namespace tavimbo {

// The body picture of a bitmap identifier as the resources hold it, in the
// 32-bit format the canvases are drawn in: decoded the first time it is
// asked for and kept, unchanged, for the rest of the process, so every slot
// and every view manager shares one decoding. A picture the resources lack
// is a white one of the picture size. Any thread (a lock guards the table);
// the program asks only on the UI thread.
QImage decodedBodyPicture(int id);

// Every pixel of exactly the colour from (alpha ignored) becomes to, opaque.
// img is 32 bits a pixel. An image in which no pixel changes stays shared.
void recolour(QImage& img, QRgb from, QRgb to);

struct Recolouring {
    QRgb from;
    QRgb to;
};

// Fills canvas white and copies picture into its top left, each pixel
// recoloured by each recolouring in turn as recolour() does: what drawing
// the recoloured picture on a white canvas gives, without making it. Both
// images are 32 bits a pixel.
void drawRecolouredPicture(QImage& canvas, const QImage& picture, std::initializer_list<Recolouring> recolourings);

}  // namespace tavimbo
