#pragma once

#include "audio/AudioDevices.h"

#include <QMenu>

#include <functional>
#include <string>
#include <vector>

namespace tavimbo {

// The 出力デバイス submenu of the main window's context menu: the sound
// card layer's output devices by host API, listed afresh each time it
// opens, and 既定 (a running JACK server, else the system's default). The
// ticked item is the preferred device (setPreferredAudioDevice); choosing
// one makes it preferred from the next 開始 on and reports it to chosen.
// The microphone follows the same choice. UI thread.
class DeviceMenu : public QMenu {
    Q_OBJECT
public:
    using Lister = std::function<std::vector<AudioDeviceInfo>()>;

    // lister: the devices (listAudioDevices unless given, for tests).
    explicit DeviceMenu(QWidget* parent = nullptr, Lister lister = {});

    // The label chosen, or "" for 既定.
    std::function<void(const std::string&)> chosen;

    // Fills the menu as it is about to show (public for tests).
    void refill();

private:
    Lister lister_;
};

}  // namespace tavimbo
