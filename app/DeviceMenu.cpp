/*
 * Rebuilds the list of output devices each time the menu opens. refill() reads the preferred
 * device once, then adds the default, the devices under headings by host API, and a disabled entry
 * for a preferred device that is not listed.
 */
#include "app/DeviceMenu.h"

#include <QActionGroup>

namespace tavimbo {

DeviceMenu::DeviceMenu(QWidget* parent, Lister lister)
    : QMenu(QStringLiteral("出力デバイス(&D)"), parent), lister_(lister ? std::move(lister) : Lister(&listAudioDevices))
{
    setObjectName(QStringLiteral("outputDevices"));
    connect(this, &QMenu::aboutToShow, this, &DeviceMenu::refill);
}

void DeviceMenu::refill()
{
    clear();
    auto* group = new QActionGroup(this);
    const std::string preferred = preferredAudioDevice();
    const auto add = [&](const QString& text, const std::string& label) {
        QAction* item = addAction(text);
        item->setCheckable(true);
        item->setChecked(label == preferred);
        item->setData(QString::fromStdString(label));
        group->addAction(item);
        // The preference is stored before chosen runs, so the callback already finds it set.
        connect(item, &QAction::triggered, this, [this, label] {
            setPreferredAudioDevice(label);
            if (chosen)
                chosen(label);
        });
        return item;
    };
    add(QStringLiteral("既定 (JACK が動いていれば JACK)"), "");
    const std::vector<AudioDeviceInfo> devices = lister_();
    // An empty preference means the default entry added above, so nothing is missing then.
    bool found = preferred.empty();
    std::string section;
    for (const AudioDeviceInfo& d : devices) {
        if (d.outputs <= 0)
            continue;
        if (d.hostApi != section) {
            section = d.hostApi;
            addSection(QString::fromStdString(section));
        }
        // The preference may be a label or a bare name. add() ticks a label; a name is ticked
        // below, and if two host APIs share it the later one keeps the tick, since the group is
        // exclusive.
        found = found || d.label() == preferred || d.name == preferred;
        QAction* item = add(QString::fromStdString(d.name), d.label());
        if (d.name == preferred)
            item->setChecked(true);
    }
    // A choice of an earlier run whose device is not there now stays
    // visible, so that the user sees why the default plays.
    if (!found) {
        addSeparator();
        add(QStringLiteral("%1 (見つかりません)").arg(QString::fromStdString(preferred)), preferred)->setEnabled(false);
    }
}

}  // namespace tavimbo
