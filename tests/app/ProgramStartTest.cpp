// The built program, started as a user starts it: what its arguments and its
// settings file do before a window opens.
#include "tests/support/CaseName.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tavimbo {
namespace {

// A format 0 file, 480 ticks a beat: middle C for one beat.
QByteArray oneNoteFile()
{
    QByteArray bytes = QByteArray::fromHex("4d546864000000060000000101e04d54726b0000000d");
    bytes += QByteArray::fromHex("00903c64");    // note on C4, velocity 100
    bytes += QByteArray::fromHex("8360803c40");  // 480 ticks later, note off
    bytes += QByteArray::fromHex("00ff2f00");    // end of track
    return bytes;
}

// The program in the folder of its plug-in, with a settings folder of its
// own and no display: a start that reached its windows would fail.
class ProgramStartTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(work.isValid());
        ASSERT_TRUE(QDir(work.path()).mkpath(QStringLiteral("config/Tavimbo")));
        env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), work.filePath(QStringLiteral("config")));
        QFile midi(work.filePath(QStringLiteral("note.mid")));
        ASSERT_TRUE(midi.open(QIODevice::WriteOnly));
        midi.write(oneNoteFile());
    }

    void start(QProcess& p, const QStringList& args)
    {
        p.setProgram(QStringLiteral(TAVIMBO_PROGRAM));
        p.setArguments(args);
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(QFileInfo(QStringLiteral(TAVIMBO_PROGRAM)).path());
        p.start();
        ASSERT_TRUE(p.waitForStarted(10000));
    }
    // The exit code of a run that ended within a minute; -1 when it crashed
    // or was stopped after the minute.
    int run(const QStringList& args)
    {
        QProcess p;
        start(p, args);
        if (!p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished();
            errors = QString::fromUtf8(p.readAllStandardError()).toStdString();
            return -1;
        }
        errors = QString::fromUtf8(p.readAllStandardError()).toStdString();
        output = QString::fromUtf8(p.readAllStandardOutput()).toStdString();
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
    QString file(const char* name) const { return work.filePath(QString::fromUtf8(name)); }
    QByteArray contents(const char* name) const
    {
        QFile f(file(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QString settingsFile() const { return work.filePath(QStringLiteral("config/Tavimbo/Tavimbo.conf")); }
    std::string notice() const
    {
        return "Tavimbo: 設定ファイル " + settingsFile().toStdString() +
               " が通常のファイルではないので、既定の設定で続けます。";
    }

    QTemporaryDir work;
    QProcessEnvironment env;
    std::string errors;  // what the last run wrote to standard error
    std::string output;  // and to standard output
};

struct RefusedArguments {
    const char* name;
    QStringList args;
    const char* message;
};

void PrintTo(const RefusedArguments& c, std::ostream* os) { *os << c.name; }

class ProgramArgumentsTest : public ProgramStartTest, public ::testing::WithParamInterface<RefusedArguments> {};

TEST_P(ProgramArgumentsTest, AreRefusedBeforeAnyWindowWithStatus2)
{
    EXPECT_EQ(run(GetParam().args), 2) << errors;
    EXPECT_NE(errors.find(GetParam().message), std::string::npos) << errors;
    EXPECT_NE(errors.find("使い方: Tavimbo"), std::string::npos) << errors;
}

INSTANTIATE_TEST_SUITE_P(
    Refused, ProgramArgumentsTest,
    ::testing::Values(
        RefusedArguments{"UnknownOption", {QStringLiteral("--latency-mode=low")}, "知らないオプションです: --latency-mode=low"},
        RefusedArguments{"UnknownSingleDashWord", {QStringLiteral("-fullscreen")}, "知らないオプションです: -fullscreen"},
        RefusedArguments{"QtOptionJoined", {QStringLiteral("-platform=offscreen")}, "知らないオプションです: -platform=offscreen"},
        RefusedArguments{"MoreFilesThanInstruments",
                         {QStringLiteral("a.qnl"), QStringLiteral("b.qnl"), QStringLiteral("c.qnl"),
                          QStringLiteral("d.qnl"), QStringLiteral("e.qnl")},
                         "開けるファイルは楽器の数の 4 つまでです: e.qnl"},
        RefusedArguments{"LatencyJoinedWrong", {QStringLiteral("--latency=fast")}, "--latency には low か standard"},
        RefusedArguments{"VoiceWrong", {QStringLiteral("--voice=yin")}, "--voice には precise か standard"},
        RefusedArguments{"AnExportOptionAlone", {QStringLiteral("--speed=2")}, "--speed は --export と一緒に"},
        RefusedArguments{"AnUnknownOptionOfTheExport",
                         {QStringLiteral("--export"), QStringLiteral("in.qnl"), QStringLiteral("out.wav"),
                          QStringLiteral("--quiet")},
                         "知らないオプションです: --quiet"}),
    test::CaseName());

// Neither needs a display nor opens a window: the environment has none.
TEST_F(ProgramStartTest, HelpAndVersionPrintAndEndWithoutAWindow)
{
    ASSERT_EQ(run({QStringLiteral("--help")}), 0) << errors;
    EXPECT_EQ(errors, "");
    for (const char* option : {"--help", "--version", "--latency", "--voice precise|standard", "--export", "--source sine|cat|dove", "--speed",
                               "--channel", "使い方: Tavimbo"})
        EXPECT_NE(output.find(option), std::string::npos) << option << " is not in the help:\n" << output;
    const std::string help = output;
    ASSERT_EQ(run({QStringLiteral("-h")}), 0) << errors;
    EXPECT_EQ(output, help);
    ASSERT_EQ(run({QStringLiteral("--version")}), 0) << errors;
    EXPECT_EQ(output, "Tavimbo 1.0\n");
}

// Without a display the start says so and ends with status 1, before Qt's
// platform plug-in would abort it: with no display named, and with one
// named that does not answer.
TEST_F(ProgramStartTest, WithoutADisplayTheWindowsEndWithAMessage)
{
    const std::string said = "ディスプレイに接続できません。ウィンドウなしで使えるのは --export だけです";
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    EXPECT_EQ(run({}), 1);
    EXPECT_NE(errors.find(said), std::string::npos) << errors;
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":0"));
    EXPECT_EQ(run({}), 1);
    EXPECT_NE(errors.find(said), std::string::npos) << errors;
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DISPLAY"), QStringLiteral("/nonexistent/tavimbo-display:97"));
    EXPECT_EQ(run({file("note.mid")}), 1);
    EXPECT_NE(errors.find(said), std::string::npos) << errors;
}

TEST_F(ProgramStartTest, TheExportReadsBothFormsOfItsOptionsAlike)
{
    const QString in = file("note.mid");
    ASSERT_EQ(run({QStringLiteral("--export=") + in, file("joined.wav"), QStringLiteral("--speed=2"),
                   QStringLiteral("--latency=low"), QStringLiteral("--source=正弦波"), QStringLiteral("--channel=1")}),
              0)
        << errors;
    ASSERT_EQ(run({QStringLiteral("--export"), in, file("apart.wav"), QStringLiteral("--speed"), QStringLiteral("2"),
                   QStringLiteral("--latency"), QStringLiteral("low"), QStringLiteral("--source"),
                   QStringLiteral("正弦波"), QStringLiteral("--channel"), QStringLiteral("1")}),
              0)
        << errors;
    ASSERT_EQ(run({QStringLiteral("--export"), in, file("plain.wav")}), 0) << errors;
    EXPECT_FALSE(contents("joined.wav").isEmpty());
    EXPECT_EQ(contents("joined.wav"), contents("apart.wav"));
    EXPECT_NE(contents("joined.wav"), contents("plain.wav")) << "the speed and the latency were read";
}

// On a terminal (a pseudo-terminal that util-linux's script opens) the
// export shows its progress on one line up to 100 %; into a pipe it says
// nothing (the other exports here check an empty standard error).
TEST_F(ProgramStartTest, AnExportOnATerminalShowsItsProgress)
{
    if (QStandardPaths::findExecutable(QStringLiteral("script")).isEmpty())
        GTEST_SKIP() << "util-linux's script is not installed";
    const QString command = QStringLiteral("'%1' --export '%2' '%3'")
                                .arg(QStringLiteral(TAVIMBO_PROGRAM), file("note.mid"), file("progress.ogg"));
    QProcess p;
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(QFileInfo(QStringLiteral(TAVIMBO_PROGRAM)).path());
    p.start(QStringLiteral("script"), {QStringLiteral("-qec"), command, QStringLiteral("/dev/null")});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0);
    const std::string said = QString::fromUtf8(p.readAllStandardOutput()).toStdString();
    EXPECT_NE(said.find("\rTavimbo: 書き出しています... 100%"), std::string::npos) << said;
    EXPECT_FALSE(contents("progress.ogg").isEmpty());
}

// A file to open that is missing: on the terminal its name and why, while
// the window shows its "error" (and waits for OK).
TEST_F(ProgramStartTest, AMissingFileToOpenIsNamedOnStandardError)
{
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess p;
    start(p, {file("missing.qnl")});
    const QByteArray said = QByteArray::fromStdString("Tavimbo: 演奏ファイルがありません: " + file("missing.qnl").toStdString());
    QByteArray seen;
    for (int i = 0; i < 600 && !seen.contains(said) && p.state() == QProcess::Running; ++i) {
        p.waitForReadyRead(100);
        seen += p.readAllStandardError();
    }
    EXPECT_TRUE(seen.contains(said)) << seen.toStdString();
    EXPECT_EQ(p.state(), QProcess::Running) << "the program ended: " << seen.toStdString();
    p.kill();
    p.waitForFinished();
}

// A FIFO where the settings file belongs: opening it would wait for a
// writer for ever. The export and the windows' start go on with the
// defaults, say so once and leave the FIFO alone.
TEST_F(ProgramStartTest, AFifoAsTheSettingsFileIsPassedOver)
{
    ASSERT_EQ(::mkfifo(QFile::encodeName(settingsFile()).constData(), 0600), 0);
    EXPECT_EQ(run({QStringLiteral("--export"), file("note.mid"), file("out.wav")}), 0) << errors;
    EXPECT_FALSE(contents("out.wav").isEmpty());
    EXPECT_EQ(errors, notice() + "\n");

    // The windows on the offscreen platform: the notice comes once the start
    // has passed the settings, and the program goes on.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess p;
    start(p, {QStringLiteral("--latency=low")});
    const QByteArray said = QByteArray::fromStdString(notice());
    QByteArray seen;
    for (int i = 0; i < 600 && !seen.contains(said) && p.state() == QProcess::Running; ++i) {
        p.waitForReadyRead(100);
        seen += p.readAllStandardError();
    }
    EXPECT_TRUE(seen.contains(said)) << seen.toStdString();
    EXPECT_FALSE(p.waitForFinished(1000)) << "the program ended: " << seen.toStdString();
    p.kill();
    p.waitForFinished();
    seen += p.readAllStandardError();
    EXPECT_EQ(seen.count(said), 1) << seen.toStdString();

    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(settingsFile()).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO was replaced";
}

}  // namespace
}  // namespace tavimbo
