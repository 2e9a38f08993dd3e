/*
 * Checks the body pictures in the resources, then the manager that composes them with the pitch
 * hand and the key guide into a canvas and turns mouse events into hand moves and knob calls. The
 * picture tests count pixels by exact colour. The manager tests share a fixture of model, host
 * widget, view and manager, whose callbacks only count or append letters. Drawing tests change the
 * model, cause a redraw and read pixels of the canvas; mouse tests send events to the view and
 * read the model or the counters.
 */
#include "app/AppResources.h"
#include "app/InstrumentView.h"
#include "app/ViewManager.h"
#include "tests/app/AppTestSupport.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>
#include <set>

namespace tavimbo {
namespace {

// Pixels are compared as whole QRgb values. QImage::pixel gives alpha 0xFF for Format_RGB32, so
// these constants carry it too.
constexpr QRgb kBlack = 0xFF000000;
constexpr QRgb kGrey = 0xFFC8C8C8;
constexpr QRgb kWhite = 0xFFFFFFFF;

// The resources must be registered before the path is looked up. A picture that does not load
// comes back null with size 0 x 0, which the size assertion in the first test catches before its
// pixels are read.
QImage resourcePicture(int id)
{
    initAppResources();
    return QImage(QStringLiteral(":/bitmaps/%1.png").arg(id)).convertToFormat(QImage::Format_RGB32);
}

// QRect's right() and bottom() are the last column and row inside, hence the <= in both loops. The
// rectangle must lie within the picture.
int countInside(const QImage& img, QRect r, QRgb colour)
{
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            n += img.pixel(x, y) == colour;
    return n;
}

TEST(BodyPictures, SixteenPicturesInThreeColoursFillingTheBody)
{
    for (const BodyPictureIds* ids : {&kStandardBodyPictures, &kCatEaredBodyPictures}) {
        for (int id : *ids) {
            const QImage img = resourcePicture(id);
            ASSERT_EQ(img.size(), QSize(133, 200)) << id;
            std::set<QRgb> colours;
            QRect black;
            for (int y = 0; y < img.height(); ++y)
                for (int x = 0; x < img.width(); ++x) {
                    // Collecting every colour shows up a single antialiased pixel as a fourth one.
                    // That matters because the recolouring replaces exact matches only.
                    colours.insert(img.pixel(x, y));
                    // The united rectangle starts null, so the first black pixel sets it and later
                    // ones stretch it to the bounds of the black area.
                    if (img.pixel(x, y) == kBlack)
                        black |= QRect(x, y, 1, 1);
                }
            EXPECT_EQ(colours, (std::set<QRgb>{kBlack, kGrey, kWhite})) << id;
            // Roughly the mute rectangle, x 30..100 and y 20..180 (the side views are narrower).
            EXPECT_LE(black.left(), 40) << id;
            EXPECT_GE(black.right(), 92) << id;
            EXPECT_LE(black.top(), 24) << id;
            EXPECT_GE(black.bottom(), 176) << id;
        }
    }
}

TEST(BodyPictures, KnobsSitInTheKnobAreasOfTheBackViews)
{
    for (int id : {135, 152}) {
        const QImage back = resourcePicture(id);
        // Built from two corner points, both inside: (46, 128) to (60, 142) is 15 x 15 = 225
        // pixels, of which at least 40 must be grey.
        for (QRect area : {QRect(QPoint(46, 128), QPoint(60, 142)), QRect(QPoint(86, 126), QPoint(98, 142)),
                           QRect(QPoint(86, 146), QPoint(100, 160))})
            EXPECT_GE(countInside(back, area, kGrey), 40) << id << " at " << area.x() << "," << area.y();
    }
    // The front shows the face instead: no knob there.
    EXPECT_EQ(countInside(resourcePicture(131), QRect(QPoint(46, 128), QPoint(60, 142)), kGrey), 0);
    // This rectangle is given by position and size instead, so it covers x 46..85 and y 35..69.
    EXPECT_GE(countInside(resourcePicture(131), QRect(46, 35, 40, 35), kGrey), 300);
}

class ViewManagerTest : public ::testing::Test {
protected:
    ViewManagerTest()
    {
        m.createSlot(0, kDefaultRange);
        host.resize(409, 370);
        view = new InstrumentView(&host);
        ViewManager::Callbacks c;
        c.onMove = [this](InstrumentSlot) { ++moves; };
        c.onRelease = [this](InstrumentSlot) { ++releases; };
        c.onVolumeKnob = [this](InstrumentSlot) { knobs += "V"; };
        c.onTuningKnob = [this](InstrumentSlot) { knobs += "T"; };
        c.onFineKnob = [this](InstrumentSlot) { knobs += "F"; };
        // Constructing the manager already registers the view as slot 0 and places it at this
        // rectangle; no test makes a further call for that.
        views = std::make_unique<ViewManager>(view, QRect(10, 130, 383, 200), c, kStandardBodyPictures, m);
    }

    // Members are destroyed in reverse order, so the manager goes before the host, which deletes
    // the view as its child, and before the model.
    InstrumentModel m;
    QWidget host;
    InstrumentView* view;
    std::unique_ptr<ViewManager> views;
    int moves = 0, releases = 0;
    std::string knobs;
};

TEST_F(ViewManagerTest, RegistrationPlacesTheViewAndRestsTheHands)
{
    EXPECT_EQ(view->geometry(), QRect(10, 130, 383, 200));
    EXPECT_EQ(view->slot(), 0);
    EXPECT_EQ(views->surface(0).size(), QSize(383, 200));
    EXPECT_EQ(views->registeredCount(), 1);
    EXPECT_DOUBLE_EQ(m.pitchHandX(0), 66);
    EXPECT_DOUBLE_EQ(m.volumeHandY(0), 10);
}

TEST_F(ViewManagerTest, AngleFromTheScrollPosition)
{
    // Eight views of 45 degrees, each centred on its own angle. The table agrees with (position +
    // 22) / 45 in whole numbers, modulo 8: 22 gives 44 / 45 = 0, 23 gives 45 / 45 = 1, and 338
    // gives 360 / 45 = 8, which wraps to 0.
    const std::pair<int, int> cases[] = {{0, 0},   {22, 0},  {23, 1},  {67, 1},  {68, 2},  {112, 2}, {113, 3},
                                         {157, 3}, {158, 4}, {180, 4}, {202, 4}, {203, 5}, {247, 5}, {248, 6},
                                         {292, 6}, {293, 7}, {337, 7}, {338, 0}, {360, 0}};
    for (auto [position, index] : cases)
        EXPECT_EQ(ViewManager::angleIndexFor(position), index) << position;
}

TEST_F(ViewManagerTest, RecolouringByExactMatchPerSlot)
{
    const QImage original = resourcePicture(131);
    // Only slot 0 is registered, yet pictures are expected for every slot up to the maximum.
    for (InstrumentSlot s = 0; s < kMaxInstruments; ++s) {
        const QImage& normal = views->picture(s, 0, false);
        const QImage& playing = views->picture(s, 0, true);
        for (int y = 0; y < original.height(); ++y)
            for (int x = 0; x < original.width(); ++x) {
                const QRgb o = original.pixel(x, y);
                const QRgb wantNormal = o == kBlack ? (0xFF000000 | slotBodyColour(s)) : o;
                // Playing changes the grey parts on top of the normal recolouring: black still
                // becomes the body colour and white stays white.
                const QRgb wantPlaying = o == kGrey ? (0xFF000000 | slotLightColour(s)) : wantNormal;
                ASSERT_EQ(normal.pixel(x, y), wantNormal) << s << " " << x << "," << y;
                ASSERT_EQ(playing.pixel(x, y), wantPlaying) << s << " " << x << "," << y;
            }
    }
    // Slot 3 keeps its pictures; only the light parts turn black while playing.
    EXPECT_EQ(views->picture(3, 0, false), original);
}

TEST_F(ViewManagerTest, CanvasShowsPictureHandAndGuideRightOfThePicture)
{
    m.setPitchHand(0, 200.7, 100.2);
    // The picture is 133 pixels wide, so the guide line at 120 falls on it and is left out, while
    // 250 and 332 lie to its right.
    const int xs[] = {120, 250, 332};
    views->showGuide(0, xs, 3, 57);  // 57 white key, 58 black, 59 white
    const QImage& c = views->surface(0);
    EXPECT_EQ(c.pixel(66, 40), views->picture(0, 0, false).pixel(66, 40));
    // The hand's x of 200.7 is cut to 200, putting the circle's left edge at 190; rounding would
    // move it to 191.
    EXPECT_EQ(c.pixel(200 - 10, 100), qRgb(192, 0, 0));  // outer circle, x truncated
    EXPECT_EQ(c.pixel(200, 100), kWhite);                // filled white inside
    EXPECT_EQ(c.pixel(120, 90), views->picture(0, 0, false).pixel(120, 90));  // over the picture: not drawn
    EXPECT_EQ(c.pixel(250, 95), qRgb(0, 255, 0));
    EXPECT_EQ(c.pixel(332, 105), qRgb(0, 127, 127));
    views->hideGuide(0);
    EXPECT_EQ(views->surface(0).pixel(250, 95), kWhite);
}

TEST_F(ViewManagerTest, TheCanvasShowsWhatTheLastRedrawSawAtEitherScale)
{
    m.setPitchHand(0, 200, 100);
    views->setPlaying(0, true);
    // A copy, not a reference: QImage detaches on write, so later drawing on the canvas leaves
    // this one as it was.
    const QImage drawn = views->surface(0);
    // Neither the model's hand nor pictures loaded since show before the
    // next redraw, on the canvas or on the screen.
    m.setPitchHand(0, 300, 60);
    views->loadPictures(0, kCatEaredBodyPictures);
    EXPECT_EQ(views->surface(0), drawn);
    for (const int scale : {1, 2}) {
        views->setScale(0, scale);
        QImage screen(383 * scale, 200 * scale, QImage::Format_RGB32);
        screen.fill(Qt::black);
        {
            QPainter p(&screen);
            views->paintSlot(p, 0);
        }
        int wrong = 0;
        for (int y = 0; y < screen.height(); ++y)
            for (int x = 0; x < screen.width(); ++x)
                wrong += screen.pixel(x, y) != drawn.pixel(x / scale, y / scale);
        // Whole-number division maps each block of scale x scale screen pixels to one canvas
        // pixel, so any smoothing in the enlargement would count as wrong.
        EXPECT_EQ(wrong, 0) << "scale " << scale;
    }
    views->redrawCanvas(0);
    EXPECT_EQ(views->surface(0).pixel(300 - 10, 60), qRgb(192, 0, 0));
    EXPECT_EQ(views->surface(0).pixel(66, 12), kWhite) << "the ears instead of the antenna";
    EXPECT_NE(drawn.pixel(66, 12), kWhite);
}

TEST_F(ViewManagerTest, DragMovesThePitchHandOnlyWhilePressed)
{
    test::hover(view, {150, 60});
    EXPECT_DOUBLE_EQ(m.pitchHandX(0), 66);  // a move without a press changes nothing
    test::press(view, {150, 60});
    EXPECT_DOUBLE_EQ(m.pitchHandX(0), 66);  // nor does the press itself
    test::dragTo(view, {151, 61});
    EXPECT_DOUBLE_EQ(m.pitchHandX(0), 151);
    EXPECT_DOUBLE_EQ(m.pitchHandY(0), 61);
    EXPECT_EQ(moves, 1);
    test::release(view, {151, 61});
    EXPECT_EQ(releases, 1);
    EXPECT_FALSE(views->isPressed(0));
}

TEST_F(ViewManagerTest, DoubledScaleHalvesTheMouse)
{
    views->setScale(0, 2.0);
    EXPECT_EQ(view->size(), QSize(766, 400));
    EXPECT_EQ(view->pos(), QPoint(10, 130));
    EXPECT_EQ(views->surface(0).size(), QSize(383, 200));
    test::press(view, {400, 200});
    // The move goes to the very point of the press and still sets the hand, since the position
    // comes from the move: 400 / 2 = 200. The next one, 401 / 2, keeps its half pixel.
    test::dragTo(view, {400, 200});
    EXPECT_DOUBLE_EQ(m.pitchHandX(0), 200.0);
    EXPECT_DOUBLE_EQ(m.pitchHandY(0), 100.0);
    test::dragTo(view, {401, 201});
    EXPECT_DOUBLE_EQ(m.pitchHandX(0), 200.5);
}

TEST_F(ViewManagerTest, LeavingWithTheButtonHeldEndsThePressOnce)
{
    test::press(view, {200, 100});
    test::leave(view);
    EXPECT_EQ(releases, 1);
    test::leave(view);
    test::release(view, {200, 100});
    EXPECT_EQ(releases, 1);
    // A drag out of the view ends it as well, once.
    test::press(view, {200, 100});
    // x 500 is beyond the view's width of 383, so this move ends the press without moving the
    // hand, which still rests at 66 afterwards.
    test::dragTo(view, {500, 100});
    test::dragTo(view, {501, 100});
    test::release(view, {501, 100});
    EXPECT_EQ(releases, 2);
    EXPECT_DOUBLE_EQ(m.pitchHandX(0), 66);
}

TEST_F(ViewManagerTest, KnobsAnswerOnlyAtTheBackView)
{
    views->setAngle(0, 135);  // angle index 3
    test::press(view, {50, 130});
    test::release(view, {50, 130});
    EXPECT_EQ(knobs, "");
    views->setAngle(0, 180);
    // The knob areas include their edges: (100, 160) is the last point of the fine knob and
    // answers, while (101, 160) and (45, 135) lie one pixel outside and add no letter.
    for (QPoint p : {QPoint(50, 130), QPoint(86, 142), QPoint(86, 146), QPoint(100, 160), QPoint(101, 160),
                     QPoint(45, 135)}) {
        test::press(view, p);
        test::release(view, p);
    }
    EXPECT_EQ(knobs, "VTFF");
    views->setScale(0, 2.0);
    test::press(view, {100, 260});  // canvas (50, 130)
    EXPECT_EQ(knobs, "VTFFV");
    EXPECT_TRUE(views->isPressed(0));  // the press goes on after the dialog
}

}  // namespace
}  // namespace tavimbo
