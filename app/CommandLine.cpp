#include "app/CommandLine.h"

namespace tavimbo {

const char* const kExportUsage =
    "使い方: Tavimbo --export 演奏ファイル(.qnl または .mid) 出力ファイル(.wav) "
    "[--source 正弦波|猫声波|鳩声波] [--speed 1|2|0.5] [--channel 1..16] [--latency low|standard]";

CommandLine parseCommandLine(const QStringList& args)
{
    CommandLine c;
    c.exportRequested = args.contains(QStringLiteral("--export"));
    const auto fail = [&c](const std::string& text) {
        if (c.error.empty())
            c.error = text;
    };
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        const bool hasValue = i + 1 < args.size();
        const QString value = hasValue ? args[i + 1] : QString();
        if (a == QStringLiteral("--latency")) {
            if (value == QStringLiteral("low"))
                c.latency = LatencyMode::Low;
            else if (value == QStringLiteral("standard"))
                c.latency = LatencyMode::Standard;
            else
                fail("--latency には low か standard を指定してください。");
            i += hasValue ? 1 : 0;
        } else if (!c.exportRequested) {
            continue;  // Qt's own arguments
        } else if (a == QStringLiteral("--export")) {
            if (i + 2 >= args.size()) {
                fail("--export には演奏ファイルと出力ファイルを指定してください。");
                break;
            }
            c.input = args[i + 1].toStdString();
            c.output = args[i + 2].toStdString();
            i += 2;
        } else if (a == QStringLiteral("--source")) {
            if (value == QStringLiteral("正弦波"))
                c.source = OutputMode::Sine;
            else if (value == QStringLiteral("猫声波"))
                c.source = OutputMode::CatVoice;
            else if (value == QStringLiteral("鳩声波"))
                c.source = OutputMode::DoveVoice;
            else
                fail("--source には 正弦波、猫声波、鳩声波 のどれかを指定してください。");
            i += hasValue ? 1 : 0;
        } else if (a == QStringLiteral("--speed")) {
            if (value == QStringLiteral("1"))
                c.speed = 1.0;
            else if (value == QStringLiteral("2"))
                c.speed = 2.0;
            else if (value == QStringLiteral("0.5"))
                c.speed = 0.5;
            else
                fail("--speed には 1、2、0.5 のどれかを指定してください。");
            i += hasValue ? 1 : 0;
        } else if (a == QStringLiteral("--channel")) {
            bool ok = false;
            const int n = value.toInt(&ok);
            if (ok && n >= 1 && n <= 16)
                c.channel = n;
            else
                fail("--channel には 1 から 16 のチャンネルを指定してください。");
            i += hasValue ? 1 : 0;
        } else {
            fail("知らない引数です: " + a.toStdString());
        }
    }
    return c;
}

}  // namespace tavimbo
