#include "app/QtJapanese.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <array>
#include <clocale>
#include <cstring>
#include <string>

namespace tavimbo {

namespace {

// The file dialog's type column asks Qt's icon provider, whose words Qt's
// Japanese translation holds only under the file dialog's own name: without
// these the column says "Folder". The words are the ones that translation
// uses there. (A file's type is its MIME type's description, which comes in
// Japanese from the MIME database.)
class FileTypeTexts final : public QTranslator {
public:
    using QTranslator::QTranslator;

    QString translate(const char* context, const char* sourceText, const char* /*disambiguation*/,
                      int /*n*/) const override
    {
        if (context == nullptr || sourceText == nullptr || std::strcmp(context, "QAbstractFileIconProvider") != 0)
            return {};
        for (const auto& [english, japanese] : kTexts)
            if (std::strcmp(sourceText, english) == 0)
                return QString::fromUtf8(japanese);
        return {};
    }

    bool isEmpty() const override { return false; }

private:
    struct Text {
        const char* english;
        const char* japanese;
    };
    static constexpr std::array<Text, 4> kTexts{{
        {"Folder", "フォルダ"},
        {"Shortcut", "ショートカット"},  // a link whose target is gone
        {"Drive", "ドライブ"},
        {"Unknown", "不明"},
    }};
};

// Qt formats the file dialog's dates, and its sizes' unit ("バイト"), with
// its system locale, not with the default locale set below, and reads that
// locale from the environment once, while the application object is being
// made (Qt 6 keeps its class for a program's own system locale private, so
// the environment is the way to set it). So, before main() runs and before
// any thread starts, the environment tells Qt Japanese for the categories
// that carry dates and words: LC_TIME, LC_MESSAGES and LANGUAGE, if set,
// which Qt takes its language from first. Numbers, money and the character
// set stay the user's. (An LC_ALL, which would override the Japanese
// categories, is spread over the other categories first, so each keeps the
// user's value.)
//
// The C library reads the same variables when the application object calls
// setlocale(LC_ALL, ""): it is given the user's locale here first, which
// that call then keeps or changes only in its time and messages categories,
// and those two are set back to the user's ones while the application
// object is made (a pre-routine, which Qt runs after its setlocale). So the
// C library ends exactly as it would without this.
//
// The environment keeps the Japanese names: the program starts no other
// program, and changing the environment once other threads run is unsafe.
// (A LANGUAGE of the user's own would also have turned the C library's
// messages Japanese, which the program never shows.) Done here, as a static
// object, because it must come before the application object and every
// program that shows the Japanese texts links this file.
constexpr const char* kJapaneseLocaleName = "ja_JP.UTF-8";
constexpr std::array<const char*, 11> kOtherCategoryVariables{
    "LANG",     "LC_CTYPE", "LC_NUMERIC",   "LC_COLLATE",     "LC_MONETARY",      "LC_PAPER",
    "LC_NAME", "LC_ADDRESS", "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION"};

struct UserCLocale {
    bool pending = false;
    std::string time;
    std::string messages;
};

UserCLocale& userCLocale()
{
    static UserCLocale locale;
    return locale;
}

std::string currentCLocale(int category)
{
    const char* name = std::setlocale(category, nullptr);
    return name != nullptr ? std::string(name) : std::string("C");
}

// Called by every application object's constructor, after its setlocale.
void giveBackUserCLocale()
{
    UserCLocale& user = userCLocale();
    if (!user.pending)
        return;
    user.pending = false;
    std::setlocale(LC_TIME, user.time.c_str());
    std::setlocale(LC_MESSAGES, user.messages.c_str());
}

void tellQtJapaneseDatesAndWords()
{
    std::setlocale(LC_ALL, "");
    UserCLocale& user = userCLocale();
    user.time = currentCLocale(LC_TIME);
    user.messages = currentCLocale(LC_MESSAGES);
    user.pending = true;

    if (!qEnvironmentVariableIsEmpty("LC_ALL")) {
        const QByteArray all = qgetenv("LC_ALL");
        for (const char* name : kOtherCategoryVariables)
            qputenv(name, all);
        qunsetenv("LC_ALL");
    }
    qputenv("LC_TIME", kJapaneseLocaleName);
    qputenv("LC_MESSAGES", kJapaneseLocaleName);
    if (!qEnvironmentVariableIsEmpty("LANGUAGE"))
        qputenv("LANGUAGE", "ja");
    qAddPreRoutine(giveBackUserCLocale);
}

const struct JapaneseQtLocaleBeforeMain {
    JapaneseQtLocaleBeforeMain() { tellQtJapaneseDatesAndWords(); }
} japaneseQtLocaleBeforeMain;

}  // namespace

bool installJapaneseQtTexts(QCoreApplication& app)
{
    const QLocale japanese(QLocale::Japanese, QLocale::Japan);
    QLocale::setDefault(japanese);
    // Owned by the application, so they live as long as the texts are shown.
    // Installed first, so Qt's own translation is asked first.
    QCoreApplication::installTranslator(new FileTypeTexts(&app));
    auto* translator = new QTranslator(&app);
    if (!translator->load(japanese, QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

}  // namespace tavimbo
