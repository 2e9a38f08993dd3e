#include "app/LatencySetting.h"
#include "tests/support/CaseName.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace tavimbo {
namespace {

using namespace std::chrono_literals;

// What lies where the settings file belongs.
struct SettingsFileCase {
    const char* name;
    bool (*make)(const QString& path);  // false when the system does not let the test make it
    LatencyMode read;  // what storedLatencyMode gives
    bool refused;      // neither read nor written, with the notice
};

void PrintTo(const SettingsFileCase& c, std::ostream* os) { *os << c.name; }

bool writeLow(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write("[audio]\nlowLatency=true\n") > 0;
}

bool makeFifo(const QString& path)
{
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

// The file type of path itself, links not followed, and of what it leads to.
std::pair<mode_t, mode_t> typesOf(const QString& path)
{
    struct stat own {}, target {};
    const QByteArray name = QFile::encodeName(path);
    if (::lstat(name.constData(), &own) != 0)
        own.st_mode = 0;
    if (::stat(name.constData(), &target) != 0)
        target.st_mode = 0;
    return {own.st_mode & S_IFMT, target.st_mode & S_IFMT};
}

// The settings folder is the one the test run keeps for itself
// (XDG_CONFIG_HOME); a settings file a test left there is put back after.
class SettingsFileTest : public ::testing::TestWithParam<SettingsFileCase> {
protected:
    void SetUp() override
    {
        path = LatencySetting::filePath();
        ASSERT_TRUE(path.startsWith(QFile::decodeName(qgetenv("XDG_CONFIG_HOME")) + QLatin1Char('/')))
            << "not the test run's own settings folder";
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile::remove(saved());
        if (QFileInfo::exists(path)) {
            ASSERT_TRUE(QFile::rename(path, saved()));
        }
        EXPECT_EQ(QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Tavimbo"),
                            QStringLiteral("Tavimbo"))
                      .fileName(),
                  path)
            << "the file the program kept its settings in";
    }
    void TearDown() override
    {
        for (const QString& p : {path, path + QStringLiteral(".real"), path + QStringLiteral(".fifo")}) {
            if (QFileInfo(p).isDir() && !QFileInfo(p).isSymLink())
                QDir().rmdir(p);
            else
                QFile::remove(p);
        }
        if (QFileInfo::exists(saved()))
            QFile::rename(saved(), path);
    }
    QString saved() const { return path + QStringLiteral(".saved"); }

    // Runs f on a thread of its own and waits at most 10 s for it, so that
    // a settings file that blocks its reader fails the test instead of
    // hanging the run. After the time a writer opens the FIFO, which lets a
    // reader blocked in open() go on.
    bool finishesInTime(const std::function<void()>& f)
    {
        auto done = std::async(std::launch::async, f);
        if (done.wait_for(10s) == std::future_status::ready)
            return true;
        const QByteArray name = QFile::encodeName(path);
        while (done.wait_for(10ms) != std::future_status::ready) {
            const int fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        }
        return false;
    }

    QString path;
};

TEST_P(SettingsFileTest, IsReadAndWrittenOnlyWhenItIsARegularFile)
{
    const SettingsFileCase& c = GetParam();
    if (!c.make(path))
        GTEST_SKIP() << "this system does not let the test make it";
    const auto before = typesOf(path);
    const LatencyMode other = c.read == LatencyMode::Low ? LatencyMode::Standard : LatencyMode::Low;

    testing::internal::CaptureStderr();
    LatencySetting setting;
    LatencyMode read = other;
    const bool readInTime = finishesInTime([&] { read = setting.stored(); });
    const bool storedInTime = finishesInTime([&] { setting.store(other); });
    LatencyMode again = c.read;
    const bool readAgainInTime = finishesInTime([&] { again = setting.stored(); });
    const std::string notices = testing::internal::GetCapturedStderr();

    EXPECT_TRUE(readInTime && storedInTime && readAgainInTime) << "the settings file blocked the program";
    EXPECT_EQ(read, c.read);
    const std::string notice =
        "Tavimbo: 設定ファイル " + path.toStdString() + " が通常のファイルではないので、既定の設定で続けます。\n";
    if (c.refused) {
        EXPECT_EQ(notices, notice) << "said once";
        EXPECT_EQ(typesOf(path), before) << "left as it was";
        EXPECT_EQ(again, LatencyMode::Standard);
    } else {
        EXPECT_EQ(notices, "");
        EXPECT_EQ(again, other) << "the choice is kept";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, SettingsFileTest,
    ::testing::Values(
        SettingsFileCase{"Missing", [](const QString&) { return true; }, LatencyMode::Standard, false},
        SettingsFileCase{"RegularFile", writeLow, LatencyMode::Low, false},
        SettingsFileCase{"LinkToARegularFile",
                         [](const QString& p) {
                             return writeLow(p + QStringLiteral(".real")) &&
                                    QFile::link(p + QStringLiteral(".real"), p);
                         },
                         LatencyMode::Low, false},
        SettingsFileCase{"Fifo", makeFifo, LatencyMode::Standard, true},
        SettingsFileCase{"LinkToAFifo",
                         [](const QString& p) {
                             return makeFifo(p + QStringLiteral(".fifo")) && QFile::link(p + QStringLiteral(".fifo"), p);
                         },
                         LatencyMode::Standard, true},
        SettingsFileCase{"Folder", [](const QString& p) { return QDir().mkdir(p); }, LatencyMode::Standard, true},
        // A null device of the test's own, never a link to the system's: as
        // root, a program that wrote its settings there would replace it.
        SettingsFileCase{"Device",
                         [](const QString& p) {
                             return ::mknod(QFile::encodeName(p).constData(), S_IFCHR | 0666, makedev(1, 3)) == 0;
                         },
                         LatencyMode::Standard, true}),
    test::CaseName());

// The voice tracker's choice in the same file, read back by a new run.
class VoiceTrackerSettingTest : public SettingsFileTest {};

TEST_F(VoiceTrackerSettingTest, TheChoiceIsKeptAcrossARestartBesideTheLatencyMode)
{
    EXPECT_EQ(LatencySetting().storedVoiceTracker(), VoiceTrackerKind::Standard) << "no file yet";
    {
        LatencySetting run;
        run.store(LatencyMode::Low);
        run.storeVoiceTracker(VoiceTrackerKind::Precise);
    }
    LatencySetting next;
    EXPECT_EQ(next.storedVoiceTracker(), VoiceTrackerKind::Precise);
    EXPECT_EQ(next.stored(), LatencyMode::Low);
    EXPECT_EQ(QSettings(path, QSettings::IniFormat).value(QStringLiteral("voice/tracker")).toString(),
              QStringLiteral("precise"));
    next.storeVoiceTracker(VoiceTrackerKind::Standard);
    EXPECT_EQ(LatencySetting().storedVoiceTracker(), VoiceTrackerKind::Standard);
    EXPECT_EQ(LatencySetting().stored(), LatencyMode::Low);

    for (const char* unknown : {"yin", "", "PRECISE"}) {
        QSettings(path, QSettings::IniFormat).setValue(QStringLiteral("voice/tracker"), QString::fromUtf8(unknown));
        EXPECT_EQ(LatencySetting().storedVoiceTracker(), VoiceTrackerKind::Standard) << unknown;
    }
}

}  // namespace
}  // namespace tavimbo
