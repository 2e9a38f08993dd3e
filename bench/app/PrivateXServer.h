#pragma once

#include <cstdint>
#include <map>
#include <string>

struct xcb_connection_t;

namespace tavimbo::bench {

// A private X server (Xvfb) for the start-up benchmark's children, and a
// watch on the windows it maps: the benchmark connects as a client of its
// own and asks for the root window's substructure events, so that it sees
// each top-level window mapped from outside the child. No window manager
// runs, so a window is mapped the moment its program asks for it. The
// server ends with this object (or with the benchmark, should it die).
// The benchmark's main thread only.
class PrivateXServer {
public:
    // Starts Xvfb and connects to it; isRunning() tells whether that worked
    // and whyNot() why not.
    PrivateXServer();
    ~PrivateXServer();
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    bool isRunning() const { return connection_ != nullptr; }
    const std::string& whyNot() const { return whyNot_; }
    // The DISPLAY value of the server, ":<n>".
    const std::string& display() const { return display_; }
    // The connection's descriptor: readable when the server has sent events.
    int eventFd() const;

    // Reads every event the server has sent, noting when each window was
    // first seen mapped (CLOCK_MONOTONIC nanoseconds at the read).
    void readEvents();
    // Reads what is pending, then forgets every map seen so far.
    void forgetMaps();
    // When the window was first seen mapped since the last forgetMaps(), or -1.
    std::int64_t mapTime(std::uint32_t window) const;

private:
    void stopServer();

    int pid_ = -1;
    std::string display_;
    std::string whyNot_;
    xcb_connection_t* connection_ = nullptr;
    std::map<std::uint32_t, std::int64_t> maps_;
};

}  // namespace tavimbo::bench
