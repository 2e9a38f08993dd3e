/*
 * Copies bytes between the ring and ordinary memory, as 16-bit words where length and addresses
 * allow it, else byte by byte. Only the ring side is accessed atomically; the other side goes
 * through memcpy and must not be shared.
 */
#include "audio/SampleCopy.h"

#include <atomic>
#include <cstring>

namespace tavimbo {

namespace {

bool wordAligned(const std::uint8_t* a, const std::uint8_t* b, std::size_t bytes)
{
    // An odd length would leave a byte over, and atomic_ref requires its object to be aligned.
    return bytes % 2 == 0 && reinterpret_cast<std::uintptr_t>(a) % 2 == 0 &&
           reinterpret_cast<std::uintptr_t>(b) % 2 == 0;
}

template <typename Word>
void storeWords(std::uint8_t* ring, const std::uint8_t* source, std::size_t count)
{
    auto* to = reinterpret_cast<Word*>(ring);
    for (std::size_t i = 0; i < count; ++i) {
        Word w;
        std::memcpy(&w, source + i * sizeof(Word), sizeof(Word));
        // Relaxed stores set no order between words, so a reader that meets the writer may get new
        // samples beside old ones.
        std::atomic_ref<Word>(to[i]).store(w, std::memory_order_relaxed);
    }
}

template <typename Word>
void loadWords(std::uint8_t* target, const std::uint8_t* ring, std::size_t count)
{
    auto* from = reinterpret_cast<const Word*>(ring);
    for (std::size_t i = 0; i < count; ++i) {
        // atomic_ref is given a non-const object, hence the cast; the word is only read.
        const Word w = std::atomic_ref<Word>(const_cast<Word&>(from[i])).load(std::memory_order_relaxed);
        std::memcpy(target + i * sizeof(Word), &w, sizeof(Word));
    }
}

}  // namespace

void copyIntoRing(std::uint8_t* ring, const std::uint8_t* source, std::size_t bytes)
{
    if (wordAligned(ring, source, bytes))
        storeWords<std::uint16_t>(ring, source, bytes / 2);
    else
        storeWords<std::uint8_t>(ring, source, bytes);
}

void copyOutOfRing(std::uint8_t* target, const std::uint8_t* ring, std::size_t bytes)
{
    if (wordAligned(target, ring, bytes))
        loadWords<std::uint16_t>(target, ring, bytes / 2);
    else
        loadWords<std::uint8_t>(target, ring, bytes);
}

}  // namespace tavimbo
