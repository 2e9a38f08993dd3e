/*
 * Keeps the user's choices in one INI file. Each read or write goes through open(), which checks
 * the file again and builds a fresh QSettings, so no value is cached here between calls. When
 * open() refuses the file, reads fall back to defaults and writes are dropped. The free functions
 * at the end share one LatencySetting, and with it the flag that limits the warning to one.
 */
#include "app/LatencySetting.h"

#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <cstdio>
#include <string_view>
#include <utility>
#include <sys/stat.h>

namespace tavimbo {

namespace {
constexpr auto kKey = "audio/lowLatency";
constexpr auto kVoiceKey = "voice/tracker";
constexpr auto kDeviceKey = "audio/device";
}  // namespace

QString LatencySetting::filePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Tavimbo/Tavimbo.conf");
}

std::optional<QSettings> LatencySetting::open()
{
    // A missing file is made when a choice is stored, a regular file (or a
    // link to one) is read. Any other kind is left alone: opening a FIFO
    // waits for a writer for ever, a device may never end.
    const QString path = filePath();
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    // stat() follows links, so a link counts as what it points to. The QSettings is built in place
    // because a QObject can be neither copied nor moved.
    if (::stat(name.constData(), &st) != 0 || S_ISREG(st.st_mode))
        return std::optional<QSettings>(std::in_place, path, QSettings::IniFormat);
    // exchange() returns the old flag: false at the first refusal, which prints, and true from
    // then on.
    if (!std::exchange(told_, true))
        std::fprintf(stderr, "Tavimbo: 設定ファイル %s が通常のファイルではないので、既定の設定で続けます。\n",
                     name.constData());
    return std::nullopt;
}

LatencyMode LatencySetting::stored()
{
    const std::optional<QSettings> s = open();
    return s && s->value(QLatin1String(kKey), false).toBool() ? LatencyMode::Low : LatencyMode::Standard;
}

void LatencySetting::store(LatencyMode mode)
{
    // The QSettings ends with this if statement, and its destructor writes the change out.
    if (std::optional<QSettings> s = open())
        s->setValue(QLatin1String(kKey), mode == LatencyMode::Low);
}

VoiceTrackerKind LatencySetting::storedVoiceTracker()
{
    const std::optional<QSettings> s = open();
    if (!s)
        return VoiceTrackerKind::Standard;
    // The string_view below points into these bytes, so they must stay in a local until the call
    // returns.
    const QByteArray name = s->value(QLatin1String(kVoiceKey)).toString().toUtf8();
    return voiceTrackerNamed(std::string_view(name.constData(), static_cast<std::size_t>(name.size())))
        .value_or(VoiceTrackerKind::Standard);
}

void LatencySetting::storeVoiceTracker(VoiceTrackerKind kind)
{
    if (std::optional<QSettings> s = open())
        s->setValue(QLatin1String(kVoiceKey), QLatin1String(voiceTrackerName(kind)));
}

std::string LatencySetting::storedAudioDevice()
{
    const std::optional<QSettings> s = open();
    // A key that was never stored gives an empty string too, the same result as a refused file.
    return s ? s->value(QLatin1String(kDeviceKey)).toString().toStdString() : std::string();
}

void LatencySetting::storeAudioDevice(const std::string& label)
{
    if (std::optional<QSettings> s = open())
        s->setValue(QLatin1String(kDeviceKey), QString::fromStdString(label));
}

namespace {
LatencySetting& programSetting()
{
    // Made at the first call and kept until the program exits.
    static LatencySetting setting;
    return setting;
}
}  // namespace

LatencyMode storedLatencyMode()
{
    return programSetting().stored();
}

void storeLatencyMode(LatencyMode mode)
{
    programSetting().store(mode);
}

VoiceTrackerKind storedVoiceTracker()
{
    return programSetting().storedVoiceTracker();
}

void storeVoiceTracker(VoiceTrackerKind kind)
{
    programSetting().storeVoiceTracker(kind);
}

std::optional<QSettings> openProgramSettings()
{
    return programSetting().open();
}

std::string storedAudioDevice()
{
    return programSetting().storedAudioDevice();
}

void storeAudioDevice(const std::string& label)
{
    programSetting().storeAudioDevice(label);
}

}  // namespace tavimbo
