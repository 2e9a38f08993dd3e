// Renders what a player sees to PNG files in <build>/screenshots, so the
// windows can be looked at without a display: the main dialog and the
// instrument window with the standard body, the cat-eared body, the back
// view and the guide.
#include "app/InstrumentDialog.h"
#include "app/InstrumentView.h"
#include "app/MainDialog.h"
#include "app/QtJapanese.h"
#include "app/QtPrompts.h"
#include "app/ViewManager.h"
#include "audio/VirtualWaveOutBackend.h"
#include "tests/app/AppTestSupport.h"
#include "tests/support/RecordingPrompts.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QRegularExpression>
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

namespace tavimbo {
namespace {

// The save dialog a player meets when saving a performance, with Qt's own
// texts in Japanese as the program loads them.
TEST(Screenshots, TheSaveDialogSpeaksJapanese)
{
    ASSERT_TRUE(installJapaneseQtTexts(*QCoreApplication::instance()))
        << "Qt's Japanese translation is missing (qt6-translations-l10n)";
    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    QtPathAsker::prepare(dialog, PathRequest{PathRequest::Kind::Save, "qnl", "data files|*.qnl|"});
    dialog.setDirectory(QStringLiteral(TAVIMBO_SOURCE_DIR));
    dialog.show();
    QCoreApplication::processEvents();
    shoot(&dialog, "save-dialog.png");

    const auto* buttons = dialog.findChild<QDialogButtonBox*>();
    ASSERT_NE(buttons, nullptr);
    for (const QAbstractButton* b : buttons->buttons())
        EXPECT_FALSE(b->text().contains(QStringLiteral("Save")) || b->text().contains(QStringLiteral("Cancel")))
            << b->text().toStdString();
    for (QFileDialog::DialogLabel label : {QFileDialog::LookIn, QFileDialog::FileName, QFileDialog::FileType})
        EXPECT_FALSE(dialog.labelText(label).contains(QRegularExpression(QStringLiteral("^[A-Za-z :]+$"))))
            << dialog.labelText(label).toStdString();
    EXPECT_NE(dialog.windowTitle(), QStringLiteral("Save As"));
}

}  // namespace
}  // namespace tavimbo
