#pragma once

#include "audio/LatencyMode.h"
#include "audio/VoiceTracker.h"

#include <QString>
#include <optional>
#include <string>

class QSettings;

namespace tavimbo {

// The latency mode the user chose last ("低遅延モード" in the main window's
// context menu), kept in the user's settings file; Standard when none was
// chosen. A settings file that is there but is not a regular file (a FIFO, a
// device, a folder) is neither read nor written: the program goes on with
// the defaults and says so on standard error, once. UI thread.
//
// The same file keeps the voice tracker the user chose last
// ("高精度の音程検出" in an instrument window's context menu) as
// voice/tracker, "precise" or "standard"; Standard when none was chosen or
// the value is neither.
//
// And the output device chosen last (出力デバイス) as audio/device, a
// device's label ("ALSA: pulse"); empty for the default.
class LatencySetting {
public:
    std::string storedAudioDevice();
    void storeAudioDevice(const std::string& label);
    LatencyMode stored();
    void store(LatencyMode mode);
    VoiceTrackerKind storedVoiceTracker();
    void storeVoiceTracker(VoiceTrackerKind kind);

    // The settings file, or nothing (said once) when it is no regular file.
    std::optional<QSettings> open();

    // $XDG_CONFIG_HOME/Tavimbo/Tavimbo.conf (~/.config/Tavimbo/Tavimbo.conf
    // without it), the file QSettings gives the program.
    static QString filePath();

private:
    bool told_ = false;
};

// Through the program's one LatencySetting.
LatencyMode storedLatencyMode();
void storeLatencyMode(LatencyMode mode);
VoiceTrackerKind storedVoiceTracker();
void storeVoiceTracker(VoiceTrackerKind kind);
// The program's settings file, under the same rule, for the other settings
// it keeps (the file dialogs' folders).
std::optional<QSettings> openProgramSettings();
std::string storedAudioDevice();
void storeAudioDevice(const std::string& label);

}  // namespace tavimbo
