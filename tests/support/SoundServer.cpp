#include "SoundServer.h"

#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>

extern char** environ;

namespace tavimbo::test {

namespace {
pid_t spawnWith(std::vector<std::string>& args, const posix_spawn_file_actions_t* actions,
                const posix_spawnattr_t* attributes = nullptr)
{
    if (args.empty())
        return 0;
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    return posix_spawnp(&pid, argv[0], actions, attributes, argv.data(), environ) == 0 ? pid : 0;
}
}  // namespace

pid_t spawnProgram(std::vector<std::string> args)
{
    return spawnWith(args, nullptr);
}

bool runProgram(std::vector<std::string> args)
{
    const pid_t pid = spawnWith(args, nullptr);
    int status = 0;
    return pid != 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

MonitorRecorder::~MonitorRecorder()
{
    stop();
}

bool MonitorRecorder::start(const std::string& sink)
{
    if (pid_ != 0)
        return false;
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::vector<std::string> args{"parec", "--device=" + sink + ".monitor", "--format=s16le", "--channels=1",
                                  "--rate=44100", "--raw", "--latency-msec=50"};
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
    if (pid_ == 0)
        pid_ = spawnWith(args, &actions, nullptr);
    posix_spawnattr_destroy(&realTime);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (pid_ == 0) {
        close(pipeFds[0]);
        return false;
    }
    fd_ = pipeFds[0];
    samples_.clear();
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
        const ssize_t n = read(fd_, bytes + pending, sizeof(block) - pending);
        if (n <= 0)
            break;
        const std::size_t have = pending + static_cast<std::size_t>(n);
        const std::size_t whole = have / sizeof(std::int16_t);
        samples_.insert(samples_.end(), block, block + whole);
        pending = have % sizeof(std::int16_t);
        if (pending)
            bytes[0] = bytes[whole * sizeof(std::int16_t)];
        frames_.store(samples_.size(), std::memory_order_release);
    }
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
        if (ended_.load(std::memory_order_acquire) || std::chrono::steady_clock::now() >= end)
            return frames() >= count;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::vector<std::int16_t> MonitorRecorder::stop()
{
    if (pid_ == 0)
        return {};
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
    if (flowing && recorder.awaitFlowing(5000))
        flowing->store(true);
    recorder.awaitFrames(frames, static_cast<int>(frames / 44) + 10000);
    std::vector<std::int16_t> samples = recorder.stop();
    if (samples.size() > frames)
        samples.resize(frames);
    return samples;
}

}  // namespace tavimbo::test
