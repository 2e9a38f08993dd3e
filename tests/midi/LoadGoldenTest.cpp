// Loading and converting random files gives, event for event and message for
// message, what the reader gave when this fixture was made. Each case is a
// file made here from a seed: every event field, the division, the states
// and every message of the load, the conversion to one track, the two data
// classes read straight from the file and the import of one channel go into
// a text dump, and the dump's hash must match the one in LoadGolden.txt.
//
// To make the fixture again (only ever from a reader known to be right):
//   TAVIMBO_LOAD_GOLDEN_WRITE=/path/LoadGolden.txt midi_tests --gtest_filter='LoadGolden*'
// and to see a dump: TAVIMBO_LOAD_GOLDEN_DUMP=folder writes one file a case.

#include "midi/MidiF0Data.h"
#include "midi/MidiF1Data.h"
#include "midi/MidiFileLoader.h"
#include "midi/MidiImport.h"

#include "RecordingPrompts.h"
#include "SmfBytes.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace tavimbo {
namespace {

using namespace tavimbo::test;

// Draws from one seed; the same seed gives the same file on every platform
// (only the engine's raw output is used, never a distribution).
class Draw {
public:
    explicit Draw(std::uint32_t seed) : engine_(seed) {}
    std::uint32_t below(std::uint32_t n) { return n == 0 ? 0 : static_cast<std::uint32_t>(engine_() % n); }
    std::uint32_t between(std::uint32_t lo, std::uint32_t hi) { return lo + below(hi - lo + 1); }
    bool percent(std::uint32_t p) { return below(100) < p; }
    std::uint8_t byte() { return static_cast<std::uint8_t>(engine_()); }
    std::uint8_t data() { return static_cast<std::uint8_t>(engine_() & 0x7F); }

private:
    std::mt19937 engine_;
};

void putVarLen(Bytes& out, std::uint32_t v, int minimumBytes = 1)
{
    std::uint8_t groups[8];
    int n = 0;
    do {
        groups[n++] = static_cast<std::uint8_t>(v & 0x7F);
        v >>= 7;
    } while (v != 0 || n < minimumBytes);
    while (n-- > 0)
        out.push_back(static_cast<std::uint8_t>(groups[n] | (n ? 0x80 : 0)));
}

void putDelta(Draw& d, Bytes& b)
{
    const std::uint32_t r = d.below(100);
    if (r < 55)
        putVarLen(b, d.below(8));
    else if (r < 85)
        putVarLen(b, d.below(500));
    else if (r < 95)
        putVarLen(b, d.below(200000));
    else if (r < 98)
        putVarLen(b, 0x0FFFFFFF - d.below(3));
    else
        putVarLen(b, d.below(1000), 5);  // longer than four bytes
}

void putText(Draw& d, Bytes& b, std::uint8_t type, std::uint32_t length)
{
    b.insert(b.end(), {0xFF, type});
    putVarLen(b, length);
    for (std::uint32_t i = 0; i < length; ++i)
        b.push_back(static_cast<std::uint8_t>('a' + d.below(26)));
}

void putSysEx(Draw& d, Bytes& b)
{
    const std::uint8_t v = d.data();
    switch (d.below(9)) {
    case 0:
        b.insert(b.end(), {0xF0, 0x07, 0x7F, 0x7F, 0x04, 0x01, 0x00, v, 0xF7});  // master volume
        break;
    case 1:
        b.insert(b.end(), {0xF0, 0x07, 0x7F, 0x7F, 0x04, 0x02, 0x00, v, 0xF7});
        break;
    case 2:
        b.insert(b.end(), {0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x04, v, 0x00, 0xF7});
        break;
    case 3: {
        const std::uint8_t base = d.percent(50) ? 0x10 : 0x40;
        const std::uint8_t what = d.percent(60) ? (base == 0x10 ? 0x15 : 0x20) : d.data();
        b.insert(b.end(), {0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, static_cast<std::uint8_t>(base + d.below(16)),
                           what, v, 0x00, 0xF7});
        break;
    }
    case 4:
        b.insert(b.end(), {0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, static_cast<std::uint8_t>(1 + d.below(2)),
                           static_cast<std::uint8_t>(d.percent(50) ? 0x30 + d.below(0x2B) : d.below(6)), v, 0x00, 0xF7});
        break;
    case 5:
        b.insert(b.end(), {0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7});  // system on
        break;
    default: {
        // Of any length, some far past 256 bytes, now and then the
        // sequencer's own kind, which may be long without a warning.
        const std::uint32_t n = d.percent(30) ? d.between(250, 700) : d.below(40);
        b.push_back(0xF0);
        putVarLen(b, n + 1);
        if (d.percent(25))
            b.insert(b.end(), {0x43, 0x79, 0x06, 0x7F});
        for (std::uint32_t i = 0; i < n; ++i)
            b.push_back(d.data());
        b.push_back(0xF7);
        break;
    }
    }
}

void putMeta(Draw& d, Bytes& b)
{
    switch (d.below(14)) {
    case 0:
        b.insert(b.end(), {0xFF, 0x51, 0x03});
        if (d.percent(10))
            b.insert(b.end(), {0, 0, 0});
        else
            b.insert(b.end(), {static_cast<std::uint8_t>(d.below(16)), d.byte(), d.byte()});
        break;
    case 1:
        b.insert(b.end(), {0xFF, 0x58, 0x04, static_cast<std::uint8_t>(d.below(8)), static_cast<std::uint8_t>(d.below(6)),
                           0x18, 0x08});
        break;
    case 2:
        b.insert(b.end(), {0xFF, 0x59, 0x02, static_cast<std::uint8_t>(d.below(15)), static_cast<std::uint8_t>(d.below(2))});
        break;
    case 3:
        b.insert(b.end(), {0xFF, 0x00, 0x02, d.byte(), d.byte()});
        break;
    case 4:
        b.insert(b.end(), {0xFF, 0x20, 0x01, static_cast<std::uint8_t>(d.below(16))});
        break;
    case 5:
        b.insert(b.end(), {0xFF, 0x54, 0x05, 1, 2, 3, 4, 5});
        break;
    case 6:
        b.insert(b.end(), {0xFF, 0x2F, 0x00});  // an end of track inside the chunk
        break;
    case 7:
    case 8:
        putText(d, b, 0x03, d.percent(15) ? d.between(100, 300) : d.below(12));  // a track name
        break;
    case 9:
        putText(d, b, static_cast<std::uint8_t>(d.between(1, 7)), d.percent(20) ? d.between(250, 400) : d.below(30));
        break;
    case 10:
        putText(d, b, 0x7F, d.percent(30) ? d.between(250, 600) : d.below(20));
        break;
    case 11:
        putText(d, b, 0x09, d.below(16));
        break;
    default:
        putText(d, b, static_cast<std::uint8_t>(d.percent(50) ? 0x21 : d.between(0x08, 0x7E)), d.below(10));
        break;
    }
}

// One track's events: notes with and without offs (some offs on another
// channel, some as note on of velocity 0), the other channel messages with
// and without running status, system exclusive messages, meta events, and
// now and then a byte that no status explains.
Bytes makeTrackBody(Draw& d, std::uint32_t events, std::uint8_t channel, bool closed)
{
    Bytes b;
    std::uint8_t status = 0;
    std::vector<std::pair<std::uint8_t, std::uint8_t>> open;  // channel, note
    auto channelMessage = [&](std::uint8_t s, std::initializer_list<std::uint8_t> bytes) {
        if (s != status || d.percent(10))
            b.push_back(s);
        b.insert(b.end(), bytes);
        status = s;
    };
    for (std::uint32_t k = 0; k < events; ++k) {
        putDelta(d, b);
        const std::uint8_t ch = d.percent(85) ? channel : static_cast<std::uint8_t>(d.below(16));
        const std::uint32_t r = d.below(100);
        if (r < 35) {
            const std::uint8_t note = d.percent(1) ? static_cast<std::uint8_t>(0x80 + d.below(0x10)) : d.data();
            channelMessage(static_cast<std::uint8_t>(0x90 | ch), {note, static_cast<std::uint8_t>(1 + d.below(127))});
            if (d.percent(80))
                open.emplace_back(ch, note);
        } else if (r < 60 && !open.empty()) {
            const std::size_t i = d.below(static_cast<std::uint32_t>(open.size()));
            auto [c, note] = open[i];
            open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
            if (d.percent(5))
                c = static_cast<std::uint8_t>((c + 1) & 15);
            if (d.percent(50))
                channelMessage(static_cast<std::uint8_t>(0x90 | c), {note, 0});
            else
                channelMessage(static_cast<std::uint8_t>(0x80 | c), {note, d.data()});
        } else if (r < 68) {
            channelMessage(static_cast<std::uint8_t>(0xB0 | ch), {d.data(), d.data()});
        } else if (r < 72) {
            channelMessage(static_cast<std::uint8_t>(0xC0 | ch), {d.percent(5) ? d.byte() : d.data()});
        } else if (r < 75) {
            channelMessage(static_cast<std::uint8_t>(0xD0 | ch), {d.data()});
        } else if (r < 77) {
            channelMessage(static_cast<std::uint8_t>(0xA0 | ch), {d.data(), d.data()});
        } else if (r < 81) {
            channelMessage(static_cast<std::uint8_t>(0xE0 | ch), {d.data(), d.data()});
        } else if (r < 86) {
            putSysEx(d, b);
            status = 0xF0;
        } else if (r < 87) {
            b.push_back(0xF7);
            const std::uint8_t n = static_cast<std::uint8_t>(d.below(6));
            b.push_back(n);
            for (std::uint8_t i = 0; i < n; ++i)
                b.push_back(d.data());
            status = 0xF7;
        } else if (r < 98) {
            putMeta(d, b);
        } else {
            b.push_back(static_cast<std::uint8_t>(d.percent(50) ? 0xF1 + d.below(6) : 0xF8 + d.below(7)));
        }
    }
    if (closed)
        b.insert(b.end(), {0x00, 0xFF, 0x2F, 0x00});
    return b;
}

Bytes chunkOf(Draw& d, const Bytes& body)
{
    Bytes c;
    const std::uint32_t r = d.below(100);
    if (r < 2)
        c = {'J', 'U', 'N', 'K'};
    else if (r < 6)
        c = {'X', 'F', 'K', 'M'};
    else
        c = {'M', 'T', 'r', 'k'};
    std::uint32_t length = static_cast<std::uint32_t>(body.size());
    if (d.percent(3))
        length += d.between(1, 50);  // runs past the file
    else if (d.percent(3) && length > 4)
        length -= d.between(1, 4);  // cut inside the last event
    return cat({c, be32(length), body});
}

// A small random file: Format 0, 1 or 2 (now and then another value),
// 1..63 tracks (the header now and then announcing another number, 70
// among them), any division, a MacBinary header or a cut now and then.
Bytes makeRandomFile(std::uint32_t seed)
{
    Draw d(seed);
    const std::uint32_t f = d.below(100);
    const unsigned format = f < 25 ? 0 : (f < 88 ? 1 : (f < 95 ? 2 : d.between(3, 300)));
    std::uint32_t tracks = format == 0 && d.percent(85) ? 1 : (d.percent(70) ? d.between(1, 6) : d.between(7, 63));
    unsigned announced = tracks;
    if (d.percent(6))
        announced = d.percent(50) ? 70 : d.below(tracks + 3);
    const unsigned division = d.percent(4) ? 0 : (d.percent(80) ? 480 : d.between(1, 0xFFFF));
    Bytes file = header(format, announced, division);
    const std::uint32_t perTrack = tracks > 16 ? d.between(0, 30) : d.between(0, 120);
    for (std::uint32_t t = 0; t < tracks; ++t) {
        Bytes body = makeTrackBody(d, d.below(perTrack + 1), static_cast<std::uint8_t>(t % 16), d.percent(92));
        file = cat({file, chunkOf(d, body)});
    }
    if (d.percent(4))
        file = cat({Bytes(128, 0x11), file});
    if (d.percent(3))
        file.resize(d.below(static_cast<std::uint32_t>(file.size()) + 1));
    return file;
}

// The files at the limits: the largest file that is read and the smallest
// that is refused, the most events a file can hold in one track and over
// 63, with and without distances that no one-pass merge can take, a
// Format 0 file that splits into the most events, and large random files.
Bytes makeLargeFile(std::uint32_t which)
{
    constexpr std::size_t kLargest = General::kFileBlockSize - 1;
    Draw d(1000 + which);
    auto dense = [](unsigned tracks, std::size_t size, bool distant, bool named) {
        Bytes file = header(1, tracks, 480);
        const std::size_t perTrack = (size - 14) / tracks - 8;
        for (unsigned t = 0; t < tracks; ++t) {
            Bytes b;
            if (named)
                b = {0x00, 0xFF, 0x03, 0x02, 'T', static_cast<std::uint8_t>('A' + t % 26)};
            b.insert(b.end(), {0x00, static_cast<std::uint8_t>(0xC0 | (t % 16)), 0x01});
            if (distant && t % 2 == 0) {
                for (int k = 0; k < 9; ++k) {
                    putVarLen(b, 0x0FFFFFFF);
                    b.insert(b.end(), {0xFF, 0x2F, 0x00});
                }
                b.insert(b.end(), {0x00, static_cast<std::uint8_t>(0xC0 | (t % 16)), 0x01});
            }
            while (b.size() + 2 + 4 <= perTrack)
                b.insert(b.end(), {0x00, 0x05});
            if (b.size() + 4 < perTrack)
                b.insert(b.end(), {0x01});  // a last delta without an event
            b.insert(b.end(), {0x00, 0xFF, 0x2F, 0x00});
            file = cat({file, chunk(b)});
        }
        return file;
    };
    // Random tracks, the last one filled up with program changes so that
    // the file has exactly size bytes.
    auto randomOfSize = [&d](unsigned format, unsigned tracks, std::size_t size) {
        Bytes file = header(format, tracks, 96);
        const std::size_t perTrack = (size - 14) / tracks - 8;
        for (unsigned t = 0; t < tracks; ++t) {
            const std::size_t room = t + 1 < tracks ? perTrack : size - file.size() - 8;
            Bytes b = makeTrackBody(d, static_cast<std::uint32_t>(perTrack / 6), static_cast<std::uint8_t>(t % 16), false);
            b.resize(std::min(b.size(), room - 6));
            b.insert(b.end(), {0x00, 0xC0});
            while (b.size() + 2 + 4 <= room)
                b.insert(b.end(), {0x00, 0x07});
            if (b.size() + 4 < room)
                b.push_back(0x00);
            b.insert(b.end(), {0x00, 0xFF, 0x2F, 0x00});
            file = cat({file, chunk(b)});
        }
        return file;
    };
    switch (which) {
    case 0:
        return randomOfSize(1, 1, kLargest);
    case 1:
        return randomOfSize(1, 1, kLargest + 1);  // refused
    case 2:
        return randomOfSize(0, 1, kLargest);
    case 3:
        return dense(1, kLargest, false, false);
    case 4:
        return dense(63, kLargest, false, true);
    case 5:
        return dense(63, kLargest, true, true);
    case 6:
        return dense(17, kLargest, true, false);
    case 7: {
        Bytes b;
        while (b.size() + 52 + 4 <= kLargest - 22) {
            for (int c = 0; c < 16; ++c)
                b.insert(b.end(), {0x00, static_cast<std::uint8_t>(0xC0 | c), 0x05});
            b.insert(b.end(), {0x01, 0xFF, 0x2F, 0x00});
        }
        b.insert(b.end(), {0x00, 0xFF, 0x2F, 0x00});
        return cat({header(0, 1, 480), chunk(b)});
    }
    case 8:
        return randomOfSize(1, 63, 320 * 1024);
    case 9:
        return randomOfSize(1, 16, 300 * 1024);
    default:
        return randomOfSize(1, 5, 200 * 1024);
    }
}

constexpr std::uint32_t kRandomFiles = 600;
constexpr std::uint32_t kLargeFiles = 11;

class Dump {
public:
    void line(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        char text[512];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        out_ += text;
        out_ += '\n';
    }
    void messages(MessageRecorder& recorder)
    {
        for (const std::string& t : recorder.texts()) {
            out_ += "msg ";
            out_ += t;
            out_ += '\n';
        }
        recorder.clear();
    }
    void track(const MidiTrackData& t)
    {
        line("track state %d count %d length %d", t.state(), t.count(), t.length());
        for (const MidiEvent& e : t.events()) {
            char text[160];
            std::snprintf(text, sizeof text, "k%d d%d n%d u%d v%d s%d x%d l%d c%d [%zu]", e.kind, e.delta, e.note,
                          e.duration, e.velocity, e.subtype, e.value, e.dataLength, e.channel, e.data.size());
            out_ += text;
            static const char* const kHex = "0123456789abcdef";
            for (std::size_t i = 0; i < e.data.size(); ++i) {
                out_ += ' ';
                out_ += kHex[e.data[i] >> 4];
                out_ += kHex[e.data[i] & 15];
            }
            out_ += '\n';
        }
    }
    void f1(const MidiF1Data& f)
    {
        line("f1 state %d division %d header %d tracks %d", f.state(), f.division(), f.hasHeaderDivision(),
             f.trackCount());
        for (std::int32_t i = 0; i < f.trackCount(); ++i)
            track(f.track(i));
    }
    void f0(const MidiF0Data& f)
    {
        line("f0 state %d division %d header %d", f.state(), f.division(), f.hasHeaderDivision());
        track(f.track());
    }
    const std::string& text() const { return out_; }

private:
    std::string out_;
};

// Everything the reader makes of the file, in order.
std::string dumpOf(const Bytes& bytes, std::uint32_t seed)
{
    const TempFile file(bytes);
    MessageRecorder recorder;
    Dump d;
    // Running status left by an earlier file: none, or a status byte.
    const std::uint8_t inherited = seed % 3 == 0 ? 0 : static_cast<std::uint8_t>(0x80 + seed % 0x80);
    MidiReadState reader;
    auto fresh = [&] {
        reader = MidiReadState{};
        reader.lastStatus = inherited;
    };

    fresh();
    {
        MidiFileLoader loader(file.path(), &reader);
        d.line("loader length %d", loader.fileLength());
        d.messages(recorder);
        if (MidiF1Data* f1 = loader.format1())
            d.f1(*f1);
        if (loader.fileLength() != 0) {
            loader.toFormat0();
            d.messages(recorder);
            if (MidiF0Data* f0 = loader.format0())
                d.f0(*f0);
        }
    }
    d.line("status %d", reader.lastStatus);
    d.messages(recorder);

    fresh();
    {
        const MidiF0Data f0(file.path(), true, &reader);
        d.messages(recorder);
        d.f0(f0);
    }
    d.messages(recorder);

    fresh();
    {
        const MidiF1Data f1(file.path(), true, &reader);
        d.messages(recorder);
        d.f1(f1);
    }
    d.messages(recorder);

    fresh();
    InstrumentModel m;
    m.setMinimumTimerPeriod(1);
    auto buffer = std::make_unique<RecordBuffer>();
    const int channel = static_cast<int>(seed % 16) + 1;
    const bool imported = importMidi(m, 1, file.path(), *buffer, [channel] { return channel; }, &reader);
    d.messages(recorder);
    d.line("import %d channel %d entries %d", imported, channel, buffer->count());
    for (std::int32_t i = 0; i < buffer->count(); ++i) {
        const PerformanceRecord& r = (*buffer)[i];
        d.line("%.17g %.17g %d %.17g", r.x, r.y, r.dt, r.volumeY);
    }
    return d.text();
}

std::uint64_t fnv1a(const std::string& text)
{
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char c : text) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    return h;
}

std::map<std::string, std::string> readFixture()
{
    std::map<std::string, std::string> hashes;
    std::ifstream in(TAVIMBO_MIDI_GOLDEN);
    std::string name;
    std::string hash;
    while (in >> name >> hash)
        hashes[name] = hash;
    return hashes;
}

// Checks (or, when asked, records) the cases; one failure a case.
void checkCases(const std::string& prefix, std::uint32_t count, Bytes (*make)(std::uint32_t))
{
    const char* writeTo = std::getenv("TAVIMBO_LOAD_GOLDEN_WRITE");
    const char* dumpTo = std::getenv("TAVIMBO_LOAD_GOLDEN_DUMP");
    const std::map<std::string, std::string> fixture = readFixture();
    std::string written;
    for (std::uint32_t seed = 0; seed < count; ++seed) {
        const std::string name = prefix + std::to_string(seed);
        const std::string dump = dumpOf(make(seed), seed);
        char hash[17];
        std::snprintf(hash, sizeof hash, "%016" PRIx64, fnv1a(dump));
        if (dumpTo) {
            std::ofstream(std::string(dumpTo) + "/" + name + ".txt") << dump;
        }
        if (writeTo) {
            written += name + " " + hash + "\n";
            continue;
        }
        const auto it = fixture.find(name);
        ASSERT_NE(it, fixture.end()) << name << " is not in the fixture";
        EXPECT_EQ(it->second, hash) << name << ": the load differs from the recorded one (dump it to see how)";
    }
    if (writeTo) {
        std::ofstream(writeTo, std::ios::app) << written;
        GTEST_SKIP() << "recorded " << count << " cases to " << writeTo;
    }
}

TEST(LoadGoldenTest, RandomSmallFilesLoadAsRecorded)
{
    checkCases("random-", kRandomFiles, makeRandomFile);
}

TEST(LoadGoldenTest, FilesAtTheLimitsLoadAsRecorded)
{
    checkCases("large-", kLargeFiles, makeLargeFile);
}

// The generator makes what the cases claim: every kind of file among the
// random ones, and the large ones at the sizes and counts they are for.
TEST(LoadGoldenTest, CasesCoverTheLimits)
{
    std::map<unsigned, int> formats;
    int withLongEvents = 0;
    int manyTracks = 0;
    for (std::uint32_t seed = 0; seed < kRandomFiles; ++seed) {
        const Bytes f = makeRandomFile(seed);
        if (f.size() < 14 || f[0] != 'M')
            continue;
        ++formats[std::min((unsigned{f[8]} << 8) | f[9], 3u)];
        manyTracks += ((unsigned{f[10]} << 8) | f[11]) > 32 ? 1 : 0;
        for (std::size_t i = 0; i + 2 < f.size(); ++i) {
            if (f[i] == 0xF0 && f[i + 1] >= 0x82 && f[i + 1] < 0x90) {
                ++withLongEvents;
                break;
            }
        }
    }
    EXPECT_GT(formats[0], 50);
    EXPECT_GT(formats[1], 200);
    EXPECT_GT(formats[2], 10);
    EXPECT_GT(formats[3], 5);
    EXPECT_GT(manyTracks, 20);
    EXPECT_GT(withLongEvents, 50);

    EXPECT_EQ(makeLargeFile(0).size(), static_cast<std::size_t>(General::kFileBlockSize - 1));
    EXPECT_EQ(makeLargeFile(1).size(), static_cast<std::size_t>(General::kFileBlockSize));
    EXPECT_EQ(makeLargeFile(2).size(), static_cast<std::size_t>(General::kFileBlockSize - 1));
    MessageRecorder recorder;
    resetReader();
    const TempFile dense(makeLargeFile(4));
    MidiFileLoader loader(dense.path());
    loader.toFormat0();
    ASSERT_NE(loader.format0(), nullptr);
    EXPECT_GT(loader.format0()->track().count(), MidiTrackData::kMaxEvents - 1000);
}

}  // namespace
}  // namespace tavimbo
