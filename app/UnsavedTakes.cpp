/*
 * Tells whether a take differs from its last saved state by comparing 64-bit hashes, so no copy of
 * the recording is kept. markSaved and reset set a slot's stored hash and isUnsaved compares a
 * fresh one with it.
 */
#include "app/UnsavedTakes.h"

#include "midi/PerformanceFile.h"

namespace tavimbo {

namespace {
constexpr std::uint64_t kFnvOffset = 14695981039346656037ull;
constexpr std::uint64_t kFnvPrime = 1099511628211ull;

bool isSlot(InstrumentSlot slot)
{
    return slot >= 0 && slot < kMaxInstruments;
}
}  // namespace

UnsavedTakes::UnsavedTakes()
{
    // The bare offset is what fingerprintOf returns for zero entries.
    saved_.fill(kFnvOffset);
}

std::uint64_t UnsavedTakes::fingerprintOf(const RecordBuffer& take)
{
    std::uint64_t h = kFnvOffset;
    std::uint8_t bytes[performancefile::kEntryBytes];
    for (std::int32_t i = 0; i < take.count(); ++i) {
        encodeEntry(take[i], bytes);
        for (const std::uint8_t b : bytes)
            h = (h ^ b) * kFnvPrime;
    }
    return h;
}

void UnsavedTakes::markSaved(InstrumentSlot slot, const RecordBuffer& take)
{
    if (isSlot(slot))
        saved_[static_cast<std::size_t>(slot)] = fingerprintOf(take);
}

void UnsavedTakes::reset(InstrumentSlot slot)
{
    if (isSlot(slot))
        saved_[static_cast<std::size_t>(slot)] = kFnvOffset;
}

bool UnsavedTakes::isUnsaved(InstrumentSlot slot, const RecordBuffer& take) const
{
    // The slot test comes first because it guards the array index. An emptied take never counts as
    // unsaved.
    return isSlot(slot) && !take.isEmpty() && fingerprintOf(take) != saved_[static_cast<std::size_t>(slot)];
}

std::string UnsavedTakes::quitQuestion(const std::vector<InstrumentSlot>& unsavedSlots)
{
    std::string which;
    // Slots 0 and 2 give "1、3".
    for (const InstrumentSlot slot : unsavedSlots)
        which += (which.empty() ? "" : "、") + std::to_string(slot + 1);
    return "楽器 " + which + " の演奏はまだ保存されていません。\n終了する前に保存しますか?";
}

}  // namespace tavimbo
