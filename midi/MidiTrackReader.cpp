// Decoding of one track chunk into events.
#include "midi/MidiTrackData.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <limits>

namespace tavimbo {

namespace {

// A variable-length quantity longer than four bytes is held to the largest
// four-byte value, so sums of deltas stay in range.
constexpr std::int64_t kMaxQuantity = 0x0FFFFFFF;

// The texts of the warnings, by MidiTrackData::Warning.
constexpr const char* kWarningTexts[] = {
    "内部処理のエラーでノートナンバーが異常になりましたので０に修正しました。",
    "サイズが大きすぎるイベントが含まれています。",
    "複数のマスターボリュームが設定されています。",
};

}  // namespace

void MidiTrackData::warnOnce(MidiReadState& reader, Warning w)
{
    if (reader.warned[w])
        return;
    reader.warned[w] = true;
    General::showMessage(kWarningTexts[w]);
}

MidiTrackData::MidiTrackData(std::int32_t fileLength, std::int32_t start, const ChunkReader& file,
                             MidiReadState& reader)
    : ChunkReader(0), state_(kRead)
{
    // Each warning once a chunk; running status goes on from the last one.
    reader.warned = {};
    if (!file.tagAt(start, "MTrk") && !file.tagAt(start, "XFKM")) {
        reportError(kNotTrackChunk);
        return;
    }
    const std::int64_t size = std::int64_t{file.be32At(std::int64_t{start} + 4)} + 8;
    if (std::int64_t{start} + size > fileLength) {
        reportError(kInternal);
        return;
    }
    // The chunk is read where the file holds it; a copy is made only when
    // the file object lacks some of its bytes (they then read as 0).
    if (!borrow(file, start, static_cast<std::int32_t>(size))) {
        allocateBlock(static_cast<std::int32_t>(size));
        copyIn(file, start, static_cast<std::int32_t>(size));
        if (length() != size) {  // no memory for the chunk
            setLength(0);
            return;
        }
    }
    // Every event takes at least two bytes but perhaps the last, so this is
    // room for all of them; pages of it that no event reaches are never
    // touched.
    events_.reserve(static_cast<std::size_t>(std::min<std::int64_t>(kMaxEvents, (size - 8) / 2 + 1)));
    state_ = kReading;
    reader_ = &reader;
    setPosition(8);
    while (position() < length())
        readEvent();
    reader_ = nullptr;
    letGoOfBytes();
    state_ = kRead;
}

void MidiTrackData::readEvent()
{
    if (state_ != kReading || !reader_) {
        reportError(kInternal);
        return;
    }
    if (count() >= kMaxEvents) {
        // The rest of the chunk is dropped: the table is full.
        reportError(kTooManyEvents);
        setPosition(length());
        return;
    }
    // The event is decoded in its place in the table, which has room.
    MidiEvent& e = events_.emplace_back();
    e.delta = readVarLen();
    if (position() >= length()) {
        reportError(kInternal);
        return;
    }
    const std::int32_t start = position();
    std::uint8_t status = byteAt(start);
    std::int32_t size = decodeEvent(status, e);
    if (size == 0) {
        // Running status: the bytes after the delta are the data bytes of a
        // message with the last status.
        status = reader_->lastStatus;
        setPosition(start - 1);
        size = decodeEvent(status, e);
        if (size == 0) {
            reportError(kUndefinedEvent);
            // Skip the byte that could not be read, so reading moves on.
            setPosition(start + 1);
            return;
        }
    }
    if (e.dataLength >= 256 && e.subtype != metatype::kSequencer)
        warnOnce(*reader_, kLargeEvent);
    if (std::int64_t{position()} + size > length())
        reportError(kInternal);  // the event runs past the chunk's end
    advance(size);
    if (status != midi::kMeta)
        reader_->lastStatus = status;
}

std::int32_t MidiTrackData::varLenAt(std::int64_t index, std::int32_t& bytes) const
{
    std::int64_t value = 0;
    std::int64_t i = index;
    while (byteAt(i) & 0x80) {
        value = std::min((value + byteAt(i) - 128) << 7, kMaxQuantity);
        ++i;
        if (i >= length() - 1) {
            // The quantity reaches the chunk's last byte. That byte still
            // ends it, so it is never read as a status that later tracks
            // would inherit.
            reportError(kInternal);
            break;
        }
    }
    value = std::min(value + byteAt(i), kMaxQuantity);
    ++i;
    bytes = static_cast<std::int32_t>(i - index);
    return static_cast<std::int32_t>(value);
}

std::int32_t MidiTrackData::readVarLen()
{
    std::int32_t bytes = 0;
    const std::int32_t value = varLenAt(position(), bytes);
    advance(bytes);
    return value;
}

void MidiTrackData::copyData(MidiEvent& event, std::int64_t from, std::int32_t n, std::int32_t zeros) const
{
    const std::size_t wanted = static_cast<std::size_t>(std::max(n, 0));
    std::uint8_t* out = event.data.resizeForOverwrite(wanted + static_cast<std::size_t>(zeros));
    // The bytes inside the chunk, then 0 for those beyond it.
    const std::int64_t inside =
        std::clamp<std::int64_t>(std::int64_t{length()} - from, 0, static_cast<std::int64_t>(wanted));
    std::size_t k = 0;
    if (from >= 0 && inside > 0) {
        std::memcpy(out, data() + from, static_cast<std::size_t>(inside));
        k = static_cast<std::size_t>(inside);
    } else {
        for (; k < wanted; ++k)
            out[k] = byteAt(from + static_cast<std::int64_t>(k));
    }
    std::fill(out + k, out + wanted + static_cast<std::size_t>(zeros), std::uint8_t{0});
}

std::int32_t MidiTrackData::decodeEvent(std::uint8_t status, MidiEvent& e)
{
    const std::int64_t p = position();
    const std::int32_t data1 = byteAt(p + 1);
    const std::int32_t data2 = byteAt(p + 2);
    const std::int32_t channel = status & midi::kChannelMask;
    // Only while reading (readEvent), which has the reader state.
    auto checkNote = [this, &e] {
        if (e.note > 127) {
            warnOnce(*reader_, kBadNoteNumber);
            e.note = 0;
            e.velocity = 0;
        }
    };
    auto channelMessage = [&](std::int32_t kind, std::int32_t size) {
        e.kind = kind;
        e.channel = channel;
        e.dataLength = size;
        return size;
    };

    switch (status & midi::kStatusMask) {
    case midi::kNoteOn:
        if (data2 == 0) {
            e.note = data1;
            e.velocity = 0;
            return channelMessage(midikind::kNoteOff, 3);
        }
        e.note = data1;
        e.velocity = data2;
        checkNote();
        return channelMessage(midikind::kNoteOn, 3);
    case midi::kNoteOff:
        e.note = data1;
        e.velocity = data2;
        checkNote();
        return channelMessage(midikind::kNoteOff, 3);
    case midi::kPolyPressure:
        e.note = data1;
        e.value = data2;
        return channelMessage(midikind::kPolyPressure, 3);
    case midi::kControlChange:
        e.subtype = data1;
        e.value = data2;
        return channelMessage(midikind::kControl, 3);
    case midi::kProgramChange:
        e.value = data1;
        if (e.value >= 128) {
            reportError(kBadProgram);
            e.value = 0;
        }
        return channelMessage(midikind::kProgram, 2);
    case midi::kChannelPressure:
        e.value = data1;
        return channelMessage(midikind::kChannelPressure, 2);
    case midi::kPitchBend:
        e.note = data1;
        e.value = data2;
        return channelMessage(midikind::kPitchBend, 3);
    default:
        break;
    }

    if (status == midi::kSysEx) {
        // Through the first following 0xF7; the length byte stays inside.
        // One that does not come before the chunk's last byte is told, and
        // the message ends with the chunk.
        const std::int64_t last = length() - 1;
        std::int64_t end = p + 1;
        while (end < last && byteAt(end) != midi::kSysExEscape)
            ++end;
        if (end >= last) {
            reportError(kInternal);
            end = std::max(last, p);
        }
        const auto size = static_cast<std::int32_t>(end - p + 1);
        e.kind = midikind::kSysEx;
        e.dataLength = size;
        copyData(e, p, size);
        classifySysEx(e);
        return size;
    }
    if (status == midi::kSysExEscape) {
        const std::int32_t size = data1 + 2;
        e.kind = midikind::kSysExEscape;
        e.dataLength = size;
        copyData(e, p, size);
        return size;
    }
    if (status == midi::kMeta)
        return decodeMeta(e);
    return 0;
}

std::int32_t MidiTrackData::decodeMeta(MidiEvent& e)
{
    const std::int64_t p = position();
    e.kind = midikind::kMeta;
    e.subtype = byteAt(p + 1);
    switch (e.subtype) {
    case midi::meta::kSequenceNumber:
        e.dataLength = 2;
        return 5;
    case midi::meta::kChannelPrefix:
        e.dataLength = 1;
        return 4;
    case metatype::kEndOfTrack:
        e.dataLength = 0;
        return 3;
    case metatype::kTempo:
        e.value = static_cast<std::int32_t>((std::uint32_t{byteAt(p + 3)} << 16) | be16At(p + 4));
        if (e.value == 0) {
            reportError(kBadTempo);
            e.value = 500000;
        }
        e.dataLength = 3;
        return 6;
    case midi::meta::kSmpteOffset:
        e.dataLength = 5;
        return 8;
    case midi::meta::kTimeSignature: {
        const std::int32_t numerator = byteAt(p + 3);
        const std::int32_t exponent = byteAt(p + 4);
        if (numerator == 0 || exponent == 0) {
            reportError(kGeneral);
            e.value = 1028;
        } else {
            const std::int64_t v = std::int64_t{numerator} * 256 + (std::int64_t{1} << std::min(exponent, 32));
            e.value = static_cast<std::int32_t>(std::min<std::int64_t>(v, std::numeric_limits<std::int32_t>::max()));
        }
        copyData(e, p + 3, byteAt(p + 2));
        e.dataLength = 4;
        return 7;
    }
    case midi::meta::kKeySignature:
        copyData(e, p + 3, 2);
        e.dataLength = 2;
        return 5;
    default:
        break;
    }

    // Text kinds, sequencer-specific data and unknown types: a length, then
    // the bytes, kept with a 0 after them. The announced length is the
    // event's even when the chunk ends sooner: the bytes it lacks read as 0.
    // No file holds more than a file block, so no more than that is kept.
    std::int32_t bytes = 0;
    const std::int32_t announced = varLenAt(p + 2, bytes);
    copyData(e, p + 2 + bytes, std::min(announced, General::kFileBlockSize), 1);
    e.dataLength = announced;
    if (e.subtype == midi::meta::kDeviceName)
        e.subtype = metatype::kInstrumentName;
    else if (!(e.subtype >= midi::meta::kFirstText && e.subtype <= midi::meta::kLastText) &&
             e.subtype != metatype::kSequencer)
        e.kind = midikind::kNone;
    return 2 + bytes + announced;
}

void MidiTrackData::classifySysEx(MidiEvent& e)
{
    if (e.kind != midikind::kSysEx) {
        reportError(kInternal);
        return;
    }
    auto b = [&e](std::size_t i) -> std::int32_t {
        return i < e.data.size() && i < static_cast<std::size_t>(e.dataLength) ? e.data[i] : 0;
    };
    auto bytesAre = [&b](std::size_t from, std::initializer_list<std::int32_t> want) {
        std::size_t i = from;
        for (std::int32_t w : want) {
            if (b(i++) != w)
                return false;
        }
        return true;
    };
    auto set = [&e](std::int32_t subtype, std::int32_t value) {
        e.subtype = subtype;
        e.value = value;
    };
    const std::int32_t b7 = b(7);
    const std::int32_t b8 = b(8);
    e.subtype = 0;

    if (bytesAre(2, {0x7F, 0x7F, 0x04, 0x01}) && b8 == midi::kSysExEscape) {
        set(1, b7);  // master volume
    } else if (bytesAre(2, {0x7F, 0x7F, 0x04, 0x02}) && b8 == midi::kSysExEscape) {
        set(40, b7);  // master balance
    } else if (bytesAre(2, {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x04})) {
        set(1, b(9));  // master volume, vendor form
    } else if (bytesAre(2, {0x41, 0x10, 0x42, 0x12, 0x40}) && b7 == 0x01) {
        std::int32_t subtype = 0;
        if (b8 >= 0x30 && b8 <= 0x35)
            subtype = 0x14 + b8 - 0x30;
        else if (b8 >= 0x37 && b8 <= 0x40)
            subtype = 0x20 + b8 - 0x37;
        else if (b8 >= 0x50 && b8 <= 0x59)
            subtype = 0x30 + b8 - 0x50;
        else if (b8 == 0x5A)
            subtype = 0x40;
        set(subtype, b(9));
    } else if (bytesAre(2, {0x41, 0x10, 0x42, 0x12, 0x40}) && b7 == 0x02) {
        set(b8 <= 3 ? 0x41 + b8 : 0, b(9));
    } else if (bytesAre(2, {0x41, 0x10, 0x42, 0x12, 0x40}) && ((b7 >= 0x10 && b7 <= 0x1F) || (b7 >= 0x40 && b7 <= 0x4F))) {
        // Block addresses: block 0 is channel 9 (the drum part), blocks
        // 1..9 channels 0..8, blocks 10..15 channels 10..15.
        const std::int32_t base = b7 & 0xF0;
        const std::int32_t part = b7 - base;
        const std::int32_t partChannel = part == 0 ? 9 : (part <= 9 ? part - 1 : part);
        if (base == 0x10 && b8 == 0x15) {
            set(0x12, b(9));
            e.channel = partChannel;
        } else if (base == 0x40 && b8 == 0x20) {
            set(0x45, b(9));
            e.channel = partChannel;
        } else {
            set(0, b(9));
        }
    } else if (bytesAre(2, {0x41, 0x10, 0x42, 0x12, 0x00, 0x00, 0x7F})) {
        e.subtype = 0x13;
    } else if (bytesAre(2, {0x43, 0x79, 0x06, 0x7F}) && b8 == midi::kSysExEscape) {
        e.subtype = metatype::kSequencer;  // may be long without a warning
    } else if (bytesAre(2, {0x7E, 0x7F, 0x09, 0x01, 0xF7})) {
        e.subtype = 9;  // system on
    }
}

}  // namespace tavimbo
