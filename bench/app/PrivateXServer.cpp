/*
 * Starts Xvfb as a child process, learns its display number through a pipe, then connects to it as
 * an X client that watches the root window. The constructor does all of this in order, and each
 * failure sets whyNot_ and leaves connection_ null. Afterwards readEvents() turns map
 * notifications into timestamps in maps_, which mapTime() looks up and forgetMaps() clears between
 * measurements.
 */
#include "PrivateXServer.h"

#include <xcb/xcb.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tavimbo::bench {

namespace {

// How long the server may take to say it is ready.
constexpr int kReadyTimeoutMs = 10000;

std::int64_t nowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

PrivateXServer::PrivateXServer()
{
    // -displayfd: the server picks a free display and writes its number to
    // the descriptor once it accepts clients.
    int fds[2];
    if (::pipe(fds) != 0) {
        whyNot_ = "no pipe for the X server";
        return;
    }
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    char fdText[16];
    std::snprintf(fdText, sizeof fdText, "%d", fds[1]);
    const char* args[] = {"Xvfb",      "-displayfd", fdText, "-screen",  "0", "1280x1024x24",
                          "-nolisten", "tcp",        "-noreset", nullptr};
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The server goes when the benchmark does, however it ends.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The parent may have died between fork and prctl, and then no death signal would ever
        // come. A changed parent id reveals that case.
        if (::getppid() != parent)
            _exit(1);
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        ::execvp(args[0], const_cast<char* const*>(args));
        // The exit status 127 tells the constructor that exec failed, which it reports as Xvfb not
        // being installed.
        _exit(127);
    }
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        whyNot_ = "no process for the X server";
        return;
    }
    // Stored before the wait so that stopServer() can end and reap the child on the failure paths
    // below.
    pid_ = pid;
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    const std::int64_t deadline = nowNs() + std::int64_t{kReadyTimeoutMs} * 1000000;
    while (number.find('\n') == std::string::npos) {
        // Recomputed on each pass, so a number arriving in pieces shares one deadline instead of
        // restarting the timeout.
        const int left = static_cast<int>((deadline - nowNs()) / 1000000);
        if (left <= 0 || ::poll(&p, 1, left) <= 0)
            break;
        char buf[32];
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        number.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    // The newline marks the number as complete: a lone "1" could be the start of "12".
    if (number.find('\n') == std::string::npos) {
        int status = 0;
        const bool ended = ::waitpid(pid_, &status, WNOHANG) == pid_;
        // The child is already reaped here, so its id is dropped to keep stopServer() from
        // signalling a process that may have reused it.
        if (ended)
            pid_ = -1;
        whyNot_ = ended && WIFEXITED(status) && WEXITSTATUS(status) == 127
                      ? "Xvfb is not installed (scripts/setup installs the xvfb package)"
                      : "Xvfb did not start";
        stopServer();
        return;
    }
    // For example, "99\n" gives ":99".
    display_ = ":" + number.substr(0, number.find('\n'));

    xcb_connection_t* c = xcb_connect(display_.c_str(), nullptr);
    if (xcb_connection_has_error(c)) {
        // xcb_connect returns a connection object even on failure, and it must still be released.
        xcb_disconnect(c);
        whyNot_ = "no connection to Xvfb on " + display_;
        stopServer();
        return;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_void_cookie_t cookie = xcb_change_window_attributes_checked(c, screen->root, XCB_CW_EVENT_MASK, &mask);
    // Waits for the server's answer, so a refused event mask shows up here and not as maps that
    // never arrive.
    if (xcb_generic_error_t* error = xcb_request_check(c, cookie)) {
        std::free(error);
        xcb_disconnect(c);
        whyNot_ = "the root window of Xvfb cannot be watched";
        stopServer();
        return;
    }
    // Set last, so isRunning() is true only once the root window is being watched.
    connection_ = c;
}

PrivateXServer::~PrivateXServer()
{
    if (connection_)
        xcb_disconnect(connection_);
    stopServer();
}

void PrivateXServer::stopServer()
{
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    // Waits until the child is reaped, so no zombie remains; a signal that interrupts the wait
    // only restarts it.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

int PrivateXServer::eventFd() const
{
    // poll() ignores a descriptor of -1, so the result can go into a poll set even without a
    // connection.
    return connection_ ? xcb_get_file_descriptor(connection_) : -1;
}

void PrivateXServer::readEvents()
{
    if (!connection_)
        return;
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        const std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> owned(event, &std::free);
        // The top bit marks events sent by another client, so it is masked off before the type is
        // compared.
        if ((event->response_type & 0x7F) != XCB_MAP_NOTIFY)
            continue;
        const auto* map = reinterpret_cast<const xcb_map_notify_event_t*>(event);
        maps_.emplace(map->window, nowNs());  // the first map counts
    }
}

void PrivateXServer::forgetMaps()
{
    // Pending events are drained before clearing; otherwise a map from an earlier child would be
    // recorded later as if it were new.
    readEvents();
    maps_.clear();
}

std::int64_t PrivateXServer::mapTime(std::uint32_t window) const
{
    // Looks only at events already read, so call readEvents() first to include the latest maps.
    const auto it = maps_.find(window);
    return it == maps_.end() ? -1 : it->second;
}

}  // namespace tavimbo::bench
