#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tavimbo {

// One timed hand position. Stored in performance files byte for byte as a
// 32-byte little-endian record: x, y (doubles), dt (int32), 4 reserved
// bytes, volumeY (double).
struct PerformanceRecord {
    double x = 0.0;
    double y = 0.0;
    std::int32_t dt = 0;         // milliseconds since the previous entry
    std::int32_t reserved = 0;   // always written as 0
    double volumeY = -1.0;       // volume hand y, or -1.0 for no volume change
};
static_assert(sizeof(PerformanceRecord) == 32);
static_assert(offsetof(PerformanceRecord, dt) == 16);
static_assert(offsetof(PerformanceRecord, volumeY) == 24);

// One recording of an instrument window: 65536 entries allocated once.
class RecordBuffer {
public:
    static constexpr std::int32_t kCapacity = 65536;

    RecordBuffer() : entries_(std::make_unique<PerformanceRecord[]>(kCapacity)) {}

    std::int32_t count() const { return count_; }
    bool isFull() const { return count_ >= kCapacity; }
    bool isEmpty() const { return count_ == 0; }
    void clear() { count_ = 0; }
    // Sets the number of valid entries, held to 0..capacity.
    void setCount(std::int32_t n) { count_ = n < 0 ? 0 : (n > kCapacity ? kCapacity : n); }

    PerformanceRecord& operator[](std::int32_t i) { return entries_[static_cast<std::size_t>(i)]; }
    const PerformanceRecord& operator[](std::int32_t i) const { return entries_[static_cast<std::size_t>(i)]; }
    PerformanceRecord* data() { return entries_.get(); }
    const PerformanceRecord* data() const { return entries_.get(); }

    // Appends when there is room; returns false when full.
    bool append(const PerformanceRecord& r)
    {
        if (isFull())
            return false;
        entries_[static_cast<std::size_t>(count_++)] = r;
        return true;
    }

    // Process-clock milliseconds of the last entry (or the start time).
    std::int32_t lastEntryTime() const { return lastEntryTime_; }
    void setLastEntryTime(std::int32_t ms) { lastEntryTime_ = ms; }

private:
    std::unique_ptr<PerformanceRecord[]> entries_;
    std::int32_t count_ = 0;
    std::int32_t lastEntryTime_ = 0;
};

}  // namespace tavimbo
