/*
 * Reports an error through the installed handler or, without one, on standard error and then in a
 * box drawn by an external tool. The caller is held until that tool exits.
 */
#include "plugin/ErrorBox.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace sorbilan {

namespace {

std::atomic<ErrorBoxHandler> g_handler{nullptr};

bool hasDisplay()
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        // A variable that is set but empty counts as no display.
        const char* value = std::getenv(name);
        if (value && *value)
            return true;
    }
    return false;
}

bool isOnPath(const std::string& tool)
{
    const char* path = std::getenv("PATH");
    if (!path)
        return false;
    std::string dirs(path);
    std::size_t start = 0;
    // The <= lets a trailing colon yield one last empty entry, and an empty entry stands for the
    // current directory: "/bin:" gives "/bin" and then ".".
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        const std::string dir = end > start ? dirs.substr(start, end - start) : std::string(".");
        if (access((dir + "/" + tool).c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

// Runs the tool with fixed arguments (no shell) and waits for it.
void runTool(std::vector<std::string> args)
{
    // These pointers lead into the strings of args, which must stay unchanged until the spawn; the
    // null pointer at the end marks where the list stops.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return;
    int status = 0;
    // Waits again only when a signal interrupted the call; the wait also reaps the child, which
    // would otherwise remain as a zombie.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

void showWithTool(const std::string& text, const std::string& caption)
{
    if (isOnPath("zenity"))
        runTool({"zenity", "--error", "--no-markup", "--title=" + caption, "--text=" + text});
    else if (isOnPath("kdialog"))
        runTool({"kdialog", "--title", caption, "--error", text});
    else if (isOnPath("xmessage"))
        runTool({"xmessage", "-center", "-title", caption, "-buttons", "OK:0", text});
}

}  // namespace

void showErrorBox(const char* text, const char* caption)
{
    // Loaded once, so the handler tested is the one called even if it is exchanged in between.
    if (ErrorBoxHandler handler = g_handler.load()) {
        handler(text, caption);
        return;
    }
    std::fprintf(stderr, "%s: %s\n", caption, text);
    if (hasDisplay())
        showWithTool(text, caption);
}

ErrorBoxHandler setErrorBoxHandler(ErrorBoxHandler handler) { return g_handler.exchange(handler); }

}  // namespace sorbilan
