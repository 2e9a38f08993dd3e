#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <type_traits>
#include <vector>

namespace tavimbo {

// The bytes an event carries. Up to eight live inside the object, which
// holds every channel message (none), an end of track, a key or a time
// signature and short texts without an allocation; longer ones get a block
// of exactly their size. 12 bytes, so that a MidiEvent takes 48.
class EventData {
public:
    using value_type = std::uint8_t;
    using size_type = std::size_t;
    using iterator = std::uint8_t*;
    using const_iterator = const std::uint8_t*;

    static constexpr std::size_t kInline = 8;

    EventData() = default;
    EventData(std::initializer_list<std::uint8_t> bytes) { assign(bytes.begin(), bytes.end()); }
    EventData(const EventData& other) { copyFrom(other.data(), other.size_); }
    EventData(EventData&& other) noexcept { take(other); }
    EventData& operator=(const EventData& other)
    {
        if (this != &other) {
            // Copy first: other may live in the block this one frees.
            EventData copy(other);
            *this = std::move(copy);
        }
        return *this;
    }
    EventData& operator=(EventData&& other) noexcept
    {
        if (this != &other) {
            release();
            take(other);
        }
        return *this;
    }
    EventData& operator=(std::initializer_list<std::uint8_t> bytes)
    {
        assign(bytes.begin(), bytes.end());
        return *this;
    }
    ~EventData() { release(); }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::uint8_t* data() { return isInline() ? store_ : heap(); }
    const std::uint8_t* data() const { return isInline() ? store_ : heap(); }
    iterator begin() { return data(); }
    iterator end() { return data() + size_; }
    const_iterator begin() const { return data(); }
    const_iterator end() const { return data() + size_; }
    std::uint8_t& operator[](std::size_t i) { return data()[i]; }
    const std::uint8_t& operator[](std::size_t i) const { return data()[i]; }
    std::uint8_t& back() { return data()[size_ - 1]; }
    const std::uint8_t& back() const { return data()[size_ - 1]; }

    void clear() { release(); }
    // n bytes whose values the caller writes next.
    std::uint8_t* resizeForOverwrite(std::size_t n)
    {
        release();
        if (n > kInline)
            setHeap(new std::uint8_t[n]);
        size_ = static_cast<std::uint32_t>(n);
        return data();
    }
    // Keeps the first bytes; new ones are 0.
    void resize(std::size_t n)
    {
        if (n == size_)
            return;
        EventData grown;
        std::uint8_t* out = grown.resizeForOverwrite(n);
        const std::size_t kept = std::min<std::size_t>(n, size_);
        if (kept > 0)
            std::memcpy(out, data(), kept);
        std::fill(out + kept, out + n, std::uint8_t{0});
        *this = std::move(grown);
    }
    void assign(std::size_t n, std::uint8_t value) { std::fill_n(resizeForOverwrite(n), n, value); }
    template <class It>
        requires(!std::is_integral_v<It>)
    void assign(It first, It last)
    {
        const auto n = static_cast<std::size_t>(std::distance(first, last));
        EventData fresh;
        std::copy(first, last, fresh.resizeForOverwrite(n));
        *this = std::move(fresh);
    }
    void push_back(std::uint8_t b)
    {
        resize(size_ + 1u);
        back() = b;
    }

    friend bool operator==(const EventData& a, const EventData& b)
    {
        return a.size_ == b.size_ && std::equal(a.begin(), a.end(), b.begin());
    }
    friend bool operator==(const EventData& a, const std::vector<std::uint8_t>& b)
    {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
    }

private:
    bool isInline() const { return size_ <= kInline; }
    // The block's address sits unaligned in the store, so that the object
    // keeps the alignment of its size.
    std::uint8_t* heap() const
    {
        std::uint8_t* p;
        std::memcpy(&p, store_, sizeof p);
        return p;
    }
    void setHeap(std::uint8_t* p) { std::memcpy(store_, &p, sizeof p); }
    void copyFrom(const std::uint8_t* bytes, std::size_t n)
    {
        std::uint8_t* out = resizeForOverwrite(n);
        if (n > 0)
            std::memcpy(out, bytes, n);
    }
    void take(EventData& other)
    {
        std::memcpy(store_, other.store_, sizeof store_);
        size_ = other.size_;
        other.size_ = 0;
    }
    void release()
    {
        if (!isInline())
            delete[] heap();
        size_ = 0;
    }

    std::uint32_t size_ = 0;
    std::uint8_t store_[kInline > sizeof(std::uint8_t*) ? kInline : sizeof(std::uint8_t*)] = {};
};

static_assert(sizeof(EventData) == 12);

}  // namespace tavimbo
