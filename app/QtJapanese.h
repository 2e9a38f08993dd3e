#pragma once

class QCoreApplication;

namespace tavimbo {

// Qt's own texts (the file dialogs, the standard buttons) in Japanese, as
// every text of the program is, whatever the system's locale. Loads Qt's
// Japanese translation from its translations folder; false when it is not
// installed (the texts then stay Qt's English ones).
bool installJapaneseQtTexts(QCoreApplication& app);

}  // namespace tavimbo
