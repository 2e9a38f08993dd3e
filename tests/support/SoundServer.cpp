#include "SoundServer.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

extern char** environ;

namespace tavimbo::test {

namespace {
pid_t spawnWith(std::vector<std::string>& args, const posix_spawn_file_actions_t* actions)
{
    if (args.empty())
        return 0;
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    return posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), environ) == 0 ? pid : 0;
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

std::vector<std::int16_t> recordMonitor(const std::string& sink, std::size_t frames, std::atomic<bool>* flowing)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::vector<std::string> args{"parec", "--device=" + sink + ".monitor", "--format=s16le", "--channels=1",
                                  "--rate=44100", "--raw", "--latency-msec=20"};
    const pid_t pid = spawnWith(args, &actions);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    std::vector<std::int16_t> samples;
    if (pid != 0) {
        samples.resize(frames);
        auto* bytes = reinterpret_cast<char*>(samples.data());
        const std::size_t want = frames * sizeof(std::int16_t);
        std::size_t got = 0;
        while (got < want) {
            const ssize_t n = read(pipeFds[0], bytes + got, want - got);
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
            if (flowing)
                flowing->store(true);
        }
        samples.resize(got / sizeof(std::int16_t));
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    close(pipeFds[0]);
    return samples;
}

}  // namespace tavimbo::test
