#include "app/LatencySetting.h"

#include <QSettings>

namespace tavimbo {

namespace {
constexpr auto kKey = "audio/lowLatency";

QSettings settings()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Tavimbo"),
                     QStringLiteral("Tavimbo"));
}
}  // namespace

LatencyMode storedLatencyMode()
{
    return settings().value(QLatin1String(kKey), false).toBool() ? LatencyMode::Low : LatencyMode::Standard;
}

void storeLatencyMode(LatencyMode mode)
{
    QSettings s = settings();
    s.setValue(QLatin1String(kKey), mode == LatencyMode::Low);
}

}  // namespace tavimbo
