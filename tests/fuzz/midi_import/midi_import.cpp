// The MIDI import into a record buffer, from a file.
//
// Input: byte 0 is the channel the user picks (low four bits, 1..16 as
// shown) and, when it is 0x80 or more, the running status an earlier file
// left behind (0 otherwise); the rest is the file.
//
// Checks: a refused import leaves the buffer byte for byte as it was (its
// entries, count and last entry time); an accepted one asks for the channel
// once and gives 2..65536 entries that open with the rest entry (dt of the
// minimum timer period) and close with the rest entry of dt 1000, every
// entry finite with dt >= 0, the pitch entries at the note line with no
// volume change.
// A file without the header chunk "MThd" (at its start or behind a 128-byte
// MacBinary header) may be accepted, after the loader's messages, but then
// with the two rest entries only.

#include "FuzzSupport.h"
#include "GuardedRecordBuffer.h"

#include "midi/MidiImport.h"
#include "midi/MidiTrackData.h"
#include "model/InstrumentModel.h"
#include "model/RecordBuffer.h"

#include <cmath>
#include <cstring>
#include <memory>

using namespace tavimbo;

namespace {

constexpr InstrumentSlot kSlot = 0;
constexpr int kTimerPeriod = 1;  // what the program sets at start
constexpr std::int32_t kOldCount = 40000;
constexpr std::int32_t kOldTime = 123456;

fuzzsupport::CountingPresenter g_messages;
fuzzsupport::GuardedRecordBuffer* g_guard = nullptr;
std::filesystem::path g_path;

bool isRest(const PerformanceRecord& r)
{
    return r.x == canvas::kBodyCentreX && r.y == canvas::kBodyCentreY && r.volumeY == midiimport::kRestVolumeY;
}


}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    installMessagePresenter(&g_messages);
    g_guard = new fuzzsupport::GuardedRecordBuffer(kOldCount, kOldTime);
    g_path = fuzzsupport::scratchFolder() / "input.mid";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::uint8_t control = data[0];
    const int shownChannel = (control & 0x0F) + 1;
    const std::uint8_t runningStatus = control >= 0x80 ? control : 0;
    fuzzsupport::writeFile(g_path, data + 1, size - 1);

    InstrumentModel m;
    m.setMinimumTimerPeriod(kTimerPeriod);
    MidiReadState reader;
    reader.lastStatus = runningStatus;
    g_messages.count = 0;

    int asked = 0;
    const bool accepted = importMidi(
        m, kSlot, g_path.string(), g_guard->buffer(),
        [&] {
            ++asked;
            return shownChannel;
        },
        &reader);
    RecordBuffer& b = g_guard->buffer();

    if (!accepted) {
        FUZZ_CHECK(asked == 0, "a refused import asked for the channel %d times", asked);
        FUZZ_CHECK(b.count() == kOldCount, "a refused import changed the count to %d", b.count());
        FUZZ_CHECK(b.lastEntryTime() == kOldTime, "a refused import changed the last entry time");
        const std::int32_t changed = g_guard->firstChangedEntry();
        FUZZ_CHECK(changed < 0, "a refused import changed entry %d to %s", changed,
                   fuzzsupport::describe(b[std::max(changed, 0)]).c_str());
        return 0;
    }

    const std::int32_t n = b.count();
    // A file without a MIDI header may be accepted: the loader has told the
    // player, and the import goes on with no notes (the rests only).
    const std::uint8_t* file = data + 1;
    const std::size_t length = size - 1;
    const bool header = (length >= 4 && std::memcmp(file, "MThd", 4) == 0) ||
                        (length >= 132 && std::memcmp(file + 128, "MThd", 4) == 0);
    FUZZ_CHECK(header || n == 2, "a file of %zu bytes without a MIDI header gave %d entries", length, n);

    FUZZ_CHECK(asked == 1, "an accepted import asked for the channel %d times", asked);
    FUZZ_CHECK(n >= 2 && n <= RecordBuffer::kCapacity, "an accepted import has %d entries", n);
    FUZZ_CHECK(isRest(b[0]) && b[0].dt == kTimerPeriod, "the first entry is not the opening rest: %s",
               fuzzsupport::describe(b[0]).c_str());
    FUZZ_CHECK(isRest(b[n - 1]) && b[n - 1].dt == midiimport::kClosingRestMs,
               "the last entry is not the closing rest: %s", fuzzsupport::describe(b[n - 1]).c_str());
    for (std::int32_t i = 0; i < n; ++i) {
        const PerformanceRecord& r = b[i];
        FUZZ_CHECK(std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.volumeY) && r.dt >= 0 &&
                       r.reserved == 0,
                   "entry %d of %d: %s", i, n, fuzzsupport::describe(r).c_str());
        if (i > 0 && i < n - 1)
            FUZZ_CHECK(r.y == midiimport::kPitchHandY && r.volumeY == -1.0, "pitch entry %d of %d: %s", i, n,
                       fuzzsupport::describe(r).c_str());
    }
    g_guard->restore(n);
    return 0;
}
