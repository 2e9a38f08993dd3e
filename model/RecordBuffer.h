#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <sys/mman.h>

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

// One recording of an instrument window: room for 65536 entries, reserved
// once. The room is an anonymous mapping whose pages the system provides
// when an entry on them is first written, so an instrument that has not
// recorded holds none of it in memory; entries past count() read as zeros
// until written. A page beyond the last entry is kept inaccessible, so an
// access past the end faults at once. Throws std::bad_alloc when the room
// cannot be reserved.
class RecordBuffer {
public:
    static constexpr std::int32_t kCapacity = 65536;

    RecordBuffer() : entries_(reserveEntries()) {}
    ~RecordBuffer() { ::munmap(entries_, kReservedBytes); }
    RecordBuffer(const RecordBuffer&) = delete;
    RecordBuffer& operator=(const RecordBuffer&) = delete;

    std::int32_t count() const { return count_; }
    bool isFull() const { return count_ >= kCapacity; }
    bool isEmpty() const { return count_ == 0; }
    void clear() { count_ = 0; }
    // Sets the number of valid entries, held to 0..capacity.
    void setCount(std::int32_t n) { count_ = n < 0 ? 0 : (n > kCapacity ? kCapacity : n); }

    PerformanceRecord& operator[](std::int32_t i) { return entries_[static_cast<std::size_t>(i)]; }
    const PerformanceRecord& operator[](std::int32_t i) const { return entries_[static_cast<std::size_t>(i)]; }
    PerformanceRecord* data() { return entries_; }
    const PerformanceRecord* data() const { return entries_; }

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
    static constexpr std::size_t kEntryBytes = sizeof(PerformanceRecord) * static_cast<std::size_t>(kCapacity);
    static constexpr std::size_t kGuardBytes = 65536;  // a page on every system's page size
    static constexpr std::size_t kReservedBytes = kEntryBytes + kGuardBytes;

    static PerformanceRecord* reserveEntries()
    {
        void* room = ::mmap(nullptr, kReservedBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                            -1, 0);
        if (room == MAP_FAILED)
            throw std::bad_alloc();
        auto* bytes = static_cast<unsigned char*>(room);
        // A huge page would bring the whole table in at the first entry.
        ::madvise(bytes, kEntryBytes, MADV_NOHUGEPAGE);
        if (::mprotect(bytes + kEntryBytes, kGuardBytes, PROT_NONE) != 0) {
            ::munmap(room, kReservedBytes);
            throw std::bad_alloc();
        }
        return static_cast<PerformanceRecord*>(room);
    }

    PerformanceRecord* entries_;
    std::int32_t count_ = 0;
    std::int32_t lastEntryTime_ = 0;
};

}  // namespace tavimbo
