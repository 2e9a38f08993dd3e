#pragma once

#include <atomic>
#include <cstdint>

namespace tavimbo {

// Header flags, as the device reports them.
inline constexpr std::uint32_t kWaveHeaderDone = 0x01;      // played to its end (or returned by a reset)
inline constexpr std::uint32_t kWaveHeaderPrepared = 0x02;  // ready to be queued
inline constexpr std::uint32_t kWaveHeaderInQueue = 0x10;   // owned by the device until done

// The notices a device posts to its owner for every buffer it hands back:
// an output buffer played (MM_WOM_DONE) or an input buffer recorded
// (MM_WIM_DATA). The numbers are the messages' identity in the program.
inline constexpr int kWaveOutDoneNotice = 0x3BD;
inline constexpr int kWaveInDataNotice = 0x3C0;

// The device id that means "the system's preferred output device".
inline constexpr unsigned kWaveMapper = 0xFFFFFFFFu;

// One device buffer. The owner fills data and bufferLength before queueing
// it; flags change on the device's consumer thread while the buffer is
// queued, so they are atomic.
struct WaveHeader {
    std::uint8_t* data = nullptr;
    std::uint32_t bufferLength = 0;  // bytes
    // Input: the bytes recorded into data, set before the buffer is marked
    // done (read it after isDone()).
    std::uint32_t bytesRecorded = 0;
    std::uintptr_t user = 0;
    std::uint32_t loops = 0;
    std::atomic<std::uint32_t> flags{0};

    bool hasFlags(std::uint32_t mask) const { return (flags.load(std::memory_order_acquire) & mask) == mask; }
    bool isDone() const { return hasFlags(kWaveHeaderDone); }
    bool isPrepared() const { return hasFlags(kWaveHeaderPrepared); }
    bool isInQueue() const { return hasFlags(kWaveHeaderInQueue); }
};

inline constexpr std::uint16_t kWaveFormatPcm = 1;

// A PCM stream format: rates in frames per second, sizes in bytes.
struct WaveFormat {
    std::uint16_t formatTag = kWaveFormatPcm;
    std::uint16_t channels = 1;
    std::uint32_t samplesPerSecond = 44100;
    std::uint32_t averageBytesPerSecond = 88200;
    std::uint16_t blockAlign = 2;
    std::uint16_t bitsPerSample = 16;
    std::uint16_t extraSize = 0;
};

// Everything this program streams: PCM, mono, 44100 Hz, signed 16-bit.
inline constexpr WaveFormat kStreamFormat{};

}  // namespace tavimbo
