#include "TavimboApp.h"

#include "MainDialog.h"
#include "QtPrompts.h"

#include <QApplication>

namespace tavimbo {

int TavimboApp::run(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tavimbo"));

    QtMessagePresenter messages;
    QtPathAsker paths;
    installMessagePresenter(&messages);
    installPathAsker(&paths);

    int result = 0;
    {
        MainDialog dialog;
        result = dialog.exec();
    }
    installPathAsker(nullptr);
    installMessagePresenter(nullptr);
    return result == QDialog::Accepted || result == QDialog::Rejected ? 0 : result;
}

}  // namespace tavimbo
