#include "app/AppResources.h"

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
    initAppResources();
    return QIcon(QStringLiteral(":/icons/128.png"));
}

}  // namespace tavimbo
