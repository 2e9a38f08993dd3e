// Renders what a player sees to PNG files in <build>/screenshots, so the
// windows can be looked at without a display: the main dialog and the
// instrument window with the standard body, the cat-eared body, the back
// view and the guide, the take window, and the save dialog. The README
// shows all but the save dialog from docs/images; each rendered picture must match its copy there pixel
// for pixel, so a change to a window cannot leave the README behind.
// TAVIMBO_UPDATE_SCREENSHOTS=1 writes the rendered pictures there instead.
#include "app/AppMessages.h"
#include "app/InstrumentDialog.h"
#include "app/InstrumentView.h"
#include "app/MainDialog.h"
#include "app/QtJapanese.h"
#include "app/QtPrompts.h"
#include "app/TakeWindow.h"
#include "app/ViewManager.h"
#include "audio/VirtualWaveOutBackend.h"
#include "midi/MidiImport.h"
#include "model/PitchTable.h"
#include "model/SteppedScheduler.h"
#include "tests/app/AppTestSupport.h"
#include "tests/app/TestProgram.h"
#include "tests/support/RecordingPrompts.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTreeView>
#include <gtest/gtest.h>

namespace tavimbo {
namespace {

enum class Picture { InBuildOnly, InReadme };

QString docsImagePath(const char* name)
{
    return QDir(QStringLiteral(TAVIMBO_SOURCE_DIR "/docs/images")).filePath(QString::fromUtf8(name));
}

// Empty when the pictures are the same, else what differs.
std::string differenceOf(const QImage& rendered, const QImage& kept)
{
    if (kept.isNull())
        return "it is missing";
    if (kept.size() != rendered.size())
        return "it is " + std::to_string(kept.width()) + "x" + std::to_string(kept.height()) + ", the window " +
               std::to_string(rendered.width()) + "x" + std::to_string(rendered.height());
    const QImage keptRgb = kept.convertToFormat(QImage::Format_RGB32);
    long differing = 0;
    QPoint first;
    for (int y = 0; y < rendered.height(); ++y)
        for (int x = 0; x < rendered.width(); ++x)
            if ((rendered.pixel(x, y) & 0xFFFFFF) != (keptRgb.pixel(x, y) & 0xFFFFFF) && differing++ == 0)
                first = {x, y};
    if (differing == 0)
        return {};
    return std::to_string(differing) + " of " + std::to_string(long(rendered.width()) * rendered.height()) +
           " pixels differ, the first at (" + std::to_string(first.x()) + ", " + std::to_string(first.y()) + ")";
}

void keepReadmeCopyCurrent(const QImage& rendered, const char* name)
{
    const QString path = docsImagePath(name);
    const std::string difference = differenceOf(rendered, QImage(path));
    if (difference.empty())
        return;
    if (qEnvironmentVariableIntValue("TAVIMBO_UPDATE_SCREENSHOTS") == 1) {
        EXPECT_TRUE(rendered.save(path)) << path.toStdString();
        return;
    }
    ADD_FAILURE() << "docs/images/" << name << ", shown in README.md, is not the picture the test renders ("
                  << TAVIMBO_SCREENSHOT_DIR << "/" << name << "): " << difference
                  << ".\nIf the window is meant to look like this now, refresh the README's pictures with\n"
                  << "  TAVIMBO_UPDATE_SCREENSHOTS=1 QT_QPA_PLATFORM=offscreen "
                  << QCoreApplication::applicationFilePath().toStdString() << " --gtest_filter='Screenshots.*'\n"
                  << "and commit docs/images.";
}

QImage shoot(QWidget* w, const char* name, Picture picture = Picture::InReadme)
{
    QCoreApplication::sendPostedEvents();
    const QImage img = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QDir().mkpath(QStringLiteral(TAVIMBO_SCREENSHOT_DIR));
    EXPECT_TRUE(img.save(QDir(QStringLiteral(TAVIMBO_SCREENSHOT_DIR)).filePath(QString::fromUtf8(name))));
    if (picture == Picture::InReadme)
        keepReadmeCopyCurrent(img, name);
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
    VirtualWaveOutScope sound;
    test::MessageRecorder messages;
    test::MainDialogWithSession main;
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

// The take window of a MIDI melody on the cat-eared body, replayed on the
// stepped clock to 7.5 s with a singer's readings along it: the curve with
// its scoops and the gaps where the notes lie in the body, the volume lane,
// the voice's dots and the cursor.
TEST(Screenshots, TakeWindow)
{
    SteppedScheduler scheduler;
    VirtualWaveOutScope sound;
    test::MessageRecorder messages;
    test::MainDialogWithSession main(MainDialog::FirstInstrument::AtOnce, Session::Options{.scheduler = &scheduler});
    Session& session = main.session();
    session.engine().setClock([&scheduler] { return static_cast<std::int32_t>(scheduler.now()); });
    InstrumentDialog* w = main.instrument(0);
    ASSERT_TRUE(importMidi(session.model(), 0, TAVIMBO_MIDI_DATA_DIR "/format1_melody.mid", w->recordBuffer(),
                           [] { return 1; }));
    w->playButton()->click();
    w->bodyCombo()->setCurrentIndex(1);
    w->showTakeAction()->trigger();
    TakeWindow* take = w->takeWindow();
    ASSERT_NE(take, nullptr);
    take->resize(960, 560);
    main.start();
    QCoreApplication::sendPostedEvents();
    // A reading every 371.5 ms, a little off the note the hand is on.
    const int offsets[] = {-30, 10, 25, -15, 5, 40, -45, 0};
    for (int t = 0, k = 0; t < 7500; t += 10) {
        scheduler.runUntil(t);
        QCoreApplication::sendPostedEvents();
        if (t % 370 == 0 && t > 0) {
            const int note = nearest(session.model().frequency(0)).index;
            const int cents = offsets[k++ % std::size(offsets)];
            postAppMessage(w, msg::kVoiceReport, note, cents);
            QCoreApplication::sendPostedEvents();
        }
        take->view()->refresh();
    }
    const QImage shot = shoot(take, "take.png");
    EXPECT_GT(countColour(shot, shot.rect(), takeColourOf(0)), 2000);
    EXPECT_GT(countColour(shot, shot.rect(), takecolours::kVoice), 15 * 18);
    EXPECT_GT(countColour(shot, shot.rect(), takecolours::kCursor), 2 * 400);
    main.stop();
}

}  // namespace
}  // namespace tavimbo

namespace tavimbo {
namespace {

// Waits for the file system model to list `count` entries under `root`,
// with their details: it reads the folder on a thread of its own.
bool waitForEntries(const QAbstractItemModel& model, const QModelIndex& root, int count)
{
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        bool ready = model.rowCount(root) == count;
        for (int row = 0; ready && row < count; ++row)
            ready = !model.index(row, 3, root).data().toString().isEmpty();
        if (ready)
            return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return false;
}

// The save dialog a player meets when saving a performance, with Qt's own
// texts in Japanese as the program loads them, and the folder's listing in
// Japanese too: the type column, the sizes and the dates. Shown in a folder
// of its own, with one subfolder and one performance file.
TEST(Screenshots, TheSaveDialogSpeaksJapanese)
{
    ASSERT_TRUE(installJapaneseQtTexts(*QCoreApplication::instance()))
        << "Qt's Japanese translation is missing (qt6-translations-l10n)";
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QDateTime modified(QDate(2024, 3, 5), QTime(7, 8));
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("練習")));
    QFile performance(folder.filePath(QStringLiteral("演奏.qnl")));
    ASSERT_TRUE(performance.open(QIODevice::WriteOnly));
    ASSERT_EQ(performance.write(QByteArray::fromHex("51 4e 4c 00 01 02 03")), 7);
    ASSERT_TRUE(performance.flush());
    ASSERT_TRUE(performance.setFileTime(modified, QFileDevice::FileModificationTime));
    performance.close();

    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    QtPathAsker::prepare(dialog, PathRequest{PathRequest::Kind::Save, "qnl", "data files|*.qnl|"});
    dialog.setDirectory(folder.path());
    dialog.show();
    const auto* view = dialog.findChild<QTreeView*>();
    ASSERT_NE(view, nullptr);
    const QAbstractItemModel& listing = *view->model();
    ASSERT_TRUE(waitForEntries(listing, view->rootIndex(), 2));
    shoot(&dialog, "save-dialog.png", Picture::InBuildOnly);

    const auto* buttons = dialog.findChild<QDialogButtonBox*>();
    ASSERT_NE(buttons, nullptr);
    for (const QAbstractButton* b : buttons->buttons())
        EXPECT_FALSE(b->text().contains(QStringLiteral("Save")) || b->text().contains(QStringLiteral("Cancel")))
            << b->text().toStdString();
    for (QFileDialog::DialogLabel label : {QFileDialog::LookIn, QFileDialog::FileName, QFileDialog::FileType})
        EXPECT_FALSE(dialog.labelText(label).contains(QRegularExpression(QStringLiteral("^[A-Za-z :]+$"))))
            << dialog.labelText(label).toStdString();
    EXPECT_NE(dialog.windowTitle(), QStringLiteral("Save As"));

    // Folders come first; the columns are name, size, type and date.
    const auto cell = [&](int row, int column) {
        return listing.index(row, column, view->rootIndex()).data().toString().toStdString();
    };
    EXPECT_EQ(cell(0, 0), "練習");
    EXPECT_EQ(cell(0, 2), "フォルダ");
    EXPECT_EQ(cell(1, 0), "演奏.qnl");
    EXPECT_EQ(cell(1, 1), "7 バイト");
    // The file's type is its MIME type's description, in Japanese.
    EXPECT_FALSE(cell(1, 2).empty());
    EXPECT_EQ(cell(1, 2).find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"), std::string::npos)
        << cell(1, 2);
    EXPECT_EQ(cell(1, 3), "2024/03/05 7:08");
    EXPECT_TRUE(QString::fromStdString(cell(0, 3))
                    .contains(QRegularExpression(QStringLiteral("^20\\d\\d/\\d\\d/\\d\\d \\d?\\d:\\d\\d$"))))
        << cell(0, 3);
}

}  // namespace
}  // namespace tavimbo
