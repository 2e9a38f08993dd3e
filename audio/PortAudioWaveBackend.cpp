#include "audio/PortAudioWaveBackend.h"

#include "audio/AudioDevices.h"
#include "audio/RealTimePriority.h"
#include "audio/WaveBufferQueue.h"

#include <pa_jack.h>
#include <pa_linux_alsa.h>
#include <portaudio.h>
#include <dirent.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

namespace tavimbo {

bool isPlayablePcm(const WaveFormat& format)
{
    return format.formatTag == kWaveFormatPcm && (format.channels == 1 || format.channels == 2) &&
           (format.bitsPerSample == 8 || format.bitsPerSample == 16) &&
           format.blockAlign == format.channels * format.bitsPerSample / 8 && format.samplesPerSecond >= 8000 &&
           format.samplesPerSecond <= 192000;
}

namespace {

// Small callback blocks keep the play position close to what is heard, so
// the render lead ahead of the position is enough. A stream asks for
// smaller ones (and a shorter suggested latency) through setBuffering.
constexpr unsigned long kFramesPerCallback = 256;
constexpr const char* kJackClientName = "Tavimbo";
constexpr auto kNotifierPoll = std::chrono::milliseconds(2);
// The callback thread's real-time level: above the render threads (the
// standard mode's wait on it) and parec's in the tests, below the sound
// server's own threads.
constexpr int kCallbackPriority = 15;
// How long a start waits for the first callback to learn its thread.
constexpr auto kFirstCallbackWait = std::chrono::milliseconds(200);

class PortAudioWaveBackend final : public WaveBackend {
public:
    explicit PortAudioWaveBackend(WaveDirection direction) : direction_(direction) {}
    ~PortAudioWaveBackend() override
    {
        close();
        if (initialised_)
            Pa_Terminate();
    }

    WaveDirection direction() const override { return direction_; }

    bool supportsFormat(unsigned deviceId, const WaveFormat& format) override
    {
        const std::optional<PaStreamParameters> params = parameters(deviceId, format);
        if (!params)
            return false;
        const PaStreamParameters* in = isInput() ? &*params : nullptr;
        const PaStreamParameters* out = isInput() ? nullptr : &*params;
        return Pa_IsFormatSupported(in, out, format.samplesPerSecond) == paFormatIsSupported;
    }

    bool open(unsigned deviceId, const WaveFormat& format, NoticeTarget* owner) override
    {
        if (stream_)
            return false;
        const std::optional<PaStreamParameters> params = parameters(deviceId, format);
        if (!params)
            return false;
        queue_.open(format.blockAlign);
        // An input stream records from its start on.
        queue_.setPaused(isInput());
        frameBytes_ = format.blockAlign;
        PaStream* stream = nullptr;
        const PaStreamParameters* in = isInput() ? &*params : nullptr;
        const PaStreamParameters* out = isInput() ? nullptr : &*params;
        // A JACK server calls back once a period of its own: any other block
        // size would be made up of several periods, or split one, at the
        // cost of a buffer more.
        const bool jack = hostApiOf(params->device) == paJACK;
        const unsigned long framesPerCallback =
            jack ? paFramesPerBufferUnspecified
                 : (buffering_.framesPerCallback > 0 ? buffering_.framesPerCallback : kFramesPerCallback);
        underflows_.store(0, std::memory_order_relaxed);
        callbackThread_.store(0, std::memory_order_relaxed);
        const PaError opened = Pa_OpenStream(&stream, in, out, format.samplesPerSecond, framesPerCallback,
                                             paClipOff | paDitherOff, &PortAudioWaveBackend::callback, this);
        if (opened != paNoError) {
            reportOpenFailure(params->device, opened);
            return false;
        }
        // ALSA's callback thread asks for real time itself where it may.
        if (buffering_.realTimeCallback && hostApiOf(params->device) == paALSA)
            PaAlsa_EnableRealtimeScheduling(stream, 1);
        const PaError started = Pa_StartStream(stream);
        if (started != paNoError) {
            reportOpenFailure(params->device, started);
            Pa_CloseStream(stream);
            return false;
        }
        if (buffering_.realTimeCallback)
            raiseCallbackThread();
        stream_ = stream;
        owner_ = owner;
        notifying_.store(true, std::memory_order_relaxed);
        notifier_ = std::thread([this] { notifierLoop(); });
        return true;
    }

    bool close() override
    {
        if (!stream_)
            return true;
        bool ok = Pa_AbortStream(stream_) == paNoError || Pa_IsStreamStopped(stream_) == 1;
        ok = Pa_CloseStream(stream_) == paNoError && ok;
        stream_ = nullptr;
        // No callback runs any more: the owner may act as the consumer.
        queue_.returnAll();
        notifying_.store(false, std::memory_order_release);
        notifier_.join();
        owner_ = nullptr;
        return ok;
    }

    bool prepare(WaveHeader& header) override { return stream_ && WaveBufferQueue::prepare(header); }
    bool unprepare(WaveHeader& header) override { return stream_ && WaveBufferQueue::unprepare(header); }
    bool write(WaveHeader& header) override { return stream_ && queue_.submit(header); }
    void pause() override { queue_.setPaused(true); }
    void restart() override { queue_.setPaused(false); }

    void reset() override
    {
        if (!stream_)
            return;
        // Stopping the stream joins its callback thread; the owner then hands
        // the buffers back itself and starts the stream again.
        Pa_AbortStream(stream_);
        queue_.returnAll();
        Pa_StartStream(stream_);
    }

    std::uint32_t position() const override { return queue_.position(); }

    void setBuffering(const WaveBuffering& buffering) override { buffering_ = buffering; }
    bool setPulledSource(PulledSource* source) override
    {
        if (stream_ || (source && isInput()))
            return false;
        queue_.setPulledSource(source);
        return true;
    }
    std::uint64_t underruns() const override
    {
        return queue_.underruns() + underflows_.load(std::memory_order_relaxed);
    }
    std::uint64_t soundCardUnderruns() const override { return underflows_.load(std::memory_order_relaxed); }

private:
    std::optional<PaStreamParameters> parameters(unsigned deviceId, const WaveFormat& format)
    {
        if (!isPlayablePcm(format) || !initialise())
            return std::nullopt;
        PaDeviceIndex device = paNoDevice;
        if (deviceId == kWaveMapper)
            device = choosePreferredDevice(listInitialisedAudioDevices(), preferredAudioDevice(), isInput(),
                                           isInput() ? Pa_GetDefaultInputDevice() : Pa_GetDefaultOutputDevice());
        else if (deviceId < static_cast<unsigned>(Pa_GetDeviceCount()))
            device = static_cast<PaDeviceIndex>(deviceId);
        const PaDeviceInfo* info = device == paNoDevice ? nullptr : Pa_GetDeviceInfo(device);
        if (!info || (isInput() ? info->maxInputChannels : info->maxOutputChannels) < format.channels)
            return std::nullopt;
        PaStreamParameters params{};
        params.device = device;
        params.channelCount = format.channels;
        params.sampleFormat = format.bitsPerSample == 16 ? paInt16 : paUInt8;
        params.suggestedLatency = isInput() ? info->defaultLowInputLatency : info->defaultLowOutputLatency;
        if (buffering_.suggestedLatency > 0.0)
            params.suggestedLatency = buffering_.suggestedLatency;
        return params;
    }

    static PaHostApiTypeId hostApiOf(PaDeviceIndex device)
    {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
        const PaHostApiInfo* api = info ? Pa_GetHostApiInfo(info->hostApi) : nullptr;
        return api ? api->type : paInDevelopment;
    }

    bool initialise()
    {
        if (!initialised_) {
            routeAudioLibraryMessages();
            // How the program's ports are named in a JACK graph.
            PaJack_SetClientName(kJackClientName);
            initialised_ = Pa_Initialize() == paNoError;
        }
        return initialised_;
    }

    // What a user can act on when a device does not open: which one, why,
    // and what the sound libraries said just before.
    static void reportOpenFailure(PaDeviceIndex device, PaError error)
    {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
        const PaHostApiInfo* api = info ? Pa_GetHostApiInfo(info->hostApi) : nullptr;
        std::fprintf(stderr, "Tavimbo: サウンドデバイス %s: %s を開けませんでした: %s\n", api ? api->name : "?",
                     info ? info->name : "?", Pa_GetErrorText(error));
        for (const std::string& line : lastAudioLibraryMessages())
            std::fprintf(stderr, "  %s\n", line.c_str());
    }

    // Owner's thread, after the start: the callback thread in real time
    // where the system grants it and it is not already (a JACK server's
    // client thread usually is). Waits briefly for the first callback,
    // which says which thread it is.
    void raiseCallbackThread()
    {
        const auto end = std::chrono::steady_clock::now() + kFirstCallbackWait;
        pid_t tid = 0;
        while ((tid = callbackThread_.load(std::memory_order_acquire)) == 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (tid != 0)
            makeThreadRealTime(tid, kCallbackPriority);
        raiseSoundLibraryThreads();
    }

    // The threads the sound libraries start inside the program carry every
    // frame on to the server after the callback: libpulse's ("threaded-ml",
    // under ALSA's pulse plug-in) is not in real time by itself, and under
    // load it runs late and the server plays silence. They go to the
    // callback's level.
    static void raiseSoundLibraryThreads()
    {
        DIR* tasks = opendir("/proc/self/task");
        if (!tasks)
            return;
        while (const dirent* entry = readdir(tasks)) {
            const long tid = std::strtol(entry->d_name, nullptr, 10);
            if (tid <= 0)
                continue;
            char path[64];
            std::snprintf(path, sizeof path, "/proc/self/task/%ld/comm", tid);
            char name[32] = {};
            if (FILE* comm = std::fopen(path, "r")) {
                if (!std::fgets(name, sizeof name, comm))
                    name[0] = 0;
                std::fclose(comm);
            }
            if (std::strncmp(name, "threaded-ml", 11) == 0)
                makeThreadRealTime(static_cast<pid_t>(tid), kCallbackPriority);
        }
        closedir(tasks);
    }

    bool isInput() const { return direction_ == WaveDirection::Input; }

    // PortAudio's real-time thread: only copies between the stream and the
    // queued buffers.
    static int callback(const void* input, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                        PaStreamCallbackFlags flags, void* self)
    {
        auto* backend = static_cast<PortAudioWaveBackend*>(self);
        if (backend->callbackThread_.load(std::memory_order_relaxed) == 0)
            backend->callbackThread_.store(currentThreadId(), std::memory_order_release);
        if (flags & (paOutputUnderflow | paInputOverflow))
            backend->underflows_.fetch_add(1, std::memory_order_relaxed);
        const std::size_t bytes = frames * backend->frameBytes_;
        if (backend->isInput())
            backend->queue_.produce(static_cast<const std::uint8_t*>(input), bytes);
        else
            backend->queue_.consume(static_cast<std::uint8_t*>(output), bytes);
        return paContinue;
    }

    // The notifier thread: passes every finished buffer on to the owner.
    void notifierLoop()
    {
        for (;;) {
            const bool last = !notifying_.load(std::memory_order_acquire);
            while (WaveHeader* header = queue_.takeDone()) {
                if (owner_)
                    owner_->postNotice(doneNoticeOf(direction_), header);
            }
            if (last)
                return;
            std::this_thread::sleep_for(kNotifierPoll);
        }
    }

    WaveDirection direction_;
    bool initialised_ = false;
    PaStream* stream_ = nullptr;
    NoticeTarget* owner_ = nullptr;
    unsigned frameBytes_ = 2;
    WaveBufferQueue queue_;
    WaveBuffering buffering_;
    // Callbacks the sound card told that it had run dry (or overflowed).
    std::atomic<std::uint64_t> underflows_{0};
    std::atomic<pid_t> callbackThread_{0};
    std::atomic<bool> notifying_{false};
    std::thread notifier_;
};

}  // namespace

std::unique_ptr<WaveBackend> makePortAudioWaveBackend(WaveDirection direction)
{
    return std::make_unique<PortAudioWaveBackend>(direction);
}

}  // namespace tavimbo
