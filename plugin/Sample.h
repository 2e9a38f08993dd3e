#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace sorbilan {

// One wave sample, read frame by frame: 8- and 16-bit PCM as stored in its
// file, 24- and 32-bit PCM and 32- and 64-bit float turned into 16-bit
// data. A fresh sample holds no data and reads 0 everywhere.
class Sample {
public:
    // Values (frames times channels) a sample may hold: 64 MiB of 16-bit
    // data, 12.7 minutes of mono or 6.3 of stereo at 44100 Hz. A note plays
    // a sample once, without looping, so no instrument sound comes near it;
    // a file that claims more (a data chunk may declare 4 GiB in a file of
    // a few bytes) is refused before anything is allocated, and the
    // longest sample loads in well under a second, once for the process.
    static constexpr std::uint64_t kMaxValues = std::uint64_t{32} << 20;

    // The format of the data as held (16-bit for every depth above 16),
    // with the file's rate and channels.
    struct Format {
        std::int32_t sampleRate = 44100;
        std::int32_t bitsPerSample = 16;
        std::int32_t channels = 1;
        std::int32_t blockAlign = 2;
    };

    // Value of frame f on output channel c (0 left, 1 right) as a signed
    // 16-bit quantity; 0 past the last frame. 16-bit data is read as such,
    // 8-bit data as unsigned bytes minus 128 (not rescaled). Mono data gives
    // the same value on both channels, stereo data its two interleaved
    // channels. Any thread.
    int value(std::uint64_t frame, int channel) const;

    std::uint64_t frameCount() const;

    // Replaces data and format with those of the wave file at path. Returns
    // false, keeping what the sample had, when the path is not a regular
    // file, the file lacks the wave structure, its format is not one of
    // those above in one or two channels with a rate and a block align that
    // fits them, or its data chunk declares more than kMaxValues values.
    // Integer data is rounded to 16 bits, float data (full scale at ±1)
    // rounded and clipped.
    bool loadWaveFile(const std::string& path);

    const std::string& name() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }
    double rootFrequency() const { return rootFrequency_; }
    void setRootFrequency(double hz) { rootFrequency_ = hz; }
    const Format& format() const { return format_; }
    // Bytes of 16-bit data (or of 8-bit data) the data chunk declares; the
    // frames count from it.
    std::uint32_t dataSize() const { return dataSize_; }
    // Bytes actually held (at most dataSize(): a file that ends early, or
    // declares more than it has, keeps only what it has; the rest reads 0).
    std::uint32_t storedSize() const { return storedSize_; }
    const unsigned char* data() const { return data_.get(); }

private:
    std::string name_;
    std::uint32_t dataSize_ = 0;
    std::uint32_t storedSize_ = 0;
    Format format_;
    double rootFrequency_ = 440.0;
    std::shared_ptr<const unsigned char[]> data_;  // shared by the copies of a sample
};

}  // namespace sorbilan
