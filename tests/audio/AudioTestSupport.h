#pragma once

#include "audio/NoticeTarget.h"
#include "tests/support/CaseName.h"

#include <mutex>
#include <string>
#include <vector>

namespace tavimbo::test {

// An owner that keeps every notice it receives, from any thread.
class NoticeLog : public NoticeTarget {
public:
    void postNotice(int message, WaveHeader* header) override
    {
        std::lock_guard<std::mutex> lock(lock_);
        messages_.push_back(message);
        headers_.push_back(header);
    }

    // Takes the headers received so far.
    std::vector<WaveHeader*> take()
    {
        std::lock_guard<std::mutex> lock(lock_);
        std::vector<WaveHeader*> taken;
        taken.swap(headers_);
        return taken;
    }

    std::vector<int> messages() const
    {
        std::lock_guard<std::mutex> lock(lock_);
        return messages_;
    }

private:
    mutable std::mutex lock_;
    std::vector<int> messages_;
    std::vector<WaveHeader*> headers_;
};

}  // namespace tavimbo::test
