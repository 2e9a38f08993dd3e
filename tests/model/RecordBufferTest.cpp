// The recording table of an instrument: its room is held in memory only
// where entries have been written, and it holds exactly its capacity.
#include "model/RecordBuffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace tavimbo {
namespace {

constexpr std::size_t kTableBytes = sizeof(PerformanceRecord) * RecordBuffer::kCapacity;

// How many pages of the buffer's table are in memory.
std::size_t residentPages(const RecordBuffer& buffer)
{
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // mincore fills one byte per page, so a partly used last page needs its own: 10000 bytes over
    // 4096-byte pages take 3.
    std::vector<unsigned char> states((kTableBytes + page - 1) / page);
    void* start = const_cast<PerformanceRecord*>(buffer.data());
    // mincore needs a page-aligned start. On failure the largest size_t comes back, which matches
    // neither count expected below, so the check fails visibly.
    if (::mincore(start, kTableBytes, states.data()) != 0)
        return ~std::size_t{0};
    std::size_t resident = 0;
    // Only the lowest bit of each byte tells residency; the others are reserved and must be masked
    // off.
    for (unsigned char s : states)
        resident += s & 1;
    return resident;
}

TEST(RecordBufferTest, OnlyThePagesOfWrittenEntriesAreInMemory)
{
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t perPage = page / sizeof(PerformanceRecord);
    RecordBuffer buffer;
    EXPECT_EQ(residentPages(buffer), 0u) << "a new table holds nothing in memory";
    EXPECT_TRUE(buffer.isEmpty());

    const PerformanceRecord r{1.5, 2.5, 7, 0, -1.0};
    // One entry more than fits whole in a page always reaches the second: with 40-byte records and
    // 4096-byte pages, entry 102 covers bytes 4080 to 4119.
    for (std::size_t i = 0; i < perPage + 1; ++i)
        ASSERT_TRUE(buffer.append(r));
    EXPECT_EQ(residentPages(buffer), 2u) << "one page full, the next begun";
    EXPECT_EQ(buffer[0].dt, 7);
    EXPECT_EQ(buffer[static_cast<std::int32_t>(perPage)].volumeY, -1.0);
}

TEST(RecordBufferTest, HoldsItsCapacityAndRefusesTheEntryBeyond)
{
    RecordBuffer buffer;
    // dt holds the entry's index, so the later check on the last entry also shows that the refused
    // append did not overwrite it.
    for (std::int32_t i = 0; i < RecordBuffer::kCapacity; ++i)
        ASSERT_TRUE(buffer.append(PerformanceRecord{static_cast<double>(i), 0.0, i, 0, -1.0}));
    EXPECT_TRUE(buffer.isFull());
    EXPECT_FALSE(buffer.append(PerformanceRecord{}));
    EXPECT_EQ(buffer.count(), RecordBuffer::kCapacity);
    EXPECT_EQ(buffer[RecordBuffer::kCapacity - 1].dt, RecordBuffer::kCapacity - 1);
    buffer.setCount(RecordBuffer::kCapacity + 5);
    EXPECT_EQ(buffer.count(), RecordBuffer::kCapacity);
}

TEST(RecordBufferDeathTest, AnAccessPastTheLastEntryFaults)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    RecordBuffer buffer;
    // volatile keeps the compiler from dropping a store whose value is not read.
    volatile PerformanceRecord* past = buffer.data() + RecordBuffer::kCapacity;
    EXPECT_DEATH(past->dt = 1, "");
}

}  // namespace
}  // namespace tavimbo
