#include "plugin/Sample.h"

#include "plugin/WaveFileReader.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace sorbilan {

namespace {

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatFloat = 3;
// The layout whose format tag is the first two bytes of a subformat GUID.
constexpr std::uint16_t kFormatExtensible = 0xFFFE;
// Bytes of the "fmt " chunk up to the bits per sample, and of the
// extensible layout, whose subformat starts at byte 24.
constexpr std::size_t kPlainFormatBytes = 16;
constexpr std::size_t kExtensibleFormatBytes = 40;
constexpr std::size_t kSubformatOffset = 24;
// The subformat GUID of the standard formats, after its format tag.
constexpr unsigned char kStandardSubformatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                      0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

std::uint16_t readLe16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

std::uint32_t readLe32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// How the file's data reads: as it is held (8- and 16-bit PCM) or turned
// into 16-bit values.
enum class Encoding { pcm8, pcm16, pcm24, pcm32, float32, float64 };

struct FileFormat {
    Encoding encoding = Encoding::pcm16;
    int bytesPerValue = 2;
    Sample::Format held;
};

// The data's encoding for a format tag and depth, or false for one the
// sampler cannot read.
bool encodingOf(std::uint16_t tag, std::uint16_t bits, Encoding& encoding)
{
    if (tag == kFormatPcm && bits == 8)
        encoding = Encoding::pcm8;
    else if (tag == kFormatPcm && bits == 16)
        encoding = Encoding::pcm16;
    else if (tag == kFormatPcm && bits == 24)
        encoding = Encoding::pcm24;
    else if (tag == kFormatPcm && bits == 32)
        encoding = Encoding::pcm32;
    else if (tag == kFormatFloat && bits == 32)
        encoding = Encoding::float32;
    else if (tag == kFormatFloat && bits == 64)
        encoding = Encoding::float64;
    else
        return false;
    return true;
}

// The format a "fmt " chunk of size bytes describes, or false when the
// sampler cannot play its data as the file means it.
bool readFormat(const unsigned char* fmt, std::size_t size, FileFormat& format)
{
    if (size < kPlainFormatBytes)
        return false;
    std::uint16_t tag = readLe16(fmt);
    const std::uint16_t channels = readLe16(fmt + 2);
    const std::uint32_t rate = readLe32(fmt + 4);
    const std::uint16_t blockAlign = readLe16(fmt + 12);
    const std::uint16_t bits = readLe16(fmt + 14);
    if (tag == kFormatExtensible) {
        if (size < kExtensibleFormatBytes ||
            std::memcmp(fmt + kSubformatOffset + 2, kStandardSubformatTail, sizeof kStandardSubformatTail) != 0)
            return false;
        tag = readLe16(fmt + kSubformatOffset);
    }
    if (!encodingOf(tag, bits, format.encoding) || channels < 1 || channels > 2 || rate == 0 ||
        rate > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()) ||
        blockAlign != channels * (bits / 8))
        return false;
    format.bytesPerValue = bits / 8;
    format.held.sampleRate = static_cast<std::int32_t>(rate);
    format.held.channels = channels;
    const bool asStored = format.encoding == Encoding::pcm8 || format.encoding == Encoding::pcm16;
    format.held.bitsPerSample = asStored ? bits : 16;
    format.held.blockAlign = asStored ? blockAlign : 2 * channels;
    return true;
}

// A value scaled to 16 bits (full scale 32768), rounded half away from zero
// and clipped; NaN reads as 0.
std::int16_t roundedTo16Bits(double scaled)
{
    if (std::isnan(scaled))
        return 0;
    // Clipped first, which rounds the same and leaves no branch for data
    // that often lies beyond full scale.
    return static_cast<std::int16_t>(std::round(std::clamp(scaled, -32768.0, 32767.0)));
}

// A signed value of 16 + shift bits rounded to 16 bits as roundedTo16Bits
// rounds, in integers; only the top can overflow.
std::int16_t roundedTo16Bits(std::int32_t value, int shift)
{
    // Half a step up, a hair less below zero, then the floor of the
    // arithmetic shift: ties go away from zero on both sides, without a
    // branch on the sign.
    const std::int64_t wide = value;
    const std::int64_t rounded = (wide + (std::int64_t{1} << (shift - 1)) - (wide < 0 ? 1 : 0)) >> shift;
    return static_cast<std::int16_t>(std::min<std::int64_t>(rounded, 32767));
}

std::int16_t fromPcm24(const unsigned char* p)
{
    // The 24 bits at the top of a 32-bit value, which carries the sign.
    const auto value = static_cast<std::int32_t>((static_cast<std::uint32_t>(p[0]) << 8) |
                                                 (static_cast<std::uint32_t>(p[1]) << 16) |
                                                 (static_cast<std::uint32_t>(p[2]) << 24));
    return roundedTo16Bits(value >> 8, 8);
}

std::int16_t fromPcm32(const unsigned char* p) { return roundedTo16Bits(static_cast<std::int32_t>(readLe32(p)), 16); }

std::int16_t fromFloat32(const unsigned char* p)
{
    return roundedTo16Bits(static_cast<double>(std::bit_cast<float>(readLe32(p))) * 32768.0);
}

std::int16_t fromFloat64(const unsigned char* p)
{
    const std::uint64_t bits = readLe32(p) | (std::uint64_t{readLe32(p + 4)} << 32);
    return roundedTo16Bits(std::bit_cast<double>(bits) * 32768.0);
}

// Reads values of bytesPerValue bytes each from the reader's position,
// turns each into 16 bits with decode and writes it to out, little-endian;
// stops where the file does.
template <typename Decode>
void convertValues(WaveFileReader& reader, std::size_t bytesPerValue, std::uint64_t values, unsigned char* out,
                   Decode decode)
{
    constexpr std::size_t kPieceValues = 8192;
    std::vector<unsigned char> piece(kPieceValues * bytesPerValue);
    for (std::uint64_t done = 0; done < values;) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kPieceValues, values - done));
        const std::size_t got = reader.read(piece.data(), want * bytesPerValue) / bytesPerValue;
        unsigned char* to = out + 2 * done;
        for (std::size_t i = 0; i < got; ++i) {
            const auto v = static_cast<std::uint16_t>(decode(piece.data() + i * bytesPerValue));
            to[2 * i] = static_cast<unsigned char>(v & 0xFF);
            to[2 * i + 1] = static_cast<unsigned char>(v >> 8);
        }
        done += got;
        if (got < want)
            return;
    }
}

void convertData(WaveFileReader& reader, Encoding encoding, std::uint64_t values, unsigned char* out)
{
    switch (encoding) {
    case Encoding::pcm24:
        convertValues(reader, 3, values, out, [](const unsigned char* p) { return fromPcm24(p); });
        break;
    case Encoding::pcm32:
        convertValues(reader, 4, values, out, [](const unsigned char* p) { return fromPcm32(p); });
        break;
    case Encoding::float32:
        convertValues(reader, 4, values, out, [](const unsigned char* p) { return fromFloat32(p); });
        break;
    case Encoding::float64:
        convertValues(reader, 8, values, out, [](const unsigned char* p) { return fromFloat64(p); });
        break;
    default:
        break;  // held as stored
    }
}

std::unique_ptr<unsigned char[]> zeroedBlock(std::size_t size)
{
    try {
        return std::unique_ptr<unsigned char[]>(new unsigned char[size]());
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace

std::uint64_t Sample::frameCount() const
{
    if (format_.blockAlign <= 0)
        return 0;
    return dataSize_ / static_cast<std::uint32_t>(format_.blockAlign);
}

int Sample::value(std::uint64_t frame, int channel) const
{
    if (frame >= frameCount())
        return 0;
    const bool mono = format_.channels == 1;
    const std::uint64_t index = mono ? frame : 2 * frame + static_cast<std::uint64_t>(channel & 1);
    if (format_.bitsPerSample == 16) {
        const std::uint64_t offset = 2 * index;
        if (offset + 2 > storedSize_)
            return 0;
        return static_cast<std::int16_t>(readLe16(data_.get() + offset));
    }
    if (index >= storedSize_)
        return 0;
    return static_cast<int>(data_[index]) - 128;
}

bool Sample::loadWaveFile(const std::string& path)
{
    WaveFileReader reader;
    if (!reader.open(path) || !reader.descendIntoRiff("WAVE") || !reader.descend("fmt "))
        return false;

    unsigned char fmt[kExtensibleFormatBytes] = {};
    const std::size_t wanted = std::min<std::size_t>(reader.chunkSize(), sizeof fmt);
    FileFormat format;
    if (reader.read(fmt, wanted) != wanted || !readFormat(fmt, wanted, format))
        return false;

    if (!reader.ascend() || !reader.descend("data"))
        return false;
    // A chunk shorter than it declares keeps its declared size and plays
    // silence for the missing part, which is never allocated.
    const std::uint32_t declared = reader.chunkSize();
    const std::uint64_t present = std::min<std::uint64_t>(declared, reader.bytesLeftInChunk());
    const std::uint64_t declaredValues = declared / static_cast<std::uint32_t>(format.bytesPerValue);
    if (declaredValues > kMaxValues)
        return false;

    std::uint32_t size = declared;
    std::uint32_t stored = static_cast<std::uint32_t>(present);
    std::unique_ptr<unsigned char[]> data;
    if (format.encoding == Encoding::pcm8 || format.encoding == Encoding::pcm16) {
        data = zeroedBlock(stored);  // zeros where a read error cuts it short
        if (!data)
            return false;
        reader.read(data.get(), stored);
    } else {
        // Whole frames only, as 16-bit values.
        const std::uint64_t fileBlock = static_cast<std::uint64_t>(format.bytesPerValue) * format.held.channels;
        const std::uint64_t heldBlock = static_cast<std::uint64_t>(format.held.blockAlign);
        size = static_cast<std::uint32_t>(declared / fileBlock * heldBlock);
        stored = static_cast<std::uint32_t>(present / fileBlock * heldBlock);
        data = zeroedBlock(stored);
        if (!data)
            return false;
        convertData(reader, format.encoding, stored / 2, data.get());
    }

    dataSize_ = size;
    storedSize_ = stored;
    format_ = format.held;
    data_ = std::move(data);
    return true;
}

}  // namespace sorbilan
