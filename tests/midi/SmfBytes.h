#pragma once

// Small helpers for MIDI tests: files and chunks built from bytes, temporary
// files, and ready-made events.
#include "midi/ChunkReader.h"
#include "midi/MidiTrackData.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <initializer_list>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace tavimbo::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes be16(unsigned v) { return {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)}; }
inline Bytes be32(unsigned v) { return cat({be16(v >> 16), be16(v & 0xFFFF)}); }

inline Bytes header(unsigned format, unsigned tracks, unsigned division)
{
    return cat({{'M', 'T', 'h', 'd'}, be32(6), be16(format), be16(tracks), be16(division)});
}

// A track chunk holding the event bytes.
inline Bytes chunk(const Bytes& events)
{
    return cat({{'M', 'T', 'r', 'k'}, be32(static_cast<unsigned>(events.size())), events});
}

inline Bytes smf(unsigned format, unsigned division, std::initializer_list<Bytes> tracks)
{
    Bytes out = header(format, static_cast<unsigned>(tracks.size()), division);
    for (const Bytes& t : tracks)
        out = cat({out, chunk(t)});
    return out;
}

inline const Bytes kEndOfTrack{0x00, 0xFF, 0x2F, 0x00};

// A block of bytes to read chunks from.
class ByteReader : public ChunkReader {
public:
    explicit ByteReader(const Bytes& bytes) : ChunkReader(static_cast<std::int32_t>(bytes.size()))
    {
        assign(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    }
};

// The reader state the tests' reads share, as one load's tracks share
// theirs: running status goes on from one read to the next until
// resetReader().
inline MidiReadState& testReader()
{
    static MidiReadState reader;
    return reader;
}

// The track of a chunk holding events, as read (state 1).
inline std::unique_ptr<MidiTrackData> readTrack(const Bytes& events)
{
    const ByteReader r(chunk(events));
    return std::make_unique<MidiTrackData>(r.length(), 0, r, testReader());
}

// Read and paired (ready).
inline std::unique_ptr<MidiTrackData> readyTrack(const Bytes& events)
{
    auto t = readTrack(events);
    t->pairNotes();
    return t;
}

// A file that exists while the object does.
class TempFile {
public:
    explicit TempFile(const Bytes& bytes, const std::string& suffix = ".mid")
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "tavimbo-XXXXXX").string() + suffix;
        const int fd = ::mkstemps(pattern.data(), static_cast<int>(suffix.size()));
        if (fd >= 0)
            ::close(fd);
        path_ = pattern;
        write(bytes);
    }
    ~TempFile() { std::remove(path_.c_str()); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    void write(const Bytes& bytes) const
    {
        if (std::FILE* f = std::fopen(path_.c_str(), "wb")) {
            if (!bytes.empty())
                std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

inline Bytes readAll(const std::string& path)
{
    Bytes out;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        int c;
        while ((c = std::fgetc(f)) != EOF)
            out.push_back(static_cast<std::uint8_t>(c));
        std::fclose(f);
    }
    return out;
}

// Events built directly.
inline MidiEvent noteEvent(std::int32_t delta, std::int32_t note, std::int32_t duration, std::int32_t channel = 0)
{
    MidiEvent e;
    e.kind = midikind::kNote;
    e.delta = delta;
    e.note = note;
    e.duration = duration;
    e.velocity = 100;
    e.channel = channel;
    e.dataLength = 3;
    return e;
}

inline MidiEvent controlEvent(std::int32_t delta, std::int32_t controller, std::int32_t value, std::int32_t channel = 0)
{
    MidiEvent e;
    e.kind = midikind::kControl;
    e.delta = delta;
    e.subtype = controller;
    e.value = value;
    e.channel = channel;
    e.dataLength = 3;
    return e;
}

inline MidiEvent metaEvent(std::int32_t delta, std::int32_t type, std::int32_t value = 0)
{
    MidiEvent e;
    e.kind = midikind::kMeta;
    e.delta = delta;
    e.subtype = type;
    e.value = value;
    return e;
}

inline std::unique_ptr<MidiTrackData> trackOf(std::initializer_list<MidiEvent> events)
{
    auto t = std::make_unique<MidiTrackData>();
    for (const MidiEvent& e : events)
        t->append(e);
    return t;
}

// Names the cases of a parameterised test by their name field.
template <typename Case>
std::string caseName(const ::testing::TestParamInfo<Case>& param)
{
    return param.param.name;
}

// Resets the tests' reader state between tests.
inline void resetReader()
{
    testReader() = MidiReadState{};
}

}  // namespace tavimbo::test
