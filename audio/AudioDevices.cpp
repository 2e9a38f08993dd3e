/*
 * Lists the devices PortAudio knows, picks the one a stream opens, and keeps the latest ALSA and
 * JACK messages in a small ring. The library handlers pass their text to keep, which writes the
 * ring under a try-lock; the reader takes the same lock and copies the entries out. Listing
 * installs the handlers before it initialises PortAudio, so that messages from the device probes
 * are caught too. The preferred name has a mutex of its own, and the choosing functions take it as
 * an argument.
 */
#include "audio/AudioDevices.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <portaudio.h>

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace tavimbo {

namespace {

std::mutex g_preferredLock;
std::string g_preferred;

// The last library messages, in fixed slots: the handlers can be called on
// a sound card's callback thread, where nothing may allocate or wait.
constexpr std::size_t kKeptMessages = 8;
// lock guards text, next and count. next is the slot written next; once count has reached
// kKeptMessages, that slot also holds the oldest message.
struct MessageLog {
    std::mutex lock;
    std::array<std::array<char, 240>, kKeptMessages> text{};
    std::size_t next = 0;
    std::size_t count = 0;
    bool echo = false;
};
MessageLog g_messages;

void keep(const char* prefix, const char* message)
{
    // Printed before the lock is tried, so with echo on even a message the ring drops reaches the
    // terminal.
    if (g_messages.echo)
        std::fprintf(stderr, "%s%s\n", prefix, message);
    std::unique_lock<std::mutex> lock(g_messages.lock, std::try_to_lock);
    if (!lock.owns_lock())
        return;  // another thread is keeping one: this one is dropped
    auto& slot = g_messages.text[g_messages.next];
    // A longer message is cut to the 239 characters that fit beside the terminator.
    std::snprintf(slot.data(), slot.size(), "%s%s", prefix, message);
    // One line each: libraries end theirs with newlines of their own.
    for (char& c : slot)
        if (c == '\n')
            c = ' ';
    g_messages.next = (g_messages.next + 1) % kKeptMessages;
    if (g_messages.count < kKeptMessages)
        ++g_messages.count;
}

void alsaMessage(const char* file, int line, const char* function, int err, const char* format, ...)
{
    (void)file;
    (void)line;
    char text[200];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // The library's format is expanded first, cut at 199 characters; the error text is added only
    // for a nonzero err.
    char withPlace[240];
    std::snprintf(withPlace, sizeof withPlace, "%s: %s%s%s", function ? function : "?", text, err ? ": " : "",
                  err ? snd_strerror(err) : "");
    keep("ALSA: ", withPlace);
}

void jackError(const char* message)
{
    keep("JACK: ", message);
}

void jackInfo(const char* message)
{
    keep("JACK: ", message);
}

bool hasChannels(const AudioDeviceInfo& d, bool input)
{
    return (input ? d.inputs : d.outputs) > 0;
}

// Tries full labels over the whole list before bare names, so a label match late in the list wins
// over a bare name early in it. input counts only when anyDirection is false. Returns -1 when
// nothing matches.
int findByName(const std::vector<AudioDeviceInfo>& devices, const std::string& name, bool input, bool anyDirection)
{
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t i = 0; i < devices.size(); ++i) {
            const AudioDeviceInfo& d = devices[i];
            const bool named = pass == 0 ? d.label() == name : d.name == name;
            if (named && (anyDirection || hasChannels(d, input)))
                return static_cast<int>(i);
        }
    }
    return -1;
}

}  // namespace

void routeAudioLibraryMessages()
{
    // A function-local static, not std::call_once: that one reaches into
    // libstdc++'s thread-local state, which would make the program link the
    // dynamic loader by name.
    static const bool routed = [] {
        const char* debug = std::getenv("TAVIMBO_AUDIO_DEBUG");
        // Set before the handlers are installed, since keep reads echo without the lock.
        g_messages.echo = debug && std::strcmp(debug, "1") == 0;
        snd_lib_error_set_handler(&alsaMessage);
        jack_set_error_function(&jackError);
        jack_set_info_function(&jackInfo);
        return true;
    }();
    (void)routed;
}

std::vector<std::string> lastAudioLibraryMessages()
{
    // Waits for the lock, unlike keep; a message that arrives during the copy is dropped.
    std::lock_guard<std::mutex> lock(g_messages.lock);
    std::vector<std::string> out;
    for (std::size_t k = 0; k < g_messages.count; ++k) {
        // Oldest first: with next 3 and count 3, k = 0 gives (3 + 8 - 3) % 8 = 0; with a full
        // ring, (3 + 8 - 8) % 8 = 3, the slot due to be overwritten.
        const std::size_t i = (g_messages.next + kKeptMessages - g_messages.count + k) % kKeptMessages;
        out.emplace_back(g_messages.text[i].data());
    }
    return out;
}

std::vector<AudioDeviceInfo> listAudioDevices()
{
    routeAudioLibraryMessages();
    // Only a successful Pa_Initialize is paired with Pa_Terminate, so a failure returns at once
    // with an empty list.
    if (Pa_Initialize() != paNoError)
        return {};
    std::vector<AudioDeviceInfo> devices = listInitialisedAudioDevices();
    Pa_Terminate();
    return devices;
}

std::vector<AudioDeviceInfo> listInitialisedAudioDevices()
{
    std::vector<AudioDeviceInfo> devices;
    // A negative count is PortAudio's error code; the loop then does not run and the list stays
    // empty.
    const int count = Pa_GetDeviceCount();
    for (int i = 0; i < count; ++i) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        const PaHostApiInfo* api = info ? Pa_GetHostApiInfo(info->hostApi) : nullptr;
        if (!info || !api) {
            devices.push_back({"?", "?", 0, 0, false});  // keeps the indices PortAudio's
            continue;
        }
        devices.push_back({api->name ? api->name : "?", info->name ? info->name : "?", info->maxOutputChannels,
                           info->maxInputChannels, api->type == paJACK});
    }
    return devices;
}

void setPreferredAudioDevice(const std::string& name)
{
    std::lock_guard<std::mutex> lock(g_preferredLock);
    g_preferred = name;
}

std::string preferredAudioDevice()
{
    std::lock_guard<std::mutex> lock(g_preferredLock);
    return g_preferred;
}

// Accepts a device of either direction, so an input-only device counts as a known name even though
// an output stream would fall back from it.
bool namesAudioDevice(const std::vector<AudioDeviceInfo>& devices, const std::string& name)
{
    return !name.empty() && findByName(devices, name, false, true) >= 0;
}

int choosePreferredDevice(const std::vector<AudioDeviceInfo>& devices, const std::string& preferred, bool input,
                          int defaultIndex)
{
    if (!preferred.empty()) {
        // A preferred device without channels of this direction is not found here. An output-only
        // choice asked for input therefore goes on to the JACK search, then to defaultIndex, which
        // is returned unchecked.
        const int chosen = findByName(devices, preferred, input, false);
        if (chosen >= 0)
            return chosen;
    }
    for (std::size_t i = 0; i < devices.size(); ++i)
        if (devices[i].isJack && hasChannels(devices[i], input))
            return static_cast<int>(i);
    return defaultIndex;
}

}  // namespace tavimbo
