// What guards a take on the way out: the question before quitting with a
// take that was never saved, what counts as saved (a save, a file read
// in), the file the program starts with; and the help's keys.

#include "app/HelpWindow.h"
#include "app/InstrumentDialog.h"
#include "app/MainDialog.h"
#include "app/UnsavedTakes.h"
#include "audio/VirtualWaveOutBackend.h"
#include "midi/PerformanceFile.h"
#include "model/SteppedScheduler.h"
#include "tests/app/TestProgram.h"
#include "tests/support/RecordingPrompts.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tavimbo {
namespace {

class LeavingTheProgramTest : public ::testing::Test {
protected:
    LeavingTheProgramTest()
    {
        dialog = std::make_unique<test::MainDialogWithSession>(MainDialog::FirstInstrument::AtOnce,
                                                               Session::Options{.scheduler = &scheduler});
        dialog->show();
        messages.clear();  // the plug-in's load, which plays no part here
    }

    // Entries as a recording appends them.
    void record(InstrumentSlot slot, int entries)
    {
        RecordBuffer& take = dialog->instrument(slot)->recordBuffer();
        for (int i = 0; i < entries; ++i) {
            PerformanceRecord r;
            r.x = 300.0 + i;
            r.y = 100.0;
            r.dt = 50;
            r.volumeY = -1.0;
            take.append(r);
        }
    }
    std::string file(const char* name) const { return dir.filePath(QString::fromUtf8(name)).toStdString(); }
    bool quits() { return !dialog->isVisible(); }

    SteppedScheduler scheduler;
    VirtualWaveOutScope sound;
    test::MessageRecorder messages;
    test::ScriptedPathAsker paths;
    QTemporaryDir dir;
    std::unique_ptr<MainDialog> dialog;
};

TEST_F(LeavingTheProgramTest, NothingRecordedQuitsWithoutAQuestion)
{
    dialog->exitButton()->click();
    EXPECT_TRUE(quits());
    EXPECT_TRUE(messages.questions().empty());
}

// The stray key of today: Escape (and Enter, on the default 終了 button)
// asked nothing and the take was gone.
TEST_F(LeavingTheProgramTest, AStrayKeyAsksAndCancelKeepsTheProgram)
{
    dialog->addInstrument();
    record(1, 3);
    messages.answerNext(Answer::Cancel);
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    EXPECT_FALSE(quits());
    ASSERT_EQ(messages.questions().size(), 1u);
    EXPECT_EQ(messages.questions()[0], "楽器 2 の演奏はまだ保存されていません。\n終了する前に保存しますか?");

    messages.answerNext(Answer::Cancel);
    QTest::keyClick(dialog.get(), Qt::Key_Return);
    EXPECT_FALSE(quits());
    EXPECT_EQ(messages.questions().size(), 2u);
    EXPECT_EQ(dialog->instrument(1)->recordBuffer().count(), 3) << "the take is untouched";
}

TEST_F(LeavingTheProgramTest, NoQuitsWithoutSaving)
{
    record(0, 2);
    messages.answerNext(Answer::No);
    dialog->reject();
    EXPECT_TRUE(quits());
    EXPECT_TRUE(paths.requests().empty());
}

// はい saves each unsaved take in turn; a save the player cancels keeps the
// program open, and the take is asked about again next time.
TEST_F(LeavingTheProgramTest, YesSavesEveryUnsavedTakeBeforeQuitting)
{
    dialog->addInstrument();
    dialog->addInstrument();
    record(0, 2);
    record(2, 4);
    messages.answerNext(Answer::Yes);
    paths.answer(file("first.qnl"));  // the second save is cancelled
    dialog->reject();
    EXPECT_FALSE(quits());
    EXPECT_EQ(messages.questions().back(), "楽器 1、3 の演奏はまだ保存されていません。\n終了する前に保存しますか?");
    EXPECT_TRUE(QFile::exists(QString::fromStdString(file("first.qnl"))));

    messages.answerNext(Answer::Yes);
    paths.answer(file("third.qnl"));
    dialog->reject();
    EXPECT_TRUE(quits());
    EXPECT_EQ(messages.questions().back(), "楽器 3 の演奏はまだ保存されていません。\n終了する前に保存しますか?");
    auto read = std::make_unique<RecordBuffer>();
    ASSERT_TRUE(loadPerformance(file("third.qnl"), *read));
    EXPECT_EQ(read->count(), 4);
}

// A take as its file holds it is safe; one recorded on after that is not.
TEST_F(LeavingTheProgramTest, ASavedOrLoadedTakeIsSafeUntilItChanges)
{
    record(0, 2);
    paths.answer(file("take.qnl"));
    dialog->savePerformanceOf(0);
    EXPECT_FALSE(dialog->hasUnsavedTake(0));
    record(0, 1);
    EXPECT_TRUE(dialog->hasUnsavedTake(0));

    dialog->addInstrument();
    ASSERT_TRUE(dialog->openFileInto(1, file("take.qnl")));
    EXPECT_EQ(dialog->instrument(1)->recordBuffer().count(), 2);
    EXPECT_FALSE(dialog->hasUnsavedTake(1));
    paths.answer(file("take.qnl"));
    dialog->loadPerformanceInto(0);
    EXPECT_FALSE(dialog->hasUnsavedTake(0)) << "the file 読込 read replaces the take";

    dialog->exitButton()->click();
    EXPECT_TRUE(quits());
    EXPECT_TRUE(messages.questions().empty());
}

// The file the program was started with goes through 読込's path: a refused
// one says "error" and leaves the instrument as it was.
TEST_F(LeavingTheProgramTest, AFileToOpenIsReadAsTheLoadButtonReadsIt)
{
    EXPECT_FALSE(dialog->openFileInto(0, file("missing.qnl")));
    EXPECT_EQ(messages.texts(), std::vector<std::string>{"error"});
    EXPECT_TRUE(dialog->instrument(0)->recordBuffer().isEmpty());
    EXPECT_FALSE(dialog->openFileInto(3, file("missing.qnl"))) << "no instrument in that slot";
}

TEST(UnsavedTakesTest, AFingerprintTellsEveryFieldOfEveryEntry)
{
    auto a = std::make_unique<RecordBuffer>();
    PerformanceRecord r;
    r.x = 1.0;
    r.y = 2.0;
    r.dt = 3;
    r.volumeY = 4.0;
    a->append(r);
    const std::uint64_t one = UnsavedTakes::fingerprintOf(*a);
    const std::vector<std::pair<const char*, void (*)(PerformanceRecord&)>> changes{
        {"x", [](PerformanceRecord& e) { e.x = 1.5; }},
        {"y", [](PerformanceRecord& e) { e.y = 2.5; }},
        {"dt", [](PerformanceRecord& e) { e.dt = 4; }},
        {"volumeY", [](PerformanceRecord& e) { e.volumeY = -1.0; }},
    };
    for (const auto& [field, change] : changes) {
        (*a)[0] = r;
        change((*a)[0]);
        EXPECT_NE(UnsavedTakes::fingerprintOf(*a), one) << field;
    }
    (*a)[0] = r;
    EXPECT_EQ(UnsavedTakes::fingerprintOf(*a), one);
    a->append(r);
    EXPECT_NE(UnsavedTakes::fingerprintOf(*a), one) << "one entry more";
}

// F1 opens the help from the main window and from an instrument window;
// Escape and Ctrl+W close it.
TEST_F(LeavingTheProgramTest, F1OpensTheHelpAndEscapeOrCtrlWClosesIt)
{
    const QString saved = QDir::currentPath();
    QDir::setCurrent(QStringLiteral(TAVIMBO_SOURCE_DIR));
    for (QWidget* from : {static_cast<QWidget*>(dialog.get()), static_cast<QWidget*>(dialog->instrument(0))}) {
        for (const QKeyCombination close : {QKeyCombination(Qt::Key_Escape), QKeyCombination(Qt::CTRL | Qt::Key_W)}) {
            from->activateWindow();
            QApplication::setActiveWindow(from);
            QTest::keyClick(from, Qt::Key_F1);
            ASSERT_NE(dialog->helpWindow(), nullptr);
            EXPECT_TRUE(dialog->helpWindow()->isVisible()) << from->windowTitle().toStdString();
            QApplication::setActiveWindow(dialog->helpWindow());
            QTest::keyClick(dialog->helpWindow(), close.key(), close.keyboardModifiers());
            EXPECT_FALSE(dialog->helpWindow()->isVisible()) << QKeySequence(close).toString().toStdString();
        }
    }
    QDir::setCurrent(saved);
    EXPECT_TRUE(dialog->isVisible()) << "Escape in the help closes the help alone";
}

}  // namespace
}  // namespace tavimbo
