// Renders what a player sees to PNG files in <build>/screenshots, so the
// windows can be looked at without a display: the main dialog and the
// instrument window with the standard body, the cat-eared body, the back
// view and the guide.
#include "app/InstrumentDialog.h"
#include "app/InstrumentView.h"
#include "app/MainDialog.h"
#include "app/ViewManager.h"
#include "audio/VirtualWaveOutBackend.h"
#include "tests/app/AppTestSupport.h"
#include "tests/support/RecordingPrompts.h"

#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QPushButton>
#include <QScrollBar>
#include <gtest/gtest.h>

namespace tavimbo {
namespace {

QImage shoot(QWidget* w, const char* name)
{
    QCoreApplication::sendPostedEvents();
    const QImage img = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QDir().mkpath(QStringLiteral(TAVIMBO_SCREENSHOT_DIR));
    EXPECT_TRUE(img.save(QDir(QStringLiteral(TAVIMBO_SCREENSHOT_DIR)).filePath(QString::fromUtf8(name))));
    return img;
}

int countColour(const QImage& img, QRect r, QRgb colour)
{
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            n += (img.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF);
    return n;
}

TEST(Screenshots, MainDialogAndInstrumentWindows)
{
    model().resetAll();
    VirtualWaveOutScope sound;
    test::MessageRecorder messages;
    MainDialog main;
    main.show();
    const QImage mainShot = shoot(&main, "main.png");
    EXPECT_EQ(mainShot.size(), main.size());

    InstrumentDialog* w = main.instrument(0);
    const QRect viewRect = w->view()->geometry();
    InstrumentView* v = w->view();
    test::press(v, {229, 100});
    test::dragTo(v, {229, 100});
    test::release(v, {229, 100});
    QImage shot = shoot(w, "instrument.png");
    EXPECT_GT(countColour(shot, viewRect, qRgb(255, 0, 0)), 3000);  // slot 0's red body
    EXPECT_EQ(shot.pixel(viewRect.x() + 231 - 10, viewRect.y() + 100) & 0xFFFFFF, qRgb(192, 0, 0) & 0xFFFFFF);

    w->guideButton()->click();
    shot = shoot(w, "instrument-guide.png");
    EXPECT_GT(countColour(shot, viewRect, qRgb(0, 127, 127)), 20 * 15);

    w->bodyCombo()->setCurrentIndex(1);
    w->angleBar()->setValue(45);
    shot = shoot(w, "instrument-cat.png");
    EXPECT_GT(countColour(shot, viewRect, qRgb(0, 0, 255)), 10);  // the volume hand

    w->bodyCombo()->setCurrentIndex(0);
    w->angleBar()->setValue(180);
    main.start();
    QCoreApplication::sendPostedEvents();
    shot = shoot(w, "instrument-back.png");
    // The back's knobs light up in the slot's light colour while playing.
    EXPECT_GT(countColour(shot, QRect(viewRect.x() + 46, viewRect.y() + 128, 15, 15), qRgb(255, 200, 200)), 40);
    main.stop();

    w->sizeCombo()->setCurrentIndex(1);
    shot = shoot(w, "instrument-large.png");
    EXPECT_EQ(shot.size(), QSize(792, 570));
}

}  // namespace
}  // namespace tavimbo
