#pragma once

class QCoreApplication;

namespace tavimbo {

// Qt's own texts (the file dialogs, the standard buttons) in Japanese, as
// every text of the program is, whatever the system's locale. Loads Qt's
// Japanese translation from its translations folder and adds the few file
// dialog texts it lacks; false when the translation is not installed (Qt's
// texts then stay English, but for the ones the program adds).
//
// The file dialog's dates follow Qt's system locale, which the program
// makes Japanese for dates and texts (not for numbers) before main() runs:
// see QtJapanese.cpp.
bool installJapaneseQtTexts(QCoreApplication& app);

}  // namespace tavimbo
