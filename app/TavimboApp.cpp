#include "TavimboApp.h"

#include "app/AppResources.h"
#include "app/MainDialog.h"
#include "app/QtJapanese.h"
#include "app/QtPrompts.h"

#include <QApplication>

namespace tavimbo {

int TavimboApp::run(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tavimbo"));
    QApplication::setWindowIcon(appIcon());
    installJapaneseQtTexts(app);

    QtMessagePresenter messages;
    QtPathAsker paths;
    installMessagePresenter(&messages);
    installPathAsker(&paths);

    int result = 0;
    {
        // The main dialog owns every window and sound object; leaving this
        // block stops and releases them in order before the seams go.
        MainDialog dialog;
        result = dialog.exec();
    }
    installPathAsker(nullptr);
    installMessagePresenter(nullptr);
    return result == QDialog::Accepted || result == QDialog::Rejected ? 0 : result;
}

}  // namespace tavimbo
