// The body pictures every slot shows, pixel for pixel against the way they
// were first made: each picture decoded from the resources on its own and
// recoloured by a plain walk over every pixel, kept here as the reference.
#include "app/AppResources.h"
#include "app/BodyPictures.h"
#include "app/InstrumentView.h"
#include "app/ViewManager.h"

#include <QImage>
#include <QPainter>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <utility>

namespace tavimbo {
namespace {

namespace reference {

void recolour(QImage& img, QRgb from, QRgb to)
{
    for (int y = 0; y < img.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x)
            if ((line[x] & 0xFFFFFF) == from)
                line[x] = 0xFF000000 | to;
    }
}

QImage loadPicture(int id)
{
    initAppResources();
    QImage img(QStringLiteral(":/bitmaps/%1.png").arg(id));
    if (img.isNull()) {
        img = QImage(kPictureWidth, kPictureHeight, QImage::Format_RGB32);
        img.fill(Qt::white);
    }
    return img.convertToFormat(QImage::Format_RGB32);
}

// [normal, playing] of one picture for one slot.
std::pair<QImage, QImage> pictures(int id, InstrumentSlot slot)
{
    QImage normal = loadPicture(id);
    recolour(normal, 0x000000, slotBodyColour(slot));
    QImage playing = normal.copy();
    recolour(playing, 0xC8C8C8, slotLightColour(slot));
    return {normal, playing};
}

}  // namespace reference

// The first pixel whose 32 bits differ (the unused alpha byte of RGB32
// included), or "" when the images are the same.
std::string difference(const QImage& got, const QImage& want)
{
    if (got.size() != want.size())
        return "size";
    if (got.format() != want.format() || want.depth() != 32)
        return "format";
    for (int y = 0; y < want.height(); ++y) {
        const auto* g = reinterpret_cast<const QRgb*>(got.constScanLine(y));
        const auto* w = reinterpret_cast<const QRgb*>(want.constScanLine(y));
        for (int x = 0; x < want.width(); ++x)
            if (g[x] != w[x])
                return std::to_string(x) + "," + std::to_string(y);
    }
    return {};
}

struct FourSlots {
    QWidget windows[kMaxInstruments];
    InstrumentModel m;
    std::unique_ptr<ViewManager> views;

    FourSlots()
    {
        for (InstrumentSlot s = 0; s < kMaxInstruments; ++s)
            m.createSlot(s, kDefaultRange);
        const QRect placement(10, 130, 383, 200);
        views = std::make_unique<ViewManager>(new InstrumentView(&windows[0]), placement, ViewManager::Callbacks{},
                                              kStandardBodyPictures, m);
        for (InstrumentSlot s = 1; s < kMaxInstruments; ++s)
            views->registerSlot(new InstrumentView(&windows[s]), placement, s, {});
    }
};

TEST(BodyPictureIdentity, EveryAngleAndVariantOfBothBodiesInEverySlotAsTheReferenceMakesThem)
{
    FourSlots four;
    int compared = 0;
    // The standard body as constructed, then the cat-eared one and the
    // standard one again as the body box switches them.
    bool constructed = true;
    for (const BodyPictureIds* ids : {&kStandardBodyPictures, &kCatEaredBodyPictures, &kStandardBodyPictures}) {
        if (!std::exchange(constructed, false))
            for (InstrumentSlot s = 0; s < kMaxInstruments; ++s)
                four.views->setBodyPictures(s, *ids);
        for (InstrumentSlot s = 0; s < kMaxInstruments; ++s) {
            // The hand off the picture, so the canvas shows it whole.
            four.m.setPitchHand(s, 300, 100);
            for (int a = 0; a < 8; ++a) {
                const auto [normal, playing] = reference::pictures((*ids)[static_cast<std::size_t>(a)], s);
                const std::string where = std::to_string(s) + "/" + std::to_string(a) + " at ";
                EXPECT_EQ(difference(four.views->picture(s, a, false), normal), "") << where;
                EXPECT_EQ(difference(four.views->picture(s, a, true), playing), "") << where;
                // And as the canvas draws them.
                four.views->setAngle(s, a * 45);
                for (bool on : {false, true}) {
                    four.views->setPlaying(s, on);
                    const QImage shown = four.views->surface(s).copy(0, 0, kPictureWidth, kPictureHeight);
                    EXPECT_EQ(difference(shown, on ? playing : normal), "") << where << (on ? "playing" : "");
                }
                compared += 2;
            }
        }
    }
    EXPECT_EQ(compared, 3 * kMaxInstruments * 8 * 2);
}

TEST(BodyPictureIdentity, RecolouringRandomImagesAsThePixelWalkDoes)
{
    // Pixels mostly of the colours that matter, some differing from them
    // only in alpha or in one bit, some anything at all.
    const QRgb vocabulary[] = {0xFF000000, 0x00000000, 0x7F000000, 0xFF000001, 0xFFC8C8C8, 0x10C8C8C8,
                               0xFFC8C8C9, 0xFFFFFFFF, 0xFFFF0000, 0xFFFFC8C8};
    std::mt19937 rng(20261218);
    auto pixel = [&] {
        return rng() % 8 ? vocabulary[rng() % std::size(vocabulary)] : static_cast<QRgb>(rng());
    };
    int changedImages = 0, sharedImages = 0;
    for (int round = 0; round < 2000; ++round) {
        const QImage::Format format = round % 2 ? QImage::Format_ARGB32 : QImage::Format_RGB32;
        const int width = 1 + static_cast<int>(rng() % 150);
        const int height = 1 + static_cast<int>(rng() % 40);
        QImage original(width, height, format);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                reinterpret_cast<QRgb*>(original.scanLine(y))[x] = pixel();
        const QImage untouched = original.copy();
        const QRgb from = rng() % 4 ? vocabulary[rng() % std::size(vocabulary)] & 0xFFFFFF : rng() & 0xFFFFFF;
        const QRgb to = rng() % 2 ? vocabulary[rng() % std::size(vocabulary)] : static_cast<QRgb>(rng());

        QImage want = original.copy();
        reference::recolour(want, from, to);
        QImage got = original;  // shares the pixels, as a slot's picture shares the decoded one
        recolour(got, from, to);
        ASSERT_EQ(difference(got, want), "") << "round " << round;
        ASSERT_EQ(difference(original, untouched), "") << "the shared pixels were written, round " << round;
        if (got.constBits() == original.constBits())
            ++sharedImages;
        else
            ++changedImages;
        EXPECT_EQ(got.constBits() == original.constBits(), difference(want, untouched).empty()) << "round " << round;
    }
    EXPECT_GT(changedImages, 500);
    EXPECT_GT(sharedImages, 100);
}

TEST(BodyPictureIdentity, DrawingARecolouredPictureDrawsWhatThePixelWalkMakes)
{
    // The canvas draws its picture recoloured in one pass: the same as the
    // walk's picture drawn on white, with canvases wider, narrower, taller
    // and lower than the picture.
    std::mt19937 rng(20261219);
    const QRgb colours[] = {0xFF000000, 0xFFC8C8C8, 0xFFFFFFFF, 0xFFFF0000, 0xFF0000FF};
    for (int round = 0; round < 400; ++round) {
        QImage picture(1 + static_cast<int>(rng() % 60), 1 + static_cast<int>(rng() % 30), QImage::Format_RGB32);
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                picture.setPixel(x, y, colours[rng() % std::size(colours)]);
        const QRgb body = colours[rng() % std::size(colours)] & 0xFFFFFF;
        const QRgb light = static_cast<QRgb>(rng());
        const bool playing = rng() % 2;
        QImage recoloured = picture.copy();
        reference::recolour(recoloured, 0x000000, body);
        if (playing)
            reference::recolour(recoloured, 0xC8C8C8, light);
        QImage want(1 + static_cast<int>(rng() % 80), 1 + static_cast<int>(rng() % 40), QImage::Format_RGB32);
        want.fill(Qt::white);
        {
            QPainter p(&want);
            p.drawImage(QPoint(0, 0), recoloured);
        }
        QImage got(want.size(), QImage::Format_RGB32);
        got.fill(Qt::black);
        if (playing)
            drawRecolouredPicture(got, picture, {{0x000000, body}, {0xC8C8C8, light}});
        else
            drawRecolouredPicture(got, picture, {{0x000000, body}});
        ASSERT_EQ(difference(got, want), "") << "round " << round;
    }
}

TEST(BodyPictureIdentity, EachPictureIsDecodedOnceForTheProcess)
{
    const QImage first = decodedBodyPicture(131);
    EXPECT_EQ(first.constBits(), decodedBodyPicture(131).constBits());
    EXPECT_EQ(difference(first, reference::loadPicture(131)), "");
    // No such bitmap: a white picture to play on.
    const QImage missing = decodedBodyPicture(999);
    EXPECT_EQ(difference(missing, reference::loadPicture(999)), "");
    EXPECT_EQ(missing.pixel(0, 0), 0xFFFFFFFF);
    // Slot 3 keeps the black body, so its front picture is the decoded one.
    FourSlots four;
    EXPECT_EQ(four.views->picture(3, 0, false).constBits(), first.constBits());
    EXPECT_NE(four.views->picture(0, 0, false).constBits(), first.constBits());
}

}  // namespace
}  // namespace tavimbo
