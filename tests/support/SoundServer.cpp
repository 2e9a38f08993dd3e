/*
 * Plays sound into a running sound server and records what comes out. The environment names the
 * server, and isJackServer decides whether MonitorRecorder works as a JACK client inside this
 * process or reads a parec child through a pipe. Either way it gathers mono 16-bit samples at
 * 44100 Hz and a list pairing times with frame counts, and stop hands the samples over. JackPlayer
 * goes the other way and feeds samples to the program. Both JACK clients own a PortConnector,
 * whose thread must end before the client closes.
 */
#include "SoundServer.h"

#include <jack/jack.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>

extern char** environ;

namespace tavimbo::test {

namespace {
// Starts args[0], looked up on PATH, with this process's environment. Returns 0 on failure or for
// an empty list, which is no child's pid, so callers can test for it.
pid_t spawnWith(std::vector<std::string>& args, const posix_spawn_file_actions_t* actions,
                const posix_spawnattr_t* attributes = nullptr)
{
    if (args.empty())
        return 0;
    // The pointers lead into the strings of args, which must stay unchanged until the spawn
    // returns; the list has to end in a null pointer.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    return posix_spawnp(&pid, argv[0], actions, attributes, argv.data(), environ) == 0 ? pid : 0;
}
}  // namespace

// Does not wait: the caller owns the child and has to reap it.
pid_t spawnProgram(std::vector<std::string> args)
{
    return spawnWith(args, nullptr);
}

// Blocks until the program ends. A child killed by a signal counts as failed, as does a non-zero
// exit status.
bool runProgram(std::vector<std::string> args)
{
    const pid_t pid = spawnWith(args, nullptr);
    int status = 0;
    return pid != 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string soundServerName()
{
    // An empty variable counts as unset.
    const char* name = std::getenv("TAVIMBO_TEST_SERVER");
    return name && *name ? name : "pulse";
}

bool isJackServer()
{
    const std::string name = soundServerName();
    return name == "jack" || name == "pipewire-jack";
}

const char* soundServerSink()
{
    // A sink named in the environment wins. Without one, a JACK server still gets a non-null
    // answer, although MonitorRecorder::start ignores the sink's name there.
    if (const char* sink = std::getenv("TAVIMBO_TEST_SINK"))
        return sink;
    return std::getenv("TAVIMBO_TEST_SERVER") && isJackServer() ? "jack" : nullptr;
}

namespace {
// The clock's zero is arbitrary, so these times compare only with other steady clock readings, not
// with the time of day.
double steadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
}  // namespace

// Connects, every 2 ms until stopped, the ports of the program's JACK
// client that face port (its inputs for an output port, and the other way
// round) to port.
class PortConnector {
public:
    PortConnector(jack_client_t* client, jack_port_t* port) : client_(client), port_(port)
    {
        // Set before the thread starts, or its first look at the flag could end the loop.
        running_.store(true, std::memory_order_release);
        thread_ = std::thread([this] { loop(); });
    }
    ~PortConnector()
    {
        running_.store(false, std::memory_order_release);
        // After the join no JACK call of this thread is under way, so the owner may close the
        // client.
        thread_.join();
    }

private:
    void loop()
    {
        const bool output = (jack_port_flags(port_) & JackPortIsOutput) != 0;
        const std::string own = jack_port_name(port_);
        while (running_.load(std::memory_order_acquire)) {
            if (const char** ports = jack_get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE,
                                                    output ? JackPortIsInput : JackPortIsOutput)) {
                for (const char** p = ports; *p; ++p) {
                    jack_port_t* other = jack_port_by_name(client_, *p);
                    if (!other || jack_port_is_mine(client_, other) || (jack_port_flags(other) & JackPortIsPhysical))
                        continue;
                    // Only the program's own ports (its JACK client is
                    // "Tavimbo"): not another test client's, nor a sink's
                    // monitor (PipeWire's JACK face lists those).
                    if (std::strncmp(*p, "Tavimbo:", 8) != 0)
                        continue;
                    // Looking again in each round also catches ports the program registers later.
                    // jack_connect wants the source first, so the output's name leads whichever
                    // end is ours.
                    if (!jack_port_connected_to(port_, *p))
                        jack_connect(client_, output ? own.c_str() : *p, output ? *p : own.c_str());
                }
                jack_free(ports);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    jack_client_t* client_;
    jack_port_t* port_;
    std::atomic<bool> running_{false};
    std::thread thread_;
};

// A JACK client with one input port, to which every output port of the
// program's is connected as soon as it appears: it hears what the program
// plays into the server. Its process callback, on the server's
// real-time thread, only copies into arrays made at the start.
struct MonitorRecorder::Jack {
    // The callback must not allocate, so the length is fixed: 700 * 44100 = 30,870,000 frames, and
    // later ones are dropped.
    static constexpr std::size_t kMaxSeconds = 700;
    static constexpr std::size_t kCapacity = kMaxSeconds * 44100;
    // One entry per cycle: enough to fill the whole capacity in cycles of 16 frames.
    static constexpr std::size_t kMaxReads = kMaxSeconds * 44100 / 16;

    jack_client_t* client = nullptr;
    jack_port_t* in = nullptr;
    // Not zeroed: only the pages written are ever touched.
    std::unique_ptr<std::int16_t[]> samples{new std::int16_t[kCapacity]};
    std::unique_ptr<RecordedRead[]> reads{new RecordedRead[kMaxReads]};
    std::atomic<std::size_t> frames{0};
    std::atomic<std::size_t> readCount{0};
    double playbackSeconds = 0.0;  // what the sound card still holds after a cycle
    std::unique_ptr<PortConnector> connector;

    static int process(jack_nframes_t n, void* self)
    {
        auto* j = static_cast<Jack*>(self);
        const auto* in = static_cast<const float*>(jack_port_get_buffer(j->in, n));
        const double now = steadySeconds();
        const std::size_t first = j->frames.load(std::memory_order_relaxed);
        std::size_t at = first;
        for (jack_nframes_t i = 0; i < n && at < kCapacity; ++i, ++at) {
            // 0.5 becomes 16384. 1.0 becomes 32768, which does not fit and is held at 32767
            // instead of wrapping to a negative value.
            const double v = std::lround(static_cast<double>(in[i]) * 32768.0);
            j->samples[at] = static_cast<std::int16_t>(v > 32767.0 ? 32767.0 : (v < -32768.0 ? -32768.0 : v));
        }
        // The cycle's first frame is heard once the sound card has played
        // what it held: the read says so of it.
        const std::size_t r = j->readCount.load(std::memory_order_relaxed);
        if (r < kMaxReads && at > first) {
            // The count includes the cycle's first frame, to which the time belongs: after 1024
            // frames the next entry holds 1025. In readLoop the count is that of the whole block
            // read.
            j->reads[r] = {now + j->playbackSeconds, first + 1};
            j->readCount.store(r + 1, std::memory_order_release);
        }
        // Stored after the samples, so a thread that loads this count with acquire finds the
        // frames below it written.
        j->frames.store(at, std::memory_order_release);
        return 0;
    }
};

// Plays its samples once. The callback reads them without a lock, so they must not change while
// the client is active.
struct JackPlayer::Client {
    jack_client_t* client = nullptr;
    jack_port_t* out = nullptr;
    std::vector<float> samples;
    std::atomic<std::size_t> played{0};
    std::unique_ptr<PortConnector> connector;

    static int process(jack_nframes_t n, void* self)
    {
        auto* c = static_cast<Client*>(self);
        auto* out = static_cast<float*>(jack_port_get_buffer(c->out, n));
        std::size_t at = c->played.load(std::memory_order_relaxed);
        // The buffer has to be filled to its end in each cycle. Past the last sample it gets
        // silence, and the position stays at samples.size(), which isPlaying takes as finished.
        for (jack_nframes_t i = 0; i < n; ++i)
            out[i] = at < c->samples.size() ? c->samples[at++] : 0.0f;
        c->played.store(at, std::memory_order_release);
        return 0;
    }
};

JackPlayer::JackPlayer() = default;

JackPlayer::~JackPlayer()
{
    stop();
}

bool JackPlayer::start(std::vector<float> samples)
{
    // The client stays open after its samples run out, so stop must come before another start.
    if (client_)
        return false;
    auto c = std::make_unique<Client>();
    c->samples = std::move(samples);
    jack_status_t status{};
    c->client = jack_client_open("tavimbo-player", JackNoStartServer, &status);
    if (!c->client)
        return false;
    c->out = jack_port_register(c->client, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    // The callback has to be set before activation. It gets the address of the heap object, which
    // the move into client_ below does not change.
    if (!c->out || jack_set_process_callback(c->client, &Client::process, c.get()) != 0 ||
        jack_activate(c->client) != 0) {
        jack_client_close(c->client);
        return false;
    }
    // Made after activation, because JACK connects only the ports of active clients.
    c->connector = std::make_unique<PortConnector>(c->client, c->out);
    client_ = std::move(c);
    return true;
}

bool JackPlayer::isPlaying() const
{
    // Turns false once the last sample has been given to a cycle, which is before it is heard.
    return client_ && client_->played.load(std::memory_order_acquire) < client_->samples.size();
}

void JackPlayer::stop()
{
    if (!client_)
        return;
    // The order matters: the connector's thread uses the client, so it goes first; deactivating
    // ends the callbacks; only then may the client and the samples they read be freed.
    client_->connector.reset();
    jack_deactivate(client_->client);
    jack_client_close(client_->client);
    client_.reset();
}

MonitorRecorder::MonitorRecorder(int latencyMs) : latencyMs_(latencyMs) {}

MonitorRecorder::~MonitorRecorder()
{
    stop();
}

bool MonitorRecorder::startJack()
{
    auto j = std::make_unique<Jack>();
    jack_status_t status{};
    j->client = jack_client_open("tavimbo-recorder", JackNoStartServer, &status);
    if (!j->client)
        return false;
    j->in = jack_port_register(j->client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    // What the sound card adds after the graph: its playback ports' latency
    // (known before the client runs, and read by its thread from then on).
    if (const char** playback =
            jack_get_ports(j->client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsInput)) {
        if (playback[0]) {
            jack_latency_range_t range{};
            jack_port_get_latency_range(jack_port_by_name(j->client, playback[0]), JackPlaybackLatency, &range);
            // The first physical port stands for the card: 1024 frames of latency give about 0.023
            // s.
            j->playbackSeconds = static_cast<double>(range.max) / 44100.0;
        }
        jack_free(playback);
    }
    // Samples are stored as they come, without resampling, so a server at another rate is refused.
    if (!j->in || jack_get_sample_rate(j->client) != 44100 ||
        jack_set_process_callback(j->client, &Jack::process, j.get()) != 0 || jack_activate(j->client) != 0) {
        jack_client_close(j->client);
        return false;
    }
    j->connector = std::make_unique<PortConnector>(j->client, j->in);
    jack_ = std::move(j);
    std::printf("recording what the JACK server plays (%s)\n", soundServerName().c_str());
    return true;
}

void MonitorRecorder::stopJack()
{
    jack_->connector.reset();
    jack_deactivate(jack_->client);
    jack_client_close(jack_->client);
    // Read after deactivation, when the callback can no longer add frames.
    const std::size_t frames = jack_->frames.load(std::memory_order_acquire);
    samples_.assign(jack_->samples.get(), jack_->samples.get() + frames);
    reads_.assign(jack_->reads.get(), jack_->reads.get() + jack_->readCount.load(std::memory_order_acquire));
    // frames_ takes over the count, so frames() gives the same number once jack_ is gone.
    frames_.store(frames, std::memory_order_release);
    jack_.reset();
}

std::size_t MonitorRecorder::frames() const
{
    return jack_ ? jack_->frames.load(std::memory_order_acquire) : frames_.load(std::memory_order_acquire);
}

bool MonitorRecorder::start(const std::string& sink)
{
    if (pid_ != 0 || jack_)
        return false;
    reads_.clear();
    if (isJackServer())
        return startJack();
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the pipe, so the raw samples parec writes arrive at fd_.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::vector<std::string> args{"parec", "--device=" + sink + ".monitor", "--format=s16le", "--channels=1",
                                  "--rate=44100", "--raw", "--latency-msec=" + std::to_string(latencyMs_)};
    // The lowest real-time priority is above every ordinary process and
    // below the streams' render threads and the sound server's.
    posix_spawnattr_t realTime;
    posix_spawnattr_init(&realTime);
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_FIFO);
    posix_spawnattr_setschedpolicy(&realTime, SCHED_FIFO);
    posix_spawnattr_setschedparam(&realTime, &param);
    posix_spawnattr_setflags(&realTime, POSIX_SPAWN_SETSCHEDULER);
    pid_ = spawnWith(args, &actions, &realTime);
    // The system may refuse real-time scheduling to an ordinary user; parec is then started with
    // the normal policy.
    if (pid_ == 0)
        pid_ = spawnWith(args, &actions, nullptr);
    posix_spawnattr_destroy(&realTime);
    posix_spawn_file_actions_destroy(&actions);
    // While this process held a write end, read would never report the end of the pipe, and stop
    // would hang joining the reader.
    close(pipeFds[1]);
    if (pid_ == 0) {
        close(pipeFds[0]);
        return false;
    }
    fd_ = pipeFds[0];
    samples_.clear();
    // Room for 30 s without reallocating; a longer recording still grows.
    samples_.reserve(30 * 44100);
    frames_.store(0, std::memory_order_relaxed);
    ended_.store(false, std::memory_order_relaxed);
    reader_ = std::thread([this] { readLoop(); });
    return true;
}

void MonitorRecorder::readLoop()
{
    std::int16_t block[1024];
    std::size_t pending = 0;  // bytes of a sample split across reads
    auto* bytes = reinterpret_cast<char*>(block);
    for (;;) {
        // A read may cut a sample in two. 5 bytes give 2 whole samples and leave 1 byte, which
        // moves to the front so that the next read completes it.
        const ssize_t n = read(fd_, bytes + pending, sizeof(block) - pending);
        const double now = steadySeconds();
        if (n <= 0)
            break;
        const std::size_t have = pending + static_cast<std::size_t>(n);
        const std::size_t whole = have / sizeof(std::int16_t);
        samples_.insert(samples_.end(), block, block + whole);
        pending = have % sizeof(std::int16_t);
        if (pending)
            bytes[0] = bytes[whole * sizeof(std::int16_t)];
        reads_.push_back({now, samples_.size()});
        // Other threads may use this count, but not samples_ itself, which moves when it grows,
        // until the reader has been joined.
        frames_.store(samples_.size(), std::memory_order_release);
    }
    // Lets awaitFrames give up early when parec is gone.
    ended_.store(true, std::memory_order_release);
}

bool MonitorRecorder::awaitFlowing(int timeoutMs) const
{
    return awaitFrames(1, timeoutMs);
}

bool MonitorRecorder::awaitFrames(std::size_t count, int timeoutMs) const
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (frames() < count) {
        // Counted once more, since frames may have arrived after the loop's own test.
        if (ended_.load(std::memory_order_acquire) || std::chrono::steady_clock::now() >= end)
            return frames() >= count;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::vector<std::int16_t> MonitorRecorder::stop()
{
    if (jack_) {
        stopJack();
        return std::move(samples_);
    }
    if (pid_ == 0)
        return {};
    // Ending parec closes the pipe's write end; readLoop takes what is still in the pipe and then
    // sees its end. The descriptor is closed after the join because the thread reads from it.
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
    if (reader_.joinable())
        reader_.join();
    close(fd_);
    fd_ = -1;
    return std::move(samples_);
}

std::vector<std::int16_t> recordMonitor(const std::string& sink, std::size_t frames, std::atomic<bool>* flowing)
{
    MonitorRecorder recorder;
    if (!recorder.start(sink))
        return {};
    // Set once a first frame has arrived, so a thread waiting for it knows the recorder runs.
    // After 5 s without sound it stays unset and the recording goes on.
    if (flowing && recorder.awaitFlowing(5000))
        flowing->store(true);
    // 44 frames per millisecond is a little under the true rate, so the limit is the sound's
    // length plus 10 s: 441000 frames allow 10022 + 10000 ms.
    recorder.awaitFrames(frames, static_cast<int>(frames / 44) + 10000);
    std::vector<std::int16_t> samples = recorder.stop();
    // Recording runs on until stop, so the surplus is cut. A recording that timed out comes back
    // shorter, which the caller has to check.
    if (samples.size() > frames)
        samples.resize(frames);
    return samples;
}

}  // namespace tavimbo::test
