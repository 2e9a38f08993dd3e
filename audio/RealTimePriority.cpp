/*
 * Moves a thread to SCHED_FIFO by ever less direct ways: it checks whether the thread is real-time
 * already, then asks the kernel, then rtkit over the system bus. Each step runs only when the one
 * before did not succeed, and the reasons from both requests are joined into one message. An
 * atomic flag shared by all callers limits that message to one per process.
 */
#include "audio/RealTimePriority.h"

#include <dbus/dbus.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace tavimbo {

namespace {

std::atomic<bool> g_refusalReported{false};
std::mutex g_rtkitLock;  // one D-Bus conversation at a time

// rtkit's own limit on the CPU time a real-time thread may take without
// sleeping (200 ms by default): it refuses a process whose limit is higher
// or unlimited.
constexpr rlim_t kRealTimeCpuMicroseconds = 200000;

bool isRealTime(pid_t tid)
{
    // The kernel reports SCHED_RESET_ON_FORK or-ed into the policy, so the flag is masked off
    // before comparing. A failed call gives -1, which matches neither policy even then and so
    // counts as not real-time.
    const int policy = sched_getscheduler(tid) & ~SCHED_RESET_ON_FORK;
    return policy == SCHED_FIFO || policy == SCHED_RR;
}

bool fromScheduler(pid_t tid, int priority)
{
    sched_param param{};
    param.sched_priority = priority;
    // With the reset flag, threads and processes that this thread creates start at normal priority
    // instead of inheriting real time.
    return sched_setscheduler(tid, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0;
}

// Asks rtkit's MakeThreadRealtime; on failure, why, into why.
bool fromRtkit(pid_t tid, int priority, std::string& why)
{
    std::lock_guard<std::mutex> lock(g_rtkitLock);
    rlimit limit{};
    // The limit covers the whole process, and an unprivileged process cannot raise a hard limit
    // again once lowered. A limit already at or below the constant is therefore left alone.
    if (getrlimit(RLIMIT_RTTIME, &limit) == 0 &&
        (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > kRealTimeCpuMicroseconds)) {
        limit.rlim_cur = limit.rlim_max = kRealTimeCpuMicroseconds;
        setrlimit(RLIMIT_RTTIME, &limit);
    }
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* bus = dbus_bus_get_private(DBUS_BUS_SYSTEM, &error);
    if (!bus) {
        why = error.message ? error.message : "no system bus";
        dbus_error_free(&error);
        return false;
    }
    // libdbus makes connections from dbus_bus_get_private() end the process when the bus goes
    // away; a lost bus must not stop the program.
    dbus_connection_set_exit_on_disconnect(bus, FALSE);
    bool granted = false;
    if (DBusMessage* call = dbus_message_new_method_call("org.freedesktop.RealtimeKit1", "/org/freedesktop/RealtimeKit1",
                                                         "org.freedesktop.RealtimeKit1", "MakeThreadRealtime")) {
        dbus_uint64_t thread = static_cast<dbus_uint64_t>(tid);
        dbus_uint32_t level = static_cast<dbus_uint32_t>(priority);
        if (dbus_message_append_args(call, DBUS_TYPE_UINT64, &thread, DBUS_TYPE_UINT32, &level, DBUS_TYPE_INVALID)) {
            DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus, call, 1000, &error);
            if (reply) {
                // A refusal also arrives as a reply, of the error type, so a non-null reply alone
                // is no grant. This call returns true for such a reply and copies its text into
                // error.
                granted = !dbus_set_error_from_message(&error, reply);
                dbus_message_unref(reply);
            }
            if (!granted)
                why = error.message ? error.message : "rtkit refused";
        }
        dbus_message_unref(call);
    }
    dbus_error_free(&error);
    // A private connection belongs to its caller and must be closed before its last reference is
    // dropped.
    dbus_connection_close(bus);
    dbus_connection_unref(bus);
    return granted;
}

void reportRefusalOnce(const std::string& why)
{
    // exchange() returns the old value, so of several threads refused at once only one prints.
    if (g_refusalReported.exchange(true))
        return;
    std::fprintf(stderr,
                 "Tavimbo: 音声スレッドをリアルタイム優先度で動かせませんでした (%s)。"
                 "負荷が高いと音が途切れることがあります。audio グループに入り、"
                 "/etc/security/limits.d/ で rtprio を許可するか、rtkit を動かしてください。\n",
                 why.c_str());
}

}  // namespace

pid_t currentThreadId()
{
    return static_cast<pid_t>(syscall(SYS_gettid));
}

bool makeThreadRealTime(pid_t tid, int priority)
{
    if (isRealTime(tid))
        return true;
    if (fromScheduler(tid, priority))
        return true;
    // Saved at once, since the calls made for rtkit may overwrite errno.
    const int schedulerError = errno;
    std::string why;
    if (fromRtkit(tid, priority, why))
        return true;
    reportRefusalOnce(std::string(std::strerror(schedulerError)) + "; rtkit: " + why);
    return false;
}

bool realTimeRefusalWasReported()
{
    return g_refusalReported.load();
}

}  // namespace tavimbo
