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
#include "model/MessageSeam.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>

namespace tavimbo {

namespace {
QStringList argumentsOf(int argc, char** argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    return args;
}
}  // namespace

int TavimboApp::run(int argc, char** argv)
{
    const CommandLine command = parseCommandLine(argumentsOf(argc, argv));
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

    // The fonts' configuration is read while the application object is built.
    FontConfigWarmUp fonts;
    QApplication app(argc, argv);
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
        // The main dialog owns every window and sound object; leaving this
        // block stops and releases them in order before the seams go. The
        // first instrument's window and plug-in follow once the main window
        // is on screen.
        MainDialog dialog(nullptr, MainDialog::FirstInstrument::AfterFirstPaint);
        // The command line's choice holds for this run; one made in the
        // menu is kept for the next ones.
        dialog.setLatencyMode(command.latency.value_or(storedLatencyMode()));
        dialog.latencyModeChosen = storeLatencyMode;
        result = dialog.exec();
    }
    installPathAsker(nullptr);
    installMessagePresenter(nullptr);
    return result == QDialog::Accepted || result == QDialog::Rejected ? 0 : result;
}

}  // namespace tavimbo
