#pragma once

#include <thread>

namespace tavimbo {

// Has fontconfig read its configuration and font caches on a worker thread:
// the first thing the first dialog font would otherwise wait for on the UI
// thread (some milliseconds of parsing), done while the application object
// is built. wait() returns once it is done, and so does the destructor.
// Does nothing where the Qt libraries have not brought fontconfig in.
class FontConfigWarmUp {
public:
    FontConfigWarmUp();
    ~FontConfigWarmUp();
    FontConfigWarmUp(const FontConfigWarmUp&) = delete;
    FontConfigWarmUp& operator=(const FontConfigWarmUp&) = delete;

    void wait();

private:
    std::thread worker_;
};

}  // namespace tavimbo
