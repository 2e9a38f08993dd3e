#include "app/QtPrompts.h"

#include <QDir>
#include <QFileDialog>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tavimbo {
namespace {

TEST(QtPrompts, BarSeparatedFiltersBecomeQtFilters)
{
    EXPECT_EQ(qtFilterFromBarList("data files|*.qnl|midi files|*.mid|"),
              QStringLiteral("data files (*.qnl);;midi files (*.mid)"));
    EXPECT_EQ(qtFilterFromBarList("waves|*.wav;*.aif|"), QStringLiteral("waves (*.wav *.aif)"));
    EXPECT_EQ(qtFilterFromBarList(""), QString());
}

TEST(QtPrompts, FileDialogsOpenWhereThePlayerCanSave)
{
    EXPECT_EQ(startFolderFor(QStringLiteral("/home/me/takes"), true, QStringLiteral("/home/me")),
              QStringLiteral("/home/me/takes"));
    // The install folder of an installed program is not the player's to write.
    EXPECT_EQ(startFolderFor(QStringLiteral("/usr/lib/tavimbo"), false, QStringLiteral("/home/me")),
              QStringLiteral("/home/me"));
}

// Each kind of file (its default extension) keeps the folder it was last
// chosen in, in the settings file, and its dialog opens there; a folder that
// is gone is forgotten. The settings file is the test run's own.
TEST(QtPrompts, FileDialogsOpenInTheFolderLastUsedForTheirKind)
{
    QTemporaryDir takes;
    QTemporaryDir sounds;
    ASSERT_TRUE(takes.isValid() && sounds.isValid());
    const PathRequest performance{PathRequest::Kind::Save, "qnl", "data files|*.qnl|"};
    const PathRequest openPerformance{PathRequest::Kind::Open, "qnl", "data files|*.qnl|midi files|*.mid|"};
    const PathRequest sound{PathRequest::Kind::Save, "wav", "音声ファイル|*.wav;*.flac|WAV|*.wav|FLAC|*.flac|"};
    rememberFolder(performance, takes.filePath(QStringLiteral("take.qnl")));
    rememberFolder(sound, sounds.filePath(QStringLiteral("take.flac")));
    EXPECT_EQ(rememberedFolder(openPerformance), takes.path()) << "opening and saving takes share their folder";
    EXPECT_EQ(rememberedFolder(sound), sounds.path());

    QFileDialog dialog;
    QtPathAsker::prepare(dialog, sound);
    EXPECT_EQ(QDir(dialog.directory()).absolutePath(), QDir(sounds.path()).absolutePath());
    QFileDialog other;
    QtPathAsker::prepare(other, openPerformance);
    EXPECT_EQ(QDir(other.directory()).absolutePath(), QDir(takes.path()).absolutePath());

    const QString gone = sounds.path();
    sounds.remove();
    EXPECT_EQ(rememberedFolder(sound), QString()) << gone.toStdString() << " is gone";
    QFileDialog fallback;
    QtPathAsker::prepare(fallback, sound);
    const QString current = QDir::currentPath();
    EXPECT_EQ(QDir(fallback.directory()).absolutePath(),
              QDir(startFolderFor(current, QFileInfo(current).isWritable(), QDir::homePath())).absolutePath());
}

// A name typed without an extension gets the chosen filter's.
TEST(QtPrompts, TheChosenFormatsFilterGivesTheExtension)
{
    QFileDialog dialog;
    QtPathAsker::prepare(dialog, PathRequest{PathRequest::Kind::Save, "wav",
                                             "音声ファイル|*.wav;*.flac|WAV|*.wav|FLAC|*.flac|Ogg Vorbis|*.ogg|"});
    EXPECT_EQ(dialog.defaultSuffix(), QStringLiteral("wav"));
    emit dialog.filterSelected(QStringLiteral("FLAC (*.flac)"));
    EXPECT_EQ(dialog.defaultSuffix(), QStringLiteral("flac"));
    emit dialog.filterSelected(QStringLiteral("Ogg Vorbis (*.ogg)"));
    EXPECT_EQ(dialog.defaultSuffix(), QStringLiteral("ogg"));
    emit dialog.filterSelected(QStringLiteral("音声ファイル (*.wav *.flac)"));
    EXPECT_EQ(dialog.defaultSuffix(), QStringLiteral("wav"));
}

}  // namespace
}  // namespace tavimbo
