/*
 * Turns the argument list into one CommandLine value, and writes the help from the same table that
 * drives the parsing. parseCommandLine() walks the arguments once, sorting them into files, the
 * program's options and Qt's options; each row of kOwnOptions carries the function that reads its
 * values into the result. Rules that involve several options wait until the walk is over, because
 * options may come in any order. Nothing is printed here: the first thing found wrong is kept in
 * error, and the fields read by then stay filled.
 */
#include "app/CommandLine.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>

#ifndef TAVIMBO_VERSION
// Stands in when the build defines no version; a definition has to be a string, as versionText()
// appends it to one.
#define TAVIMBO_VERSION "unknown"
#endif

namespace tavimbo {

// The header's extern declarations give these three constants external linkage; a const pointer at
// namespace scope would otherwise be local to this source.
const char* const kUsage =
    "使い方: Tavimbo [--latency low|standard] [--voice precise|standard] [--device 名前] [演奏ファイル(.qnl または .mid)] [-platform、-style などの Qt のオプション]";
const char* const kExportUsage =
    "使い方: Tavimbo --export 演奏ファイル(.qnl または .mid) 出力ファイル(.wav .flac .ogg .opus .mp3) "
    "[--source sine|cat|dove] [--speed 1|2|0.5] [--channel 1..16] [--latency low|standard]";
const char* const kPlotUsage =
    "使い方: Tavimbo --plot 演奏ファイル(.qnl または .mid) 出力ファイル(.png) "
    "[--width 200..8192] [--height 150..4096] [--channel 1..16]";

namespace {

// The value of the choice spelled text, or nothing.
template <typename T, std::size_t N>
std::optional<T> choiceOf(const QString& text, const std::pair<const char*, T> (&choices)[N])
{
    // The comparison is exact, so "Low" is no spelling of "low".
    for (const auto& [spelling, value] : choices)
        if (text == QString::fromUtf8(spelling))
            return value;
    return std::nullopt;
}

constexpr std::pair<const char*, LatencyMode> kLatencies[] = {{"low", LatencyMode::Low},
                                                              {"standard", LatencyMode::Standard}};
constexpr std::pair<const char*, VoiceTrackerKind> kVoiceTrackers[] = {{"precise", VoiceTrackerKind::Precise},
                                                                       {"standard", VoiceTrackerKind::Standard}};
// The sources by their English names and by the sound-source list's.
constexpr std::pair<const char*, OutputMode> kSources[] = {
    {"sine", OutputMode::Sine},     {"cat", OutputMode::CatVoice},       {"dove", OutputMode::DoveVoice},
    {"正弦波", OutputMode::Sine}, {"猫声波", OutputMode::CatVoice}, {"鳩声波", OutputMode::DoveVoice}};
// Speeds are looked up as text, not parsed as numbers, so "0.5" is taken while "0.50" and ".5" are
// refused.
constexpr std::pair<const char*, double> kSpeeds[] = {{"1", 1.0}, {"2", 2.0}, {"0.5", 0.5}};

// Sets into to the choice spelled text and returns "", or returns refusal.
template <typename T, typename Into, std::size_t N>
std::string choose(const QString& text, const std::pair<const char*, T> (&choices)[N], Into& into,
                   const char* refusal)
{
    // On a refusal into keeps its earlier value. Its type may differ from T: latency and voice are
    // optionals, source and speed plain values, and the assignment fits both.
    const std::optional<T> choice = choiceOf(text, choices);
    if (!choice)
        return refusal;
    into = *choice;
    return {};
}

// An option's work: reads its values into c and returns what is wrong with
// them (Japanese), or "".
using Apply = std::string (*)(CommandLine& c, const QStringList& values);

// Which command an option belongs to: any, or only beside --export,
// --plot, or one of them.
enum class Beside { Any, Export, Plot, ExportOrPlot };

// One option of the program. A new option is one more row: its name, how
// many values follow it, their names and its line in the help, which
// command it belongs to, and what it does with its values.
struct OwnOption {
    const char* name;
    const char* alias;  // a one-letter spelling, or nullptr
    int values;
    const char* valueNames;
    const char* help;
    Beside beside;
    Apply apply;
};

// A size option's value, when it lies between least and most; else 0.
int sizeOf(const QString& value, int least, int most)
{
    // toInt clears ok for text such as "abc" or an empty string. 0 can mean refused because both
    // callers pass a least value above it, 200 and 150.
    bool ok = false;
    const int n = value.toInt(&ok);
    return ok && n >= least && n <= most ? n : 0;
}

// The help lists the options in the order of these rows, and findOwnOption() takes the first row
// that matches.
const OwnOption kOwnOptions[] = {
    {"--help", "-h", 0, "", "この説明を表示して終了します。", Beside::Any,
     [](CommandLine& c, const QStringList&) {
         c.helpRequested = true;
         return std::string();
     }},
    {"--version", nullptr, 0, "", "版を表示して終了します。", Beside::Any,
     [](CommandLine& c, const QStringList&) {
         c.versionRequested = true;
         return std::string();
     }},
    {"--latency", nullptr, 1, "low|standard", "この実行の遅延モード (省略時はメニューで最後に選んだもの)。", Beside::Any,
     [](CommandLine& c, const QStringList& v) {
         // value(0) gives an empty string when no argument was left for the option, so a missing
         // value gets the same refusal as a wrong one.
         return choose(v.value(0), kLatencies, c.latency, "--latency には low か standard を指定してください。");
     }},
    {"--voice", nullptr, 1, "precise|standard",
     "この実行の音程検出: precise は高精度の音程検出、standard は従来の検出 (省略時はメニューで最後に選んだもの)。",
     Beside::Any,
     [](CommandLine& c, const QStringList& v) {
         return choose(v.value(0), kVoiceTrackers, c.voice, "--voice には precise か standard を指定してください。");
     }},
    {"--device", nullptr, 1, "名前",
     "この実行で鳴らすサウンドデバイス: 「ALSA: pulse」のような名前か、デバイス名だけ "
     "(省略時はメニューの出力デバイスで最後に選んだもの)。マイクも同じデバイスを使います。",
     Beside::Any,
     [](CommandLine& c, const QStringList& v) {
         if (v.value(0).isEmpty())
             return std::string("--device にはサウンドデバイスの名前を指定してください。");
         c.device = v.value(0).toStdString();
         return std::string();
     }},
    {"--export", nullptr, 2, "演奏ファイル 出力ファイル",
     "ウィンドウを開かずに演奏を音声ファイルに書き出します。形式は出力ファイルの拡張子で決まります: "
     ".wav .flac .ogg (Vorbis) .opus .mp3。",
     Beside::Any,
     [](CommandLine& c, const QStringList& v) {
         // Set before the values are checked, so the result names the command even when its files
         // are missing.
         c.exportRequested = true;
         if (v.size() < 2 || v[0].isEmpty() || v[1].isEmpty())
             return std::string("--export には演奏ファイルと出力ファイルを指定してください。");
         c.input = v[0].toStdString();
         c.output = v[1].toStdString();
         return std::string();
     }},
    {"--source", nullptr, 1, "sine|cat|dove", "書き出しの音源: 正弦波、猫声波、鳩声波 (省略時は sine)。", Beside::Export,
     [](CommandLine& c, const QStringList& v) {
         return choose(v.value(0), kSources, c.source,
                       "--source には sine、cat、dove (正弦波、猫声波、鳩声波) のどれかを指定してください。");
     }},
    {"--speed", nullptr, 1, "1|2|0.5", "書き出しの再生速度: 等速、倍速、1/2倍速 (省略時は 1)。", Beside::Export,
     [](CommandLine& c, const QStringList& v) {
         return choose(v.value(0), kSpeeds, c.speed, "--speed には 1、2、0.5 のどれかを指定してください。");
     }},
    {"--channel", nullptr, 1, "N", "MIDI ファイルから書き出しや絵にするチャンネル 1..16 (省略時は 1)。",
     Beside::ExportOrPlot,
     [](CommandLine& c, const QStringList& v) {
         // "0", "17" and "ten" all end in the refusal and leave c.channel as it was.
         bool ok = false;
         const int n = v.value(0).toInt(&ok);
         if (ok && n >= 1 && n <= 16) {
             c.channel = n;
             return std::string();
         }
         return std::string("--channel には 1 から 16 のチャンネルを指定してください。");
     }},
    {"--plot", nullptr, 2, "演奏ファイル 出力ファイル.png", "ウィンドウを開かずに演奏の絵を PNG ファイルに書き出します。",
     Beside::Any,
     [](CommandLine& c, const QStringList& v) {
         c.plotRequested = true;
         if (v.size() < 2 || v[0].isEmpty() || v[1].isEmpty())
             return std::string("--plot には演奏ファイルと出力ファイルを指定してください。");
         c.input = v[0].toStdString();
         c.output = v[1].toStdString();
         return std::string();
     }},
    {"--width", nullptr, 1, "W", "絵の幅 200..8192 ピクセル (省略時は演奏に合わせます)。", Beside::Plot,
     [](CommandLine& c, const QStringList& v) {
         // A refused size such as 199 is stored as 0, the same value as no size given; the message
         // in error tells the two apart.
         c.width = sizeOf(v.value(0), kPlotMinWidth, kPlotMaxWidth);
         return std::string(c.width == 0 ? "--width には 200 から 8192 の幅を指定してください。" : "");
     }},
    {"--height", nullptr, 1, "H", "絵の高さ 150..4096 ピクセル (省略時は演奏に合わせます)。", Beside::Plot,
     [](CommandLine& c, const QStringList& v) {
         c.height = sizeOf(v.value(0), kPlotMinHeight, kPlotMaxHeight);
         return std::string(c.height == 0 ? "--height には 150 から 4096 の高さを指定してください。" : "");
     }},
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

// With -style both forms pass: "-style fusion" is two arguments, "-style=fusion" one. A form whose
// flag is false is reported as unknown, as with "-platform=offscreen".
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

const OwnOption* findOwnOption(const QString& name)
{
    const auto* const end = std::end(kOwnOptions);
    const auto* const found = std::find_if(std::begin(kOwnOptions), end, [&name](const OwnOption& o) {
        return name == QLatin1String(o.name) || (o.alias && name == QLatin1String(o.alias));
    });
    return found == end ? nullptr : found;
}

const QtOption* findQtOption(const QString& name)
{
    const auto* const end = std::end(kQtOptions);
    const auto* const found =
        std::find_if(std::begin(kQtOptions), end, [&name](const QtOption& o) { return name == QLatin1String(o.name); });
    return found == end ? nullptr : found;
}

}  // namespace

CommandLine parseCommandLine(const QStringList& args)
{
    CommandLine c;
    // Later calls change nothing once a text is kept, so the user sees the earliest problem. An
    // empty text is harmless, which lets the result of apply() be passed in unchecked.
    const auto fail = [&c](const std::string& text) {
        if (c.error.empty())
            c.error = text;
    };
    QString exportOnly;  // an option of the export, when one was given
    QString plotOnly;    // an option of the picture, when one was given
    QString eitherOnly;  // an option of both, when one was given
    std::vector<QString> files;
    bool optionsEnded = false;  // after "--" every argument is a file
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        // Only the first '=' splits, so --device=a=b gives the value "a=b".
        const qsizetype equals = a.indexOf(QLatin1Char('='));
        const QString name = equals < 0 ? a : a.left(equals);
        // A lone "-" and an empty argument count as files too; the empty one is refused after the
        // loop.
        if (optionsEnded || a == QLatin1String("-") || !a.startsWith(QLatin1Char('-'))) {
            files.push_back(a);
        } else if (a == QLatin1String("--")) {
            optionsEnded = true;
        } else if (const OwnOption* o = findOwnOption(name)) {
            QStringList values;
            if (equals >= 0) {
                if (o->values == 0) {
                    fail(name.toStdString() + " は値を取りません: " + a.toStdString());
                    continue;
                }
                values << a.mid(equals + 1);
            }
            // Completes the values from the following arguments: --export=a.qnl out.wav takes
            // a.qnl after the '=' and out.wav here. Whatever comes next is taken, even if it
            // begins with a dash, so "--latency --voice" offers "--voice" as the latency and is
            // refused. If the arguments run out, apply() gets a short list and has to cope with
            // it.
            while (values.size() < o->values && i + 1 < args.size())
                values << args[++i];
            // Only noted here, since --source may stand before the --export it needs; of several
            // such options, the last is named in the message.
            switch (o->beside) {
            case Beside::Any: break;
            case Beside::Export: exportOnly = QLatin1String(o->name); break;
            case Beside::Plot: plotOnly = QLatin1String(o->name); break;
            case Beside::ExportOrPlot: eitherOnly = QLatin1String(o->name); break;
            }
            fail(o->apply(c, values));
        } else if (a.startsWith(QStringLiteral("--"))) {
            // Caught ahead of Qt's table, whose names have one dash, so "--style" is an error
            // here.
            fail("知らないオプションです: " + a.toStdString());
        } else if (const QtOption* q = findQtOption(name); q && (equals < 0 ? q->apart : q->joined)) {
            if (equals >= 0)
                continue;
            // For -platform as the last of three arguments, i is 2 and 2 + 1 reaches the size 3,
            // so its value is missing. An option with no values cannot fail this test.
            if (i + q->values >= args.size()) {
                fail(a.toStdString() + " の後に値を指定してください。");
                break;
            }
            // Steps over the values, which would otherwise be taken for files to open.
            i += q->values;
        } else {
            fail("知らないオプションです: " + a.toStdString());
        }
    }
    // From here on the checks need the whole command line. An error from the loop takes precedence
    // over them, as fail() keeps the first.
    if (c.exportRequested && c.plotRequested)
        fail("--export と --plot は一緒に指定できません。");
    if (!c.exportRequested && !exportOnly.isEmpty())
        fail(exportOnly.toStdString() + " は --export と一緒に指定してください。");
    if (!c.plotRequested && !plotOnly.isEmpty())
        fail(plotOnly.toStdString() + " は --plot と一緒に指定してください。");
    if (!c.exportRequested && !c.plotRequested && !eitherOnly.isEmpty())
        fail(eitherOnly.toStdString() + " は --export か --plot と一緒に指定してください。");
    if (!files.empty()) {
        // The names are stored only when none of these tests objects. files[kMaxInstruments] is
        // the first file too many, an index that exists because the size is greater.
        if (c.exportRequested || c.plotRequested)
            fail(std::string(c.exportRequested ? "--export" : "--plot") +
                 " と一緒には開くファイルを指定できません: " + files.front().toStdString());
        else if (files.size() > static_cast<std::size_t>(kMaxInstruments))
            fail("開けるファイルは楽器の数の " + std::to_string(kMaxInstruments) + " つまでです: " +
                 files[kMaxInstruments].toStdString());
        else if (std::any_of(files.begin(), files.end(), [](const QString& f) { return f.isEmpty(); }))
            fail("開くファイルの名前が空です。");
        else {
            c.openFile = files.front().toStdString();
            for (std::size_t i = 1; i < files.size(); ++i)
                c.moreFiles.push_back(files[i].toStdString());
        }
    }
    return c;
}

std::string helpText()
{
    std::string text = "Tavimbo: 人の形をした、触れずに演奏する電子楽器のシミュレーター\n\n";
    text += kUsage;
    text += "\n";
    text += kExportUsage;
    text += "\n";
    text += kPlotUsage;
    text += "\n\n演奏ファイル (.qnl) か MIDI ファイル (.mid) を指定すると、1 台目の楽器に読み込んで開きます"
            " (いくつか指定すると、2 台目からの楽器にも一つずつ)。\n\n";
    text += "オプション (値は次の引数にも、--latency=low のように = の後にも書けます):\n";
    for (const OwnOption& o : kOwnOptions) {
        // Four spaces stand where "-h, " would be, so the long names line up.
        std::string names = o.alias ? std::string(o.alias) + ", " + o.name : std::string("    ") + o.name;
        if (*o.valueNames)
            names += std::string(" ") + o.valueNames;
        text += "  " + names + "\n          " + o.help + "\n";
    }
    text += "\n-platform、-style などの Qt のオプションは Qt に渡します。\n";
    text += "終了コード: 0 正常、1 読み込みや書き出しの失敗、ディスプレイなし、2 引数の誤り。\n";
    text += "詳しくは man tavimbo をご覧ください。\n";
    return text;
}

std::string versionText()
{
    return std::string("Tavimbo ") + TAVIMBO_VERSION + "\n";
}

}  // namespace tavimbo
