#include "app/CommandLine.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>

namespace tavimbo {

const char* const kUsage = "使い方: Tavimbo [--latency low|standard] [-platform、-style などの Qt のオプション]";
const char* const kExportUsage =
    "使い方: Tavimbo --export 演奏ファイル(.qnl または .mid) 出力ファイル(.wav) "
    "[--source 正弦波|猫声波|鳩声波] [--speed 1|2|0.5] [--channel 1..16] [--latency low|standard]";
const char* const kPlotUsage =
    "使い方: Tavimbo --plot 演奏ファイル(.qnl または .mid) 出力ファイル(.png) "
    "[--width 200..8192] [--height 150..4096] [--channel 1..16]";

namespace {

enum class Option { Latency, Export, Source, Speed, Channel, Plot, Width, Height };

struct OwnOption {
    const char* name;
    Option option;
    int values;
};

constexpr OwnOption kOwnOptions[] = {
    {"--latency", Option::Latency, 1}, {"--export", Option::Export, 2}, {"--source", Option::Source, 1},
    {"--speed", Option::Speed, 1},     {"--channel", Option::Channel, 1}, {"--plot", Option::Plot, 2},
    {"--width", Option::Width, 1},     {"--height", Option::Height, 1},
};

// The options QGuiApplication and QApplication read on Linux, with the
// values that follow them; `apart` takes them as the next arguments,
// `joined` after '=' (-style=fusion). Qt passes over anything else without
// a word, so an option it does not have would be lost silently.
struct QtOption {
    const char* name;
    int values;
    bool apart;
    bool joined;
};

constexpr QtOption kQtOptions[] = {
    {"-platform", 1, true, false},
    {"-platformpluginpath", 1, true, false},
    {"-platformtheme", 1, true, false},
    {"-plugin", 1, true, false},
    {"-qmljsdebugger", 1, false, true},
    {"-qwindowgeometry", 1, true, false},
    {"-qwindowicon", 1, true, false},
    {"-qwindowtitle", 1, true, false},
    {"-reverse", 0, true, false},
    {"-session", 1, true, false},
    {"-display", 1, true, false},
    {"-geometry", 1, true, false},
    {"-style", 1, true, true},
    {"-stylesheet", 1, true, true},
    {"-widgetcount", 0, true, false},
};

// The value of the choice spelled text, or nothing.
template <typename T, std::size_t N>
std::optional<T> choiceOf(const QString& text, const std::pair<const char*, T> (&choices)[N])
{
    for (const auto& [spelling, value] : choices)
        if (text == QString::fromUtf8(spelling))
            return value;
    return std::nullopt;
}

constexpr std::pair<const char*, LatencyMode> kLatencies[] = {{"low", LatencyMode::Low},
                                                              {"standard", LatencyMode::Standard}};
constexpr std::pair<const char*, OutputMode> kSources[] = {
    {"正弦波", OutputMode::Sine}, {"猫声波", OutputMode::CatVoice}, {"鳩声波", OutputMode::DoveVoice}};
constexpr std::pair<const char*, double> kSpeeds[] = {{"1", 1.0}, {"2", 2.0}, {"0.5", 0.5}};

template <typename Table>
const auto* findOption(const Table& table, const QString& name)
{
    const auto* const end = std::end(table);
    const auto* const found =
        std::find_if(std::begin(table), end, [&name](const auto& o) { return name == QLatin1String(o.name); });
    return found == end ? nullptr : found;
}

}  // namespace

CommandLine parseCommandLine(const QStringList& args)
{
    CommandLine c;
    const auto fail = [&c](const std::string& text) {
        if (c.error.empty())
            c.error = text;
    };
    QString exportOnly;  // an option of the export, when one was given
    QString plotOnly;    // an option of the picture, when one was given
    QString eitherOnly;  // an option of both, when one was given
    // A size option's value, when it lies between least and most.
    const auto sizeOf = [](const QString& value, int least, int most) {
        bool ok = false;
        const int n = value.toInt(&ok);
        return ok && n >= least && n <= most ? n : 0;
    };
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        const qsizetype equals = a.indexOf(QLatin1Char('='));
        const QString name = equals < 0 ? a : a.left(equals);
        if (a.startsWith(QStringLiteral("--"))) {
            const OwnOption* o = findOption(kOwnOptions, name);
            if (!o) {
                fail("知らないオプションです: " + a.toStdString());
                continue;
            }
            QStringList values;
            if (equals >= 0)
                values << a.mid(equals + 1);
            while (values.size() < o->values && i + 1 < args.size())
                values << args[++i];
            const QString value = values.value(0);
            switch (o->option) {
            case Option::Latency:
                if (const auto latency = choiceOf(value, kLatencies))
                    c.latency = latency;
                else
                    fail("--latency には low か standard を指定してください。");
                break;
            case Option::Export:
                c.exportRequested = true;
                if (values.size() < 2 || values[0].isEmpty() || values[1].isEmpty()) {
                    fail("--export には演奏ファイルと出力ファイルを指定してください。");
                    break;
                }
                c.input = values[0].toStdString();
                c.output = values[1].toStdString();
                break;
            case Option::Source:
                exportOnly = name;
                if (const auto source = choiceOf(value, kSources))
                    c.source = *source;
                else
                    fail("--source には 正弦波、猫声波、鳩声波 のどれかを指定してください。");
                break;
            case Option::Speed:
                exportOnly = name;
                if (const auto speed = choiceOf(value, kSpeeds))
                    c.speed = *speed;
                else
                    fail("--speed には 1、2、0.5 のどれかを指定してください。");
                break;
            case Option::Channel: {
                eitherOnly = name;
                bool ok = false;
                const int n = value.toInt(&ok);
                if (ok && n >= 1 && n <= 16)
                    c.channel = n;
                else
                    fail("--channel には 1 から 16 のチャンネルを指定してください。");
                break;
            }
            case Option::Plot:
                c.plotRequested = true;
                if (values.size() < 2 || values[0].isEmpty() || values[1].isEmpty()) {
                    fail("--plot には演奏ファイルと出力ファイルを指定してください。");
                    break;
                }
                c.input = values[0].toStdString();
                c.output = values[1].toStdString();
                break;
            case Option::Width:
                plotOnly = name;
                c.width = sizeOf(value, kPlotMinWidth, kPlotMaxWidth);
                if (c.width == 0)
                    fail("--width には 200 から 8192 の幅を指定してください。");
                break;
            case Option::Height:
                plotOnly = name;
                c.height = sizeOf(value, kPlotMinHeight, kPlotMaxHeight);
                if (c.height == 0)
                    fail("--height には 150 から 4096 の高さを指定してください。");
                break;
            }
        } else if (a.size() > 1 && a.startsWith(QLatin1Char('-'))) {
            const QtOption* q = findOption(kQtOptions, name);
            if (!q || !(equals < 0 ? q->apart : q->joined)) {
                fail("知らないオプションです: " + a.toStdString());
                continue;
            }
            if (equals >= 0)
                continue;
            if (i + q->values >= args.size()) {
                fail(a.toStdString() + " の後に値を指定してください。");
                break;
            }
            i += q->values;
        } else {
            fail("知らない引数です: " + a.toStdString());
        }
    }
    if (c.exportRequested && c.plotRequested)
        fail("--export と --plot は一緒に指定できません。");
    if (!c.exportRequested && !exportOnly.isEmpty())
        fail(exportOnly.toStdString() + " は --export と一緒に指定してください。");
    if (!c.plotRequested && !plotOnly.isEmpty())
        fail(plotOnly.toStdString() + " は --plot と一緒に指定してください。");
    if (!c.exportRequested && !c.plotRequested && !eitherOnly.isEmpty())
        fail(eitherOnly.toStdString() + " は --export か --plot と一緒に指定してください。");
    return c;
}

}  // namespace tavimbo
