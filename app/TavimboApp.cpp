#include "TavimboApp.h"

#include "app/AppResources.h"
#include "app/CommandLine.h"
#include "app/ExportCommand.h"
#include "app/FontConfigWarmUp.h"
#include "app/LatencySetting.h"
#include "app/MainDialog.h"
#include "app/PlotCommand.h"
#include "app/QtJapanese.h"
#include "app/QtPrompts.h"
#include "app/Session.h"
#include "audio/AudioDevices.h"
#include "model/MessageSeam.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace tavimbo {

namespace {
QStringList argumentsOf(int argc, char** argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    return args;
}

// What the window system would be, and why there is none: Qt ends the
// process (abort, status 134) when its platform plug-in finds no display,
// so the usual cases are told before, and any other after Qt's own words.
const char* const kNoDisplay =
    "ディスプレイに接続できません。ウィンドウなしで使えるのは --export だけです "
    "(ウィンドウを開かずに試すには QT_QPA_PLATFORM=offscreen)。";

// Whether the window system Qt is to use (-platform, else QT_QPA_PLATFORM,
// else X11 or Wayland) has the display it needs named in the environment.
// offscreen, vnc, linuxfb and the like need none.
bool displayNamedFor(const QStringList& args)
{
    const qsizetype at = args.indexOf(QStringLiteral("-platform"));
    const QString platform = at >= 0 && at + 1 < args.size() ? args[at + 1] : qEnvironmentVariable("QT_QPA_PLATFORM");
    const bool x11 = !qEnvironmentVariableIsEmpty("DISPLAY") || args.contains(QStringLiteral("-display"));
    const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (platform.isEmpty())
        return x11 || wayland;
    if (platform.startsWith(QStringLiteral("xcb")))
        return x11;
    if (platform.startsWith(QStringLiteral("wayland")))
        return wayland;
    return true;
}

// While the application object is made: a fatal message (the platform
// plug-in could not start) ends the program with status 1 and says why.
QtMessageHandler g_previousHandler = nullptr;
void fatalWithoutDisplay(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type != QtFatalMsg) {
        if (g_previousHandler)
            g_previousHandler(type, context, text);
        else
            std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
        return;
    }
    std::fprintf(stderr, "%s\nTavimbo: %s\n", qPrintable(text), kNoDisplay);
    std::_Exit(1);
}

// The device the streams prefer: the command line's for this run (said on
// standard error when no device has that name: the default plays), else
// the one chosen last in the menu.
void chooseAudioDevice(const std::optional<std::string>& given)
{
    if (!given) {
        setPreferredAudioDevice(storedAudioDevice());
        return;
    }
    if (!namesAudioDevice(listAudioDevices(), *given))
        std::fprintf(stderr, "Tavimbo: サウンドデバイス「%s」が見つからないので、既定のデバイスで鳴らします。\n",
                     given->c_str());
    setPreferredAudioDevice(*given);
}
}  // namespace

int TavimboApp::run(int argc, char** argv)
{
    const QStringList args = argumentsOf(argc, argv);
    const CommandLine command = parseCommandLine(args);
    if (command.helpRequested || command.versionRequested) {
        const std::string text = command.helpRequested ? helpText() : versionText();
        std::fputs(text.c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (command.exportRequested) {
        // Headless: no window, no sound card; messages go to standard error.
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("Tavimbo"));
        return runExportCommand(command, QCoreApplication::applicationDirPath().toStdString(), storedLatencyMode());
    }
    if (command.plotRequested) {
        // Headless: the picture is drawn on the offscreen platform, whatever
        // display there is.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        FontConfigWarmUp fonts;
        QGuiApplication app(argc, argv);
        QGuiApplication::setApplicationName(QStringLiteral("Tavimbo"));
        fonts.wait();
        return runPlotCommand(command);
    }
    if (!command.error.empty()) {
        // Before any window and without a display: on standard error.
        showMessage(command.error + "\n" + kUsage + "\n" + kExportUsage + "\n" + kPlotUsage);
        return 2;
    }
    if (!displayNamedFor(args)) {
        std::fprintf(stderr, "Tavimbo: %s\n", kNoDisplay);
        return 1;
    }

    // The fonts' configuration is read while the application object is built.
    FontConfigWarmUp fonts;
    g_previousHandler = qInstallMessageHandler(fatalWithoutDisplay);
    QApplication app(argc, argv);
    qInstallMessageHandler(g_previousHandler);
    QApplication::setApplicationName(QStringLiteral("Tavimbo"));
    QApplication::setWindowIcon(appIcon());
    installJapaneseQtTexts(app);

    QtMessagePresenter messages;
    QtPathAsker paths;
    installMessagePresenter(&messages);
    installPathAsker(&paths);

    fonts.wait();  // before the first dialog font asks fontconfig
    int result = 0;
    {
        // The session owns the model, the engine and the sound paths, the
        // main dialog every window; leaving this block stops and releases
        // them in order (the windows first) before the seams go. The first
        // instrument's window and plug-in follow once the main window is on
        // screen.
        chooseAudioDevice(command.device);
        Session session;
        MainDialog dialog(session, nullptr, MainDialog::FirstInstrument::AfterFirstPaint);
        // The command line's choice holds for this run; one made in the
        // menu is kept for the next ones.
        dialog.setLatencyMode(command.latency.value_or(storedLatencyMode()));
        dialog.latencyModeChosen = storeLatencyMode;
        dialog.setVoiceTracker(command.voice.value_or(storedVoiceTracker()));
        dialog.voiceTrackerChosen = storeVoiceTracker;
        dialog.audioDeviceChosen = storeAudioDevice;
        // The files named on the command line (or by a file manager) go into
        // the instruments, the first into the first, as 読込 reads one, once
        // the loop runs; a refused one gets the window's message and, for a
        // terminal, its name and why.
        std::vector<std::string> files;
        if (!command.openFile.empty())
            files.push_back(command.openFile);
        files.insert(files.end(), command.moreFiles.begin(), command.moreFiles.end());
        if (!files.empty())
            QTimer::singleShot(0, &dialog, [&dialog, files] {
                for (std::size_t i = 0; i < files.size(); ++i) {
                    const auto slot = static_cast<InstrumentSlot>(i);
                    if (slot >= dialog.instrumentCount())
                        dialog.addInstrument();
                    // What is known before the window's message box waits for OK.
                    const std::string problem = inputProblem(files[i]);
                    if (!problem.empty())
                        std::fprintf(stderr, "Tavimbo: %s\n", problem.c_str());
                    if (!dialog.openFileInto(slot, files[i]) && problem.empty())
                        std::fprintf(stderr, "Tavimbo: %s\n", whyNotRead(files[i]).c_str());
                }
            });
        result = dialog.exec();
    }
    installPathAsker(nullptr);
    installMessagePresenter(nullptr);
    return result == QDialog::Accepted || result == QDialog::Rejected ? 0 : result;
}

}  // namespace tavimbo
