#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace sorbilan {

// One wave sample as stored in its file, read frame by frame. A fresh
// sample holds no data and reads 0 everywhere. The data never changes once
// loaded, so samples loaded from the same file holding the same bytes share
// one copy of it, within the process (every instance of the plug-in loads
// the same files).
class Sample {
public:
    // The format fields of a wave file's "fmt " chunk that playback uses.
    struct Format {
        std::int32_t sampleRate = 44100;
        std::int32_t bitsPerSample = 16;
        std::int32_t channels = 1;
        std::int32_t blockAlign = 2;
    };

    // Value of frame f on output channel c (0 left, 1 right) as a signed
    // 16-bit quantity; 0 past the last frame. 16-bit data is read as such,
    // every other depth as unsigned bytes minus 128 (not rescaled). Mono
    // data gives the same value on both channels; anything else is read as
    // two interleaved channels. Any thread.
    int value(std::uint64_t frame, int channel) const;

    std::uint64_t frameCount() const;

    // Replaces data and format with those of the wave file at path. Returns
    // false, keeping what the sample had, when the file cannot be opened or
    // lacks the wave structure or a usable format. The file is read whole
    // each time; where its data are the bytes another sample still holds
    // from the same path, this sample takes that copy.
    bool loadWaveFile(const std::string& path);

    const std::string& name() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }
    double rootFrequency() const { return rootFrequency_; }
    void setRootFrequency(double hz) { rootFrequency_ = hz; }
    const Format& format() const { return format_; }
    // Bytes the data chunk declares; the frames count from it.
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
    std::shared_ptr<const unsigned char[]> data_;
};

}  // namespace sorbilan
