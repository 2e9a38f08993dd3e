#pragma once

#include "audio/WaveBackend.h"
#include "audio/WaveBufferQueue.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace tavimbo {

// A device without a sound card, for tests: an output stream plays only
// when the test calls advance(), an input stream records only what the test
// gives record(); the done notices reach the owner on the caller's thread,
// as the program receives them. Each operation can be made to fail once.
class VirtualWaveOutBackend : public WaveBackend {
public:
    enum class Operation { Query, Open, Prepare, Unprepare, Write, Close };

    explicit VirtualWaveOutBackend(WaveDirection direction = WaveDirection::Output) : direction_(direction) {}
    ~VirtualWaveOutBackend() override;

    WaveDirection direction() const override { return direction_; }
    bool supportsFormat(unsigned deviceId, const WaveFormat& format) override;
    bool open(unsigned deviceId, const WaveFormat& format, NoticeTarget* owner) override;
    bool close() override;
    bool prepare(WaveHeader& header) override;
    bool unprepare(WaveHeader& header) override;
    bool write(WaveHeader& header) override;
    void pause() override;
    void restart() override;
    void reset() override;
    std::uint32_t position() const override { return queue_.position(); }
    bool setPulledSource(PulledSource* source) override;

    // Plays frames from the queued buffers (or pulls them from the source),
    // copying them into played (frames * blockAlign bytes) when given, then delivers the notices of the
    // buffers that finished. Without played the samples are not read, so the
    // test clock never touches memory a render thread writes.
    void advance(std::size_t frames, void* played = nullptr);
    // Input: records frames of samples (frames * blockAlign bytes; null for
    // silence) into the queued buffers, then delivers the notices of the
    // buffers that filled.
    void record(const void* samples, std::size_t frames);

    // The nth call of op from now fails (1: the next one).
    void failOn(Operation op, int nth = 1);
    int callCount(Operation op) const;

    bool isOpen() const;
    bool isPaused() const { return queue_.isPaused(); }
    int queuedCount() const { return queue_.queuedCount(); }
    std::uint64_t underruns() const override { return queue_.underruns() + soundCardUnderruns(); }
    std::uint64_t soundCardUnderruns() const override { return cardUnderruns_.load(std::memory_order_relaxed); }
    // As a sound card that ran dry tells its callback: one more underrun
    // that is the card's, not the queue's.
    void reportSoundCardUnderrun() { cardUnderruns_.fetch_add(1, std::memory_order_relaxed); }
    unsigned openedDeviceId() const;

private:
    static constexpr std::size_t kOperations = 6;
    bool fails(Operation op);
    void deliverDone();

    WaveDirection direction_;
    mutable std::mutex lock_;
    WaveBufferQueue queue_;
    NoticeTarget* owner_ = nullptr;
    bool open_ = false;
    unsigned deviceId_ = 0;
    unsigned frameBytes_ = 2;
    std::array<int, kOperations> calls_{};
    std::array<int, kOperations> failAt_{};
    std::atomic<std::uint64_t> cardUnderruns_{0};
};

// While it lives, every device the program creates plays or records on a
// new virtual backend, kept here in order of creation (they outlive their
// devices): output devices and input devices in lists of their own.
class VirtualWaveOutScope {
public:
    VirtualWaveOutScope();
    ~VirtualWaveOutScope();
    VirtualWaveOutScope(const VirtualWaveOutScope&) = delete;
    VirtualWaveOutScope& operator=(const VirtualWaveOutScope&) = delete;

    std::size_t count() const;
    std::shared_ptr<VirtualWaveOutBackend> device(std::size_t index) const;
    std::shared_ptr<VirtualWaveOutBackend> last() const;
    std::size_t inputCount() const;
    std::shared_ptr<VirtualWaveOutBackend> input(std::size_t index) const;
    std::shared_ptr<VirtualWaveOutBackend> lastInput() const;

private:
    struct Devices;
    std::shared_ptr<Devices> devices_;
};

}  // namespace tavimbo
