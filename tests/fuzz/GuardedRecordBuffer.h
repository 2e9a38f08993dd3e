#pragma once

// A record buffer whose contents before each run are known, so a target can
// tell whether a refused file or import left it as it was.
#include "model/RecordBuffer.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace fuzzsupport {

class GuardedRecordBuffer {
public:
    // The buffer holds entries whose every byte differs from its
    // neighbours, so any write shows, and the given count and time.
    GuardedRecordBuffer(std::int32_t oldCount, std::int32_t oldTime)
        : oldCount_(oldCount),
          oldTime_(oldTime),
          buffer_(std::make_unique<tavimbo::RecordBuffer>()),
          before_(std::make_unique<tavimbo::PerformanceRecord[]>(tavimbo::RecordBuffer::kCapacity))
    {
        auto* bytes = reinterpret_cast<std::uint8_t*>(before_.get());
        for (std::size_t i = 0; i < kBytes; ++i)
            bytes[i] = static_cast<std::uint8_t>((i * 131 + 7) ^ (i >> 9));
        restore(tavimbo::RecordBuffer::kCapacity);
    }

    tavimbo::RecordBuffer& buffer() { return *buffer_; }
    std::int32_t oldCount() const { return oldCount_; }
    std::int32_t oldTime() const { return oldTime_; }

    // The first `entries` entries, the count and the time back as they were.
    void restore(std::int32_t entries)
    {
        std::memcpy(buffer_->data(), before_.get(), static_cast<std::size_t>(entries) * sizeof(tavimbo::PerformanceRecord));
        restoreCountAndTime();
    }
    void restoreCountAndTime()
    {
        buffer_->setCount(oldCount_);
        buffer_->setLastEntryTime(oldTime_);
    }

    // The first entry that differs from before, or -1.
    std::int32_t firstChangedEntry() const
    {
        if (std::memcmp(buffer_->data(), before_.get(), kBytes) == 0)
            return -1;
        std::int32_t i = 0;
        while (std::memcmp(&(*buffer_)[i], &before_[i], sizeof(tavimbo::PerformanceRecord)) == 0)
            ++i;
        return i;
    }

private:
    static constexpr std::size_t kBytes = tavimbo::RecordBuffer::kCapacity * sizeof(tavimbo::PerformanceRecord);
    std::int32_t oldCount_;
    std::int32_t oldTime_;
    std::unique_ptr<tavimbo::RecordBuffer> buffer_;
    std::unique_ptr<tavimbo::PerformanceRecord[]> before_;
};

inline std::string describe(const tavimbo::PerformanceRecord& r)
{
    char text[160];
    std::snprintf(text, sizeof text, "x %.17g y %.17g dt %d reserved %d volumeY %.17g", r.x, r.y, r.dt, r.reserved,
                  r.volumeY);
    return text;
}

}  // namespace fuzzsupport
