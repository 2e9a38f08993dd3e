// Tavimbo --plot: the picture file of a take, the same picture the program
// draws, and what the command refuses, in the program's own process and
// once through the built program with no display at all.

#include "app/CommandLine.h"
#include "app/PlotCommand.h"
#include "app/TakeImage.h"
#include "midi/MidiImport.h"
#include "midi/PerformanceFile.h"
#include "midi/ReplacingFile.h"
#include "tests/support/CaseName.h"
#include "tests/support/RecordingPrompts.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

namespace tavimbo {
namespace {

// Runs the command on small input files in a temporary folder of its own for each test, then
// compares the written PNG with a picture built here by the same drawing functions, so no
// reference image is stored. Most of the work happens in this process: arguments are parsed, the
// command returns its status and a recorder collects its messages. The refusal cases each prepare
// files, and one shared test body checks status, message and the untouched folder. A substitute
// for the file calls makes a write fail, and the last test starts the built program with the
// display variables taken away.
const char* const kMelody = TAVIMBO_MIDI_DATA_DIR "/format1_melody.mid";

// A performance file of three notes, 700 ms each, then the hand in the body.
void writeTake(const QString& path)
{
    // A slot with the default range gives the hand positions of notes 69, 76 and 72, so the file
    // holds positions instead of note numbers.
    InstrumentModel m;
    m.createSlot(0, kDefaultRange);
    auto at = [&m](int note) { return static_cast<double>(m.handXForNote(0, note, 0.0)); };
    // The third field is the wait since the entry before: the first note comes 300 ms after the
    // opening entry, and each following 700 ends one note. They add up to 1 + 300 + 3 * 700 = 2401
    // ms.
    const PerformanceRecord entries[] = {
        {66.0, 100.0, 1, 0, canvas::kVolumeHandLoudest},
        {at(69), canvas::kNoteLineY, 300, 0, -1.0},
        {at(76), canvas::kNoteLineY, 700, 0, -1.0},
        {at(72), canvas::kNoteLineY, 700, 0, -1.0},
        {66.0, 100.0, 700, 0, -1.0},
    };
    std::ofstream f(path.toStdString(), std::ios::binary);
    // The file starts with the entry count, here 5, as four bytes, and the entries follow with
    // nothing between them.
    const auto n = static_cast<std::int32_t>(std::size(entries));
    f.write(reinterpret_cast<const char*>(&n), 4);
    for (const PerformanceRecord& e : entries) {
        std::uint8_t bytes[performancefile::kEntryBytes];
        // Each entry goes through the encoder into exactly kEntryBytes, since writing the struct
        // itself would let its padding and layout into the file.
        encodeEntry(e, bytes);
        f.write(reinterpret_cast<const char*>(bytes), sizeof bytes);
    }
}

QByteArray contentsOf(const QString& path)
{
    // A file that can't be opened reads as empty, the same as an empty one, so a folder compares
    // equal before and after.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class PlotCommandTest : public ::testing::Test {
protected:
    QString path(const QString& name) const { return dir.filePath(name); }
    // The list begins with the option itself, with no program name in front. The result is the
    // status the program would end with.
    int plot(QStringList args) const { return runPlotCommand(parseCommandLine(args)); }
    // Everything in the folder, hidden files (a temporary picture) too.
    QStringList files() const
    {
        // Sorted by name, so two listings can be compared directly. QDir leaves out FIFOs unless
        // QDir::System is given, so pipe.png is not listed and the refusal test doesn't open it
        // for reading, which would block until a writer came.
        return QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
    // The picture the program draws of a take read into slot 0 of a new
    // instrument.
    static QImage expectedPicture(const RecordBuffer& take, QSize size = {})
    {
        TakeCurve curve;
        curve.append(take.data(), take.count());
        // A default QSize is -1 by -1 and so not valid, which selects the size worked out from the
        // curve. The colour is that of slot 0.
        return pictureOfTake(curve, size.isValid() ? size : defaultPictureSize(curve), takeColourOf(0));
    }

    QTemporaryDir dir;
    test::MessageRecorder messages;
};

TEST_F(PlotCommandTest, APerformanceFileBecomesThePictureTheProgramDrawsOfIt)
{
    writeTake(path("take.qnl"));
    ASSERT_EQ(plot({QStringLiteral("--plot"), path("take.qnl"), path("take.png")}), 0);
    EXPECT_TRUE(messages.texts().empty());
    const QImage written(path("take.png"), "PNG");
    ASSERT_FALSE(written.isNull());
    // 3.1 s of take and tail at 100 pixels a second: the narrowest picture.
    EXPECT_EQ(written.size(), QSize(640, 480));
    RecordBuffer take;
    ASSERT_TRUE(loadPerformance(path("take.qnl").toStdString(), take));
    // QImage compares as unequal when the formats differ, and the PNG reader picks its format from
    // the file, so the image is converted first.
    EXPECT_EQ(written.convertToFormat(QImage::Format_RGB32), expectedPicture(take));
    // The exact listing also shows that no temporary picture is left behind.
    EXPECT_EQ(files(), (QStringList{QStringLiteral("take.png"), QStringLiteral("take.qnl")}));
}

TEST_F(PlotCommandTest, AChannelOfAMidiFileAtTheSizeAskedFor)
{
    // Options come both joined with "=" and as two arguments, so both forms have to be read for
    // the size and the channel to match.
    ASSERT_EQ(plot({QStringLiteral("--plot"), QString::fromUtf8(kMelody), path("melody.png"),
                    QStringLiteral("--channel=1"), QStringLiteral("--width"), QStringLiteral("1000"),
                    QStringLiteral("--height=300")}),
              0);
    // The import's own notice, and nothing of the picture's.
    EXPECT_EQ(messages.texts(),
              std::vector<std::string>{"マスターボリュームが設定されていませんでしたので127を設定しました。"});
    const QImage written(path("melody.png"), "PNG");
    ASSERT_EQ(written.size(), QSize(1000, 300));
    // The reference take is imported separately into a fresh slot 0. The callback answers 1, as
    // --channel=1 does in the command, so both pictures come from the same channel.
    InstrumentModel instrument;
    instrument.setMinimumTimerPeriod(1);
    instrument.createSlot(0, kDefaultRange);
    RecordBuffer imported;
    ASSERT_TRUE(importMidi(instrument, 0, kMelody, imported, [] { return 1; }));
    EXPECT_EQ(written.convertToFormat(QImage::Format_RGB32), expectedPicture(imported, QSize(1000, 300)));
}

// One refused command line. The message is compared as a prefix because a path or further text may
// follow it; the value "error" also tells the test to expect a second message.
struct RefusalCase {
    const char* name;
    // Makes the case's files in the folder; returns the arguments after --plot.
    QStringList (*arrange)(const QTemporaryDir& dir);
    // In these cases 2 stands for arguments or an output that can't be used, and 1 for an input
    // that is missing or holds no take.
    int status;
    const char* message;  // the start of the one message
};

QStringList sameFileByAnotherName(const QTemporaryDir& dir)
{
    writeTake(dir.filePath(QStringLiteral("take.qnl")));
    // The two paths differ as text, so comparing names wouldn't reveal that writing the picture
    // would overwrite the take.
    QFile::link(dir.filePath(QStringLiteral("take.qnl")), dir.filePath(QStringLiteral("link.png")));
    return {dir.filePath(QStringLiteral("take.qnl")), dir.filePath(QStringLiteral("link.png"))};
}

QStringList outputAFolder(const QTemporaryDir& dir)
{
    writeTake(dir.filePath(QStringLiteral("take.qnl")));
    QDir(dir.path()).mkdir(QStringLiteral("folder.png"));
    return {dir.filePath(QStringLiteral("take.qnl")), dir.filePath(QStringLiteral("folder.png"))};
}

QStringList outputAPipe(const QTemporaryDir& dir)
{
    // The take is valid, so the FIFO is the one reason to refuse. Opening a FIFO for writing
    // blocks while it has no reader, so the refusal has to come before such an open.
    writeTake(dir.filePath(QStringLiteral("take.qnl")));
    ::mkfifo(dir.filePath(QStringLiteral("pipe.png")).toLocal8Bit().constData(), 0600);
    return {dir.filePath(QStringLiteral("take.qnl")), dir.filePath(QStringLiteral("pipe.png"))};
}

QStringList outputInAMissingFolder(const QTemporaryDir& dir)
{
    writeTake(dir.filePath(QStringLiteral("take.qnl")));
    return {dir.filePath(QStringLiteral("take.qnl")), dir.filePath(QStringLiteral("missing/take.png"))};
}

QStringList missingInput(const QTemporaryDir& dir)
{
    // An older picture already stands at the output path, and a failed read of the input must
    // leave its bytes alone.
    QFile f(dir.filePath(QStringLiteral("old.png")));
    f.open(QIODevice::WriteOnly);
    f.write("an older picture");
    return {dir.filePath(QStringLiteral("missing.qnl")), dir.filePath(QStringLiteral("old.png"))};
}

QStringList emptyTake(const QTemporaryDir& dir)
{
    std::ofstream f(dir.filePath(QStringLiteral("empty.qnl")).toStdString(), std::ios::binary);
    // A count of 0 and no entries after it: the file exists and has its header, but there is
    // nothing to draw.
    const std::int32_t n = 0;
    f.write(reinterpret_cast<const char*>(&n), 4);
    return {dir.filePath(QStringLiteral("empty.qnl")), dir.filePath(QStringLiteral("empty.png"))};
}

QStringList anotherFormat(const QTemporaryDir& dir)
{
    writeTake(dir.filePath(QStringLiteral("take.qnl")));
    return {dir.filePath(QStringLiteral("take.qnl")), dir.filePath(QStringLiteral("take.jpg"))};
}

QStringList noOutput(const QTemporaryDir& dir)
{
    writeTake(dir.filePath(QStringLiteral("take.qnl")));
    return {dir.filePath(QStringLiteral("take.qnl"))};
}

class PlotRefusalTest : public PlotCommandTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(PlotRefusalTest, SaysWhyWritesNothingAndLeavesEveryFileAsItWas)
{
    const QStringList args = GetParam().arrange(dir);
    // Taken after the case has made its files, so these belong to the state that must stay the
    // same.
    const QStringList before = files();
    std::vector<QByteArray> contents;
    for (const QString& f : before)
        contents.push_back(contentsOf(path(f)));
    EXPECT_EQ(plot(QStringList{QStringLiteral("--plot")} + args), GetParam().status);
    // A refused input is named after the loader's message.
    ASSERT_EQ(messages.texts().size(), GetParam().message == std::string("error") ? 2u : 1u);
    // Searching backwards from position 0 can match only at the start, which makes this a test for
    // the prefix.
    EXPECT_EQ(messages.texts()[0].rfind(GetParam().message, 0), 0u) << messages.texts()[0];
    EXPECT_EQ(files(), before);
    for (int i = 0; i < before.size(); ++i)
        EXPECT_EQ(contentsOf(path(before[i])), contents[static_cast<std::size_t>(i)]) << before[i].toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlotRefusalTest,
    ::testing::Values(RefusalCase{"TheInputByAnotherName", sameFileByAnotherName, 2, "出力ファイルが演奏ファイルと同じ"},
                      RefusalCase{"AFolder", outputAFolder, 2, "出力ファイルが通常のファイルではありません"},
                      RefusalCase{"APipe", outputAPipe, 2, "出力ファイルが通常のファイルではありません"},
                      RefusalCase{"AMissingFolder", outputInAMissingFolder, 2, "出力ファイルのフォルダがないか"},
                      RefusalCase{"AMissingInput", missingInput, 1, "error"},
                      RefusalCase{"AnEmptyTake", emptyTake, 1, "演奏データが記録されていません。"},
                      RefusalCase{"AnotherFormat", anotherFormat, 2, "この名前の形式には書き出せません"},
                      RefusalCase{"NoOutput", noOutput, 2, "--plot には演奏ファイルと出力ファイル"}),
    test::CaseName());

// Every write fails as a full disk fails it.
class FullDisk : public FileCalls {
public:
    // Installing hands back the calls that were in use, and the destructor puts them back, so the
    // failure lasts exactly as long as the object's scope, even if an assertion leaves it early.
    FullDisk() : previous_(installFileCalls(this)) {}
    ~FullDisk() override { installFileCalls(previous_); }
    // Reports failure as the system call does, with -1 and errno. Nothing else is overridden, so
    // the remaining file calls keep the behaviour of FileCalls.
    ssize_t write(int, const void*, std::size_t) override
    {
        errno = ENOSPC;
        return -1;
    }

private:
    FileCalls* previous_;
};

TEST_F(PlotCommandTest, AFailedWriteKeepsTheOlderPictureAndNoTemporaryFile)
{
    writeTake(path("take.qnl"));
    {
        // The inner scope closes the file, so the older picture is on disk before the command
        // runs.
        QFile old(path("take.png"));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("an older picture");
    }
    {
        // The disk is full only for this one run; the normal calls are back before the checks
        // below.
        FullDisk disk;
        EXPECT_EQ(plot({QStringLiteral("--plot"), path("take.qnl"), path("take.png")}), 1);
    }
    EXPECT_EQ(messages.texts(), std::vector<std::string>{"画像ファイルに書き出せませんでした。 " +
                                                         path("take.png").toStdString()});
    EXPECT_EQ(contentsOf(path("take.png")), QByteArray("an older picture"));
    EXPECT_EQ(files(), (QStringList{QStringLiteral("take.png"), QStringLiteral("take.qnl")}));
}

TEST_F(PlotCommandTest, TheBuiltProgramDrawsWithoutAnyDisplay)
{
    writeTake(path("take.qnl"));
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A platform or display inherited from the test run would hide a program that can't manage
    // without one.
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(QString::fromLatin1(name));
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(TAVIMBO_PROGRAM),
                  {QStringLiteral("--plot"), path("take.qnl"), path("take.png"), QStringLiteral("--width=800")});
    ASSERT_TRUE(program.waitForFinished(60000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
    const QImage written(path("take.png"), "PNG");
    // The height was not given and stays at 480. An image that failed to load has size 0 by 0, so
    // this also catches a missing picture.
    EXPECT_EQ(written.size(), QSize(800, 480));
    // A refused output ends it with status 2, the reason on standard error.
    program.start(QStringLiteral(TAVIMBO_PROGRAM), {QStringLiteral("--plot"), path("take.qnl"), dir.path()});
    ASSERT_TRUE(program.waitForFinished(60000));
    EXPECT_EQ(program.exitCode(), 2);
    EXPECT_NE(program.readAllStandardError().indexOf("出力ファイルが通常のファイルではありません"), -1);
}

}  // namespace
}  // namespace tavimbo
