// The program's start shows the first instrument's window and reads its
// plug-in once the main dialog has been painted. The messages of the loader (the host's boxes) and
// of the plug-in itself (its sample boxes, shown with a desktop tool) must
// come in the order they come when the plug-in loads within the dialog's
// construction, before and after more instruments are added.
#include "app/InstrumentDialog.h"
#include "app/MainDialog.h"
#include "audio/SineSynth.h"
#include "audio/VirtualWaveOutBackend.h"
#include "host/PluginHost.h"
#include "model/MessageSeam.h"
#include "tests/app/TestProgram.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavimbo {
namespace {

constexpr const char* kLoadFailed = "host: プラグインのロードに失敗しました。";
constexpr const char* kSampleFailed = "plug-in: Wave file load failed.";

// Sets an environment variable for its lifetime.
class EnvironmentScope {
public:
    EnvironmentScope(const char* name, const std::string& value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            previous_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~EnvironmentScope()
    {
        if (previous_)
            setenv(name_, previous_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> previous_;
};

// Every message of the start in the order shown: the host's through the
// message seam, the plug-in's through the desktop tool it runs (a script
// here that writes them to a file while the plug-in waits for it). For each
// message it notes whether the main dialog had been painted by then.
class StartUpMessages : public MessagePresenter, public QObject {
public:
    explicit StartUpMessages(const QString& folder)
        : toolLog_(folder + QStringLiteral("/tool.log")), previous_(installMessagePresenter(this))
    {
        const QString tool = folder + QStringLiteral("/zenity");
        QFile script(tool);
        script.open(QIODevice::WriteOnly);
        QTextStream(&script) << "#!/bin/sh\nfor a in \"$@\"; do case \"$a\" in --text=*) printf 'plug-in: %s\\n' "
                                "\"${a#--text=}\" >> '"
                             << toolLog_ << "';; esac; done\n";
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        path_.emplace("PATH", folder.toStdString() + ":" + std::getenv("PATH"));
        display_.emplace("DISPLAY", ":tavimbo-test");
    }
    ~StartUpMessages() override { installMessagePresenter(previous_); }

    void watch(MainDialog* dialog)
    {
        dialog->installEventFilter(this);
        painted_ = false;
    }

    void present(const std::string& text, const std::string&, MessageModality) override
    {
        takeToolMessages();
        log_.push_back("host: " + text);
        paintedFirst_.push_back(painted_);
    }

    std::vector<std::string> log()
    {
        takeToolMessages();
        return log_;
    }
    const std::vector<bool>& paintedFirst()
    {
        takeToolMessages();
        return paintedFirst_;
    }
    void clear()
    {
        takeToolMessages();
        log_.clear();
        paintedFirst_.clear();
    }

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint)
            painted_ = true;
        return false;
    }

private:
    // The tool's messages written so far (it has finished each before the
    // plug-in goes on).
    void takeToolMessages()
    {
        QFile file(toolLog_);
        if (!file.open(QIODevice::ReadOnly))
            return;
        const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        file.close();
        file.remove();
        for (const QString& line : lines) {
            log_.push_back(line.toStdString());
            paintedFirst_.push_back(painted_);
        }
    }

    QString toolLog_;
    MessagePresenter* previous_;
    std::optional<EnvironmentScope> path_, display_;
    std::vector<std::string> log_;
    std::vector<bool> paintedFirst_;
    bool painted_ = false;
};

enum class Folder { NoPlugin, NotAPlugin, PluginWithSamples, PluginMissingSamples };

struct Case {
    Folder folder;
    const char* name;
    std::vector<std::string> perInstrument;  // what each instrument's load says
};

class StartUpMessagesTest : public ::testing::TestWithParam<Case> {
protected:
    StartUpMessagesTest() : messages(folder.path())
    {
        InstrumentDialog::setWorkAreaSource([] { return QRect(0, 0, 1920, 1040); });
        const QString plugin = folder.path() + QStringLiteral("/Sorbilan.so");
        const QString runDir = QStringLiteral(TAVIMBO_RUN_DIR);
        switch (GetParam().folder) {
        case Folder::NoPlugin:
            break;
        case Folder::NotAPlugin: {
            QFile text(plugin);
            text.open(QIODevice::WriteOnly);
            text.write("not a library\n");
            break;
        }
        case Folder::PluginWithSamples:
            // The plug-in finds its samples beside its real file.
            QFile::link(QStringLiteral(SORBILAN_PATH), plugin);
            break;
        case Folder::PluginMissingSamples: {
            // A copy of its own, with one of its two samples missing.
            QFile::copy(QStringLiteral(SORBILAN_PATH), plugin);
            QDir(folder.path()).mkdir(QStringLiteral("SampleData"));
            QFile::copy(runDir + QStringLiteral("/SampleData/pigeon_coo.wav"),
                        folder.path() + QStringLiteral("/SampleData/pigeon_coo.wav"));
            QFile list(folder.path() + QStringLiteral("/SampleData/samples.txt"));
            list.open(QIODevice::WriteOnly);
            list.write("pigeon_coo.wav,Pigeon Coo,67\nmissing.wav,Missing,72\n");
            break;
        }
        }
    }
    ~StartUpMessagesTest() override
    {
        InstrumentDialog::setWorkAreaSource({});
    }

    std::unique_ptr<MainDialog> startIn(MainDialog::FirstInstrument load)
    {
        const QString saved = QDir::currentPath();
        QDir::setCurrent(folder.path());
        auto dialog = std::make_unique<test::MainDialogWithSession>(load);
        QDir::setCurrent(saved);
        return dialog;
    }

    // Shows the dialog and runs the event loop until its first instrument
    // is finished and the windows are painted.
    void showAndSettle(MainDialog& dialog)
    {
        messages.watch(&dialog);
        dialog.show();
        const QDeadlineTimer deadline(10000);
        while (dialog.isInstrumentWaiting() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }

    // The messages of a start with `instruments` instruments in all.
    std::vector<std::string> expectedFor(int instruments) const
    {
        std::vector<std::string> all;
        for (int i = 0; i < instruments; ++i)
            all.insert(all.end(), GetParam().perInstrument.begin(), GetParam().perInstrument.end());
        return all;
    }

    VirtualWaveOutScope sound;
    QTemporaryDir folder;
    StartUpMessages messages;
};

TEST_P(StartUpMessagesTest, TheFirstInstrumentFollowsTheMainWindowAndItsPluginSaysWhatItWouldHaveSaidAtOnce)
{
    // Loaded within the construction, as a dialog built without an event
    // loop does: the order to keep.
    auto dialog = startIn(MainDialog::FirstInstrument::AtOnce);
    const std::vector<std::string> atOnce = messages.log();
    EXPECT_TRUE(dialog->instrument(0)->isVisible());
    showAndSettle(*dialog);
    EXPECT_EQ(QApplication::activeWindow(), dialog.get());
    dialog->addInstrument();
    dialog->addInstrument();
    const std::vector<std::string> atOnceWithThree = messages.log();
    dialog.reset();
    messages.clear();
    EXPECT_EQ(atOnce, expectedFor(1));
    EXPECT_EQ(atOnceWithThree, expectedFor(3));

    // The program's start: nothing is shown but the main window, nothing
    // read and nothing said before it is on screen.
    dialog = startIn(MainDialog::FirstInstrument::AfterFirstPaint);
    EXPECT_TRUE(messages.log().empty());
    EXPECT_TRUE(dialog->isInstrumentWaiting());
    EXPECT_EQ(dialog->pluginHost()->loadedCount(), 0);
    EXPECT_EQ(dialog->instrumentCount(), 1);
    EXPECT_EQ(dialog->sineSynth()->slotCount(), 1);
    EXPECT_FALSE(dialog->instrument(0)->isVisible());
    showAndSettle(*dialog);
    ASSERT_FALSE(dialog->isInstrumentWaiting());
    EXPECT_TRUE(dialog->instrument(0)->isVisible());
    EXPECT_EQ(dialog->instrument(0)->pos(), QPoint(0, 0));
    EXPECT_EQ(QApplication::activeWindow(), dialog.get()) << "the main window keeps the keyboard";
    EXPECT_EQ(messages.log(), atOnce);
    for (bool painted : messages.paintedFirst())
        EXPECT_TRUE(painted);
    const bool loads = GetParam().folder == Folder::PluginWithSamples ||
                       GetParam().folder == Folder::PluginMissingSamples;
    EXPECT_EQ(dialog->pluginHost()->loadedCount(), loads ? 1 : 0);
    EXPECT_EQ(dialog->pluginHost()->instance(0) != nullptr, loads);
    dialog->addInstrument();
    dialog->addInstrument();
    EXPECT_EQ(messages.log(), atOnceWithThree);
}

TEST_P(StartUpMessagesTest, WhatComesBeforeTheFirstPaintFinishesTheWaitingInstrumentFirst)
{
    // Another instrument, a start and an export, each on a dialog that
    // has not been painted yet: the first instrument's plug-in speaks first.
    for (int action = 0; action < 3; ++action) {
        messages.clear();
        auto dialog = startIn(MainDialog::FirstInstrument::AfterFirstPaint);
        ASSERT_TRUE(dialog->isInstrumentWaiting());
        std::vector<std::string> want = expectedFor(1);
        switch (action) {
        case 0:
            dialog->addInstrument();
            want = expectedFor(2);
            break;
        case 1:
            dialog->start();
            dialog->stop();
            break;
        default:
            dialog->exportPerformanceOf(0);  // nothing recorded: a message of its own
            want.push_back("host: 演奏データが記録されていません。");
            break;
        }
        EXPECT_FALSE(dialog->isInstrumentWaiting());
        EXPECT_TRUE(dialog->instrument(0)->isVisible());
        EXPECT_EQ(messages.log(), want) << "action " << action;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Folders, StartUpMessagesTest,
    ::testing::Values(Case{Folder::NoPlugin, "NoPlugin", {kLoadFailed}},
                      Case{Folder::NotAPlugin, "NotAPlugin", {kLoadFailed}},
                      Case{Folder::PluginWithSamples, "PluginWithSamples", {}},
                      Case{Folder::PluginMissingSamples, "PluginMissingSamples", {kSampleFailed}}),
    [](const ::testing::TestParamInfo<Case>& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace tavimbo
