#include "app/AppResources.h"

#include <QImageReader>
#include <QPixmap>

static void registerResources()
{
    Q_INIT_RESOURCE(resources);
}

namespace tavimbo {

void initAppResources()
{
    static const bool once = (registerResources(), true);
    (void)once;
}

QIcon appIcon()
{
    // A file given to QIcon is read by format detection, which asks the
    // plug-ins: the picture goes in decoded instead.
    return QIcon(QPixmap::fromImage(readResourcePng(QStringLiteral(":/icons/128.png"))));
}

QImage readResourcePng(const QString& path)
{
    initAppResources();
    QImageReader reader(path, "png");
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

}  // namespace tavimbo
