/*
 * Runs parseCommandLine over a table of argument lists and checks each result against the
 * CommandLine its row expects. An accepted list is compared as text: describe turns the parse and
 * the expectation into one line each, so a wrong field shows among its neighbours. A rejected list
 * is matched by a part of its error message and by the export and plot flags. The one test body
 * serves the whole table, so a new option needs rows, and a new field also needs a place in
 * describe, or a wrong value in it goes unnoticed.
 */
#include "app/CommandLine.h"
#include "tests/support/CaseName.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace tavimbo {
namespace {

// Every field of a parse, so that a wrong one shows beside the right one.
std::string describe(const CommandLine& c)
{
    // Both sides of a comparison pass through the same stream formatting: flags print as 0 or 1,
    // and a speed of one half as 0.5.
    std::ostringstream s;
    // An optional that is not set prints as none, so leaving out --latency stays distinct from
    // --latency=standard. moreFiles gives its count and its last name: b.mid, c.qnl and d.qnl
    // after a.qnl print as more=3:d.qnl. The test for empty has to come before back(), which is
    // undefined on an empty vector. error is left out of the line; the test checks it separately.
    s << "latency=" << (!c.latency ? "none" : *c.latency == LatencyMode::Low ? "low" : "standard")
      << " voice=" << (!c.voice ? "none" : voiceTrackerName(*c.voice)) << " device=" << c.device.value_or("none") << " export=" << c.exportRequested << " in=" << c.input << " out=" << c.output
      << " source=" << static_cast<int>(c.source) << " speed=" << c.speed << " channel=" << c.channel
      << " plot=" << c.plotRequested << " width=" << c.width << " height=" << c.height << " open=" << c.openFile
      << " more=" << c.moreFiles.size() << (c.moreFiles.empty() ? "" : ":" + c.moreFiles.back())
      << " help=" << c.helpRequested << " version=" << c.versionRequested;
    return s.str();
}

// One row of the table. It has to remain an aggregate, since the rows are written as nested braces
// with named fields of CommandLine.
struct ParseCase {
    const char* name;
    // The arguments as the parser receives them, without a program name in front. The rows give
    // string literals, which live as long as the program, so the pointers are still good when the
    // tests run, long after the table was built.
    std::vector<const char*> args;
    // Fields a row does not name keep CommandLine's defaults, so a row without an error also
    // demands that its arguments change nothing else: {} after Qt's own options means that none of
    // them leaves a trace. In a row with an error, only error, exportRequested and plotRequested
    // are compared.
    CommandLine expected;  // its error: a part of the message, or empty for none
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in ParseCase's namespace.
// Failures then show the row's name instead of a dump of the struct's bytes.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class CommandLineTableTest : public ::testing::TestWithParam<ParseCase> {};

// Runs once for each row. Whether the row's expected.error is empty decides which of the two
// comparisons applies.
TEST_P(CommandLineTableTest, ParsesTheArguments)
{
    QStringList args;
    // Some rows hold Japanese text, such as 鳩声波 for --source, so the bytes are decoded explicitly
    // as UTF-8.
    for (const char* a : GetParam().args)
        args << QString::fromUtf8(a);
    const CommandLine c = parseCommandLine(args);
    const CommandLine& expected = GetParam().expected;
    if (expected.error.empty()) {
        // Checked before the fields, so that when a list is wrongly refused the parser's own
        // message appears in the failure.
        EXPECT_EQ(c.error, "");
        EXPECT_EQ(describe(c), describe(expected));
    } else {
        // A part is enough, so a row names just the words that matter, such as --bogus, and the
        // usage text around them can change freely. A parse that wrongly succeeds fails here too,
        // because a non-empty text is never found in an empty message.
        EXPECT_NE(c.error.find(expected.error), std::string::npos) << c.error;
        // Both flags have to be right even when the parse fails. UnknownOptionOfAnExport puts
        // --verbose before --export and still expects exportRequested, so the parser cannot settle
        // the flag from the arguments before the first wrong one. PlotAndExport expects both flags
        // at once.
        EXPECT_EQ(c.exportRequested, expected.exportRequested) << "which usage the message ends with";
        EXPECT_EQ(c.plotRequested, expected.plotRequested) << "which usage the message ends with";
    }
}

constexpr auto kLow = LatencyMode::Low;

// Besides plain spellings, the rows fix rules that are easy to break. Only the first equals sign
// splits: --export=take=1.qnl names take=1.qnl. A repeated --source takes the last value. A Qt
// option that needs a value swallows the next argument, even --latency=low. After -- an argument
// is a file, whatever it looks like. Limits are tried from both sides where it matters: four files
// pass and a fifth is refused, height 150 passes, width 199 does not. Named fields must follow
// their order of declaration in CommandLine, as C++20 demands.
INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLineTableTest,
    ::testing::Values(
        ParseCase{"Nothing", {}, {}},
        ParseCase{"LatencyApart", {"--latency", "low"}, {.latency = kLow}},
        ParseCase{"LatencyJoined", {"--latency=low"}, {.latency = kLow}},
        ParseCase{"LatencyStandardJoined", {"--latency=standard"}, {.latency = LatencyMode::Standard}},
        ParseCase{"VoicePreciseApart", {"--voice", "precise"}, {.voice = VoiceTrackerKind::Precise}},
        ParseCase{"VoiceStandardJoined", {"--voice=standard"}, {.voice = VoiceTrackerKind::Standard}},
        ParseCase{"DeviceLabelApart", {"--device", "ALSA: pulse"}, {.device = "ALSA: pulse"}},
        ParseCase{"DeviceNameJoinedBesideAFile", {"--device=system", "song.qnl"},
                  {.device = "system", .openFile = "song.qnl"}},
        ParseCase{"VoiceBesideLatencyAndAFile", {"--voice=precise", "song.qnl", "--latency", "low"},
                  {.latency = kLow, .voice = VoiceTrackerKind::Precise, .openFile = "song.qnl"}},
        ParseCase{"ExportApart",
                  {"--export", "in.qnl", "out.wav"},
                  {.exportRequested = true, .input = "in.qnl", .output = "out.wav"}},
        ParseCase{"ExportJoined",
                  {"--export=in.qnl", "out.wav"},
                  {.exportRequested = true, .input = "in.qnl", .output = "out.wav"}},
        ParseCase{"EveryExportOptionJoined",
                  {"--export=in.mid", "out.wav", "--source=鳩声波", "--speed=0.5", "--channel=10", "--latency=low"},
                  {.latency = kLow,
                   .exportRequested = true,
                   .input = "in.mid",
                   .output = "out.wav",
                   .source = OutputMode::DoveVoice,
                   .speed = 0.5,
                   .channel = 10}},
        ParseCase{"ExportOptionsBeforeTheExport",
                  {"--source", "猫声波", "--speed", "2", "--channel", "3", "--export", "in.qnl", "out.wav"},
                  {.exportRequested = true,
                   .input = "in.qnl",
                   .output = "out.wav",
                   .source = OutputMode::CatVoice,
                   .speed = 2.0,
                   .channel = 3}},
        ParseCase{"OnlyTheFirstEqualsSplits",
                  {"--export=take=1.qnl", "a=b.wav"},
                  {.exportRequested = true, .input = "take=1.qnl", .output = "a=b.wav"}},
        ParseCase{"QtsOwnOptions",
                  {"-platform", "offscreen", "-style", "fusion", "-style=fusion", "-stylesheet", "a.qss",
                   "-stylesheet=a.qss", "-widgetcount", "-reverse", "-qmljsdebugger=port:1234", "-platformpluginpath",
                   "/p", "-platformtheme", "gtk3", "-plugin", "evdevtouch", "-qwindowgeometry", "400x300+0+0",
                   "-qwindowicon", "i.png", "-qwindowtitle", "タイトル", "-session", "s1", "-display", ":0",
                   "-geometry", "400x300"},
                  {}},
        ParseCase{"AQtValueIsQts", {"-qwindowtitle", "--latency=low", "-platform", "-reverse"}, {}},
        ParseCase{"QtOptionsBesideOurs",
                  {"-platform", "offscreen", "--latency=low", "-reverse"},
                  {.latency = kLow}},
        ParseCase{"UnknownOption", {"--latency-mode", "low"}, {.error = "知らないオプションです: --latency-mode"}},
        ParseCase{"UnknownOptionJoined", {"--lat=low"}, {.error = "知らないオプションです: --lat=low"}},
        ParseCase{"OurOptionWithOneDash", {"-latency", "low"}, {.error = "知らないオプションです: -latency"}},
        ParseCase{"QtOptionWithTwoDashes", {"--platform", "offscreen"}, {.error = "知らないオプションです: --platform"}},
        ParseCase{"QtOptionJoinedWhereQtTakesItApart",
                  {"-platform=offscreen"},
                  {.error = "知らないオプションです: -platform=offscreen"}},
        ParseCase{"QtSwitchWithAValue", {"-reverse=yes"}, {.error = "知らないオプションです: -reverse=yes"}},
        ParseCase{"QtOptionOfAnotherSystem", {"-dialogs=none"}, {.error = "知らないオプションです: -dialogs=none"}},
        ParseCase{"QtOptionWithoutItsValue", {"-reverse", "-platform"}, {.error = "-platform の後に値を指定"}},
        ParseCase{"AFileToOpen", {"take.qnl"}, {.openFile = "take.qnl"}},
        ParseCase{"AFileBesideOptions",
                  {"-platform", "offscreen", "song.mid", "--latency=low"},
                  {.latency = kLow, .openFile = "song.mid"}},
        ParseCase{"AFileThatLooksLikeAnOption", {"--", "--latency=low"}, {.openFile = "--latency=low"}},
        ParseCase{"AFileForEveryInstrument",
                  {"a.qnl", "b.mid", "c.qnl", "d.qnl"},
                  {.openFile = "a.qnl", .moreFiles = {"b.mid", "c.qnl", "d.qnl"}}},
        ParseCase{"MoreFilesThanInstruments",
                  {"a.qnl", "b.qnl", "c.qnl", "d.qnl", "e.qnl"},
                  {.error = "開けるファイルは楽器の数の 4 つまでです: e.qnl"}},
        ParseCase{"AnEmptyFileName", {"a.qnl", ""}, {.error = "開くファイルの名前が空です。"}},
        ParseCase{"AFileBesideTheExport",
                  {"--export", "a.qnl", "b.wav", "c.qnl"},
                  {.exportRequested = true, .error = "--export と一緒には開くファイルを指定できません: c.qnl"}},
        ParseCase{"Help", {"--help"}, {.helpRequested = true}},
        ParseCase{"HelpShort", {"-h"}, {.helpRequested = true}},
        ParseCase{"HelpBesideAWrongOption", {"--help", "--bogus"}, {.helpRequested = true, .error = "--bogus"}},
        ParseCase{"Version", {"--version"}, {.versionRequested = true}},
        ParseCase{"VersionWithAValue", {"--version=2"}, {.error = "--version は値を取りません"}},
        ParseCase{"LatencyWithoutValue", {"--latency"}, {.error = "--latency には low か standard"}},
        ParseCase{"LatencyJoinedEmpty", {"--latency="}, {.error = "--latency には low か standard"}},
        ParseCase{"LatencyJoinedWrong", {"--latency=fast"}, {.error = "--latency には low か standard"}},
        ParseCase{"VoiceWithoutValue", {"--voice"}, {.error = "--voice には precise か standard"}},
        ParseCase{"DeviceWithoutValue", {"--device"}, {.error = "--device にはサウンドデバイスの名前"}},
        ParseCase{"DeviceJoinedEmpty", {"--device="}, {.error = "--device にはサウンドデバイスの名前"}},
        ParseCase{"VoiceWrong", {"--voice=yin"}, {.error = "--voice には precise か standard"}},
        ParseCase{"ExportJoinedWithoutOutput",
                  {"--export=in.qnl"},
                  {.exportRequested = true, .error = "--export には演奏ファイルと出力ファイル"}},
        ParseCase{"ExportJoinedEmpty",
                  {"--export=", "out.wav"},
                  {.exportRequested = true, .error = "--export には演奏ファイルと出力ファイル"}},
        ParseCase{"SourcesInEnglish",
                  {"--export", "a", "b", "--source=cat", "--source", "dove"},
                  {.exportRequested = true, .input = "a", .output = "b", .source = OutputMode::DoveVoice}},
        ParseCase{"SourceSine",
                  {"--export", "a", "b", "--source=cat", "--source=sine"},
                  {.exportRequested = true, .input = "a", .output = "b", .source = OutputMode::Sine}},
        ParseCase{"SourceJoinedWrong",
                  {"--export", "a", "b", "--source=Sine"},
                  {.exportRequested = true, .error = "--source には sine、cat、dove"}},
        ParseCase{"SpeedJoinedWrong",
                  {"--export", "a", "b", "--speed=3"},
                  {.exportRequested = true, .error = "--speed には 1、2、0.5"}},
        ParseCase{"ChannelJoinedOutOfRange",
                  {"--export=a", "b", "--channel=17"},
                  {.exportRequested = true, .error = "--channel には 1 から 16"}},
        ParseCase{"UnknownOptionOfAnExport",
                  {"--verbose", "--export", "a", "b"},
                  {.exportRequested = true, .error = "知らないオプションです: --verbose"}},
        ParseCase{"ExportOptionWithoutTheExport", {"--speed=2"}, {.error = "--speed は --export と一緒に"}},
        ParseCase{"PlotApart",
                  {"--plot", "in.mid", "out.png", "--width", "1200", "--height", "300", "--channel", "2"},
                  {.input = "in.mid",
                   .output = "out.png",
                   .channel = 2,
                   .plotRequested = true,
                   .width = 1200,
                   .height = 300}},
        ParseCase{"PlotJoinedAtTheLimits",
                  {"--plot=in.qnl", "out.png", "--width=8192", "--height=150"},
                  {.input = "in.qnl", .output = "out.png", .plotRequested = true, .width = 8192, .height = 150}},
        ParseCase{"PlotWithoutOutput",
                  {"--plot", "in.qnl"},
                  {.plotRequested = true, .error = "--plot には演奏ファイルと出力ファイル"}},
        ParseCase{"WidthTooSmall",
                  {"--plot", "a", "b", "--width=199"},
                  {.plotRequested = true, .error = "--width には 200 から 8192"}},
        ParseCase{"HeightNoNumber",
                  {"--plot", "a", "b", "--height", "tall"},
                  {.plotRequested = true, .error = "--height には 150 から 4096"}},
        ParseCase{"SizeWithoutThePlot", {"--width=640"}, {.error = "--width は --plot と一緒に"}},
        ParseCase{"SizeOfAnExport",
                  {"--export", "a", "b.wav", "--height=300"},
                  {.exportRequested = true, .error = "--height は --plot と一緒に"}},
        ParseCase{"ExportOptionOfAPlot",
                  {"--plot", "a", "b.png", "--speed=2"},
                  {.plotRequested = true, .error = "--speed は --export と一緒に"}},
        ParseCase{"AFileBesideThePlot",
                  {"--plot", "a", "b.png", "c.qnl"},
                  {.plotRequested = true, .error = "--plot と一緒には開くファイルを指定できません: c.qnl"}},
        ParseCase{"ChannelAlone", {"--channel=3"}, {.error = "--channel は --export か --plot と一緒に"}},
        ParseCase{"PlotAndExport",
                  {"--plot", "a", "b.png", "--export", "a", "b.wav"},
                  {.exportRequested = true, .plotRequested = true, .error = "--export と --plot は一緒に指定できません"}}),
    test::CaseName());

}  // namespace
}  // namespace tavimbo
