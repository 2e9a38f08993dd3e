#pragma once

#include <string>
#include <vector>

namespace tavimbo {

// One device of the sound card layer as the user chooses it: its host API
// ("ALSA", "JACK Audio Connection Kit") and its name there.
struct AudioDeviceInfo {
    std::string hostApi;
    std::string name;
    int outputs = 0;  // channels
    int inputs = 0;
    bool isJack = false;

    // "ALSA: pulse": how a choice is written in the settings and given to --device.
    std::string label() const { return hostApi + ": " + name; }
};

// The sound card layer's devices, in its order (owner's thread; the
// library's probe messages go through routeAudioLibraryMessages' handler).
std::vector<AudioDeviceInfo> listAudioDevices();
// The same, of a PortAudio the caller has initialised.
std::vector<AudioDeviceInfo> listInitialisedAudioDevices();

// The device every stream opened from now on plays or records on when it
// asks for the preferred one: a label, or a bare device name (the first
// host API that has it). Empty: a running JACK server's device, else the
// system's default. A name no device has falls back the same way.
// Owner's thread; read when a stream opens.
void setPreferredAudioDevice(const std::string& name);
std::string preferredAudioDevice();

// Whether name chooses one of devices (as setPreferredAudioDevice reads it).
bool namesAudioDevice(const std::vector<AudioDeviceInfo>& devices, const std::string& name);

// The index of the device of devices that a stream of this direction opens
// when it asks for the preferred one, or -1 when none can: the preferred
// device when it has channels of the direction, else the first JACK device
// that has (a JACK server runs), else defaultIndex.
int choosePreferredDevice(const std::vector<AudioDeviceInfo>& devices, const std::string& preferred, bool input,
                          int defaultIndex);

// Once per run, before the sound libraries are first used: ALSA's and
// JACK's messages (device probes, a JACK server that is not running) go to
// the program's handler instead of the terminal. It keeps the last few;
// lastAudioLibraryMessages() hands them over, so that a device that could
// not be opened can say why. TAVIMBO_AUDIO_DEBUG=1 in the environment
// prints every message as it comes.
void routeAudioLibraryMessages();
std::vector<std::string> lastAudioLibraryMessages();

}  // namespace tavimbo
