// A performance file (.qnl) loaded into a record buffer and replayed
// through the play engine into a sine voice and the 16-bit conversion.
//
// Input: the file. Its length also picks the replay speed (length % 3, as
// the speed list) and the sound source (length / 3 % 3: the sine voice or
// the plug-in's two programs, whose MIDI messages are recorded).
//
// Checks of the load (N the count the file gives):
//   [refusal]   a refused file leaves the buffer byte for byte as it was and
//               shows exactly one message; only a file of 0..3 bytes, a count
//               outside 0..65536 or a non-finite value among the entries it
//               holds may be refused;
//   [short]     a file of 0..3 bytes is refused;
//   [nonfinite] an accepted file has only finite x, y and volumeY;
//   [count]     an accepted file gives min(N, (size - 4) / 32) entries, each
//               the bytes of the file, and no message.
// Checks of the replay:
//   [replay]    startReplay and replayTick give -1 exactly at the end and a
//               delay of at least the minimum timer period otherwise;
//   [mix]       the voice renders finite samples (NaN would make the 16-bit
//               conversion undefined);
//   [midi]      every MIDI message has data bytes 0..127.
// FUZZ_IGNORE=short,nonfinite,... mutes checks by name.

#include "FuzzSupport.h"
#include "GuardedRecordBuffer.h"

#include "audio/OscillatorEngine.h"
#include "audio/RenderPass.h"
#include "midi/PerformanceFile.h"
#include "model/InstrumentModel.h"
#include "model/PlayEngine.h"
#include "model/RecordBuffer.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <memory>

using namespace tavimbo;

namespace {

constexpr InstrumentSlot kSlot = 0;
constexpr int kTimerPeriod = 1;
constexpr int kSampleRate = 44100;
constexpr int kFramesPerTick = 64;
constexpr int kMaxTicks = 1024;
constexpr double kGain = 0.5;  // the synthesizer's
constexpr std::int32_t kOldCount = 777;
constexpr std::int32_t kOldTime = 4242;

class FakeWindow : public InstrumentWindowPort {
public:
    explicit FakeWindow(RecordBuffer& buffer) : buffer_(buffer) {}
    bool isMicInputTicked() const override { return false; }
    bool isRecordMode() const override { return false; }
    bool isStarted() const override { return true; }
    bool isStandardBody() const override { return false; }
    void showNote(const std::string&, int) override {}
    void showVolume(int) override {}
    void redrawCanvas() override {}
    void repaintWindow() override {}
    void setStarted(bool) override {}
    void setModeControlsEnabled(bool) override {}
    void setMicInputEnabled(bool) override {}
    void switchToPlayMode() override {}
    RecordBuffer& recordBuffer() override { return buffer_; }

private:
    RecordBuffer& buffer_;
};

// The model's voice control on a sine voice engine, as the synthesizer is.
class EngineVoices : public VoiceControl {
public:
    explicit EngineVoices(OscillatorEngine& engine) : engine_(engine) {}
    void setVoiceFrequency(InstrumentSlot slot, double hz) override { engine_.setVoiceFrequency(slot, hz); }
    void setVoiceAmplitude(InstrumentSlot slot, double a) override { engine_.setVoiceAmplitude(slot, a); }

private:
    OscillatorEngine& engine_;
};

class MidiCheck : public MidiOutput {
public:
    void sendMidi(int status, int data1, int data2) override
    {
        FUZZ_CHECK_NAMED("midi", status >= 0x80 && status <= 0xFF && data1 >= 0 && data1 <= 127 && data2 >= 0 &&
                                     data2 <= 127,
                         "MIDI message %d %d %d", status, data1, data2);
    }
};

fuzzsupport::CountingPresenter g_messages;
fuzzsupport::GuardedRecordBuffer* g_guard = nullptr;
std::filesystem::path g_path;
FakeWindow* g_window = nullptr;
OscillatorEngine* g_voices = nullptr;
EngineVoices* g_voiceControl = nullptr;
MidiCheck g_midi;

std::uint32_t le32(const std::uint8_t* p)
{
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}

std::uint64_t le64(const std::uint8_t* p) { return le32(p) | (std::uint64_t{le32(p + 4)} << 32); }

bool finiteEntry(const std::uint8_t* p)
{
    return std::isfinite(std::bit_cast<double>(le64(p))) && std::isfinite(std::bit_cast<double>(le64(p + 8))) &&
           std::isfinite(std::bit_cast<double>(le64(p + 24)));
}

void renderTick()
{
    float mix[kFramesPerTick] = {};
    std::int16_t pcm[kFramesPerTick];
    g_voices->render(mix, kFramesPerTick);
    bool finite = true;
    for (float v : mix)
        finite = finite && std::isfinite(v);
    FUZZ_CHECK_NAMED("mix", finite, "the voice rendered a non-finite sample at %.17g Hz, amplitude %.17g",
                     g_voices->voice(0)->frequency(), g_voices->voice(0)->amplitude());
    if (!finite)
        return;  // muted: the conversion of NaN is undefined
    const float peak = convertToPcm(mix, kGain, pcm, kFramesPerTick);
    FUZZ_CHECK(peak >= 0.0f, "peak %g", static_cast<double>(peak));
    for (std::int16_t s : pcm)
        FUZZ_CHECK(s >= -32767 && s <= 32767, "sample %d", s);
}

void replay(std::size_t size)
{
    // A new program's instrument for every input.
    InstrumentModel m;
    PlayEngine engine(m);
    engine.attachWindow(kSlot, g_window);
    engine.setMidiOutput(&g_midi);
    engine.setClock([] { return 0; });
    m.setMinimumTimerPeriod(kTimerPeriod);
    m.createSlot(kSlot, kDefaultRange);
    m.setOutputMode(outputModeForChoice(static_cast<int>(size / 3 % 3)));
    m.setVoiceControl(g_voiceControl);
    g_voices->removeAllVoices();
    g_voices->addVoice();
    // As the synthesizer starts a slot: 110 Hz at full amplitude.
    g_voices->setVoiceFrequency(kSlot, m.frequency(kSlot));
    g_voices->setVoiceAmplitude(kSlot, 1.0);
    g_voices->trigger(kSlot);

    const std::int32_t n = g_guard->buffer().count();
    const double speed = replaySpeedForChoice(static_cast<int>(size % 3));
    const int first = engine.startReplay(kSlot, speed);
    FUZZ_CHECK_NAMED("replay", (first == -1) == (n == 0), "startReplay gave %d for %d entries", first, n);
    FUZZ_CHECK_NAMED("replay", first == -1 || first >= kTimerPeriod, "startReplay gave %d", first);
    if (first == -1)
        return;
    for (std::int32_t tick = 0; tick < n && tick < kMaxTicks; ++tick) {
        const int delay = engine.replayTick(kSlot, true);
        const bool last = tick == n - 1;
        FUZZ_CHECK_NAMED("replay", (delay == -1) == last, "replayTick %d of %d gave %d", tick, n, delay);
        FUZZ_CHECK_NAMED("replay", delay == -1 || delay >= kTimerPeriod, "replayTick %d gave %d", tick, delay);
        FUZZ_CHECK_NAMED("replay", engine.replayPosition(kSlot) == tick + 1, "position %d after tick %d",
                         engine.replayPosition(kSlot), tick);
        renderTick();
        m.vibratoTick(1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    installMessagePresenter(&g_messages);
    g_guard = new fuzzsupport::GuardedRecordBuffer(kOldCount, kOldTime);
    g_path = fuzzsupport::scratchFolder() / "input.qnl";
    g_window = new FakeWindow(g_guard->buffer());
    g_voices = new OscillatorEngine(kSampleRate);
    g_voiceControl = new EngineVoices(*g_voices);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::writeFile(g_path, data, size);

    // What the file holds.
    const bool shortFile = size < 4;
    const auto announced = shortFile ? 0 : static_cast<std::int32_t>(le32(data));
    const bool countInRange = announced >= 0 && announced <= RecordBuffer::kCapacity;
    const std::int32_t held = shortFile ? 0 : static_cast<std::int32_t>(std::min<std::size_t>((size - 4) / 32, RecordBuffer::kCapacity + 1));
    const std::int32_t expected = countInRange ? std::min(announced, held) : 0;
    bool allFinite = true;
    for (std::int32_t i = 0; i < expected; ++i)
        allFinite = allFinite && finiteEntry(data + 4 + 32 * static_cast<std::size_t>(i));
    const bool mayRefuse = shortFile || !countInRange || !allFinite;

    g_messages.count = 0;
    const bool accepted = loadPerformance(g_path.string(), g_guard->buffer());
    RecordBuffer& b = g_guard->buffer();

    if (!accepted) {
        FUZZ_CHECK_NAMED("refusal", mayRefuse, "a file of %zu bytes with count %d and %d finite entries was refused",
                         size, announced, expected);
        FUZZ_CHECK_NAMED("refusal", g_messages.count == 1, "a refused file showed %d messages (last: %s)",
                         g_messages.count, g_messages.last.c_str());
        FUZZ_CHECK_NAMED("refusal", b.count() == kOldCount && b.lastEntryTime() == kOldTime,
                         "a refused file changed the count to %d, the last entry time to %d", b.count(),
                         b.lastEntryTime());
        const std::int32_t changed = g_guard->firstChangedEntry();
        FUZZ_CHECK_NAMED("refusal", changed < 0, "a refused file changed entry %d to %s", changed,
                         fuzzsupport::describe(b[std::max(changed, 0)]).c_str());
        if (changed >= 0)
            g_guard->restore(RecordBuffer::kCapacity);  // muted
        g_guard->restoreCountAndTime();
        return 0;
    }

    FUZZ_CHECK_NAMED("short", !shortFile, "a file of %zu bytes was accepted with %d entries", size, b.count());
    FUZZ_CHECK_NAMED("count", countInRange, "a count of %d was accepted", announced);
    FUZZ_CHECK_NAMED("count", b.count() == expected, "%d entries from a file of %zu bytes with count %d (expected %d)",
                     b.count(), size, announced, expected);
    FUZZ_CHECK_NAMED("count", g_messages.count == 0, "an accepted file showed %d messages (last: %s)",
                     g_messages.count, g_messages.last.c_str());
    const std::int32_t n = b.count();
    bool finite = true;
    for (std::int32_t i = 0; i < n; ++i) {
        const PerformanceRecord& r = b[i];
        const std::uint8_t* p = data + 4 + 32 * static_cast<std::size_t>(i);
        if (i < expected) {
            FUZZ_CHECK_NAMED("count",
                             std::bit_cast<std::uint64_t>(r.x) == le64(p) &&
                                 std::bit_cast<std::uint64_t>(r.y) == le64(p + 8) &&
                                 r.dt == static_cast<std::int32_t>(le32(p + 16)) && r.reserved == 0 &&
                                 std::bit_cast<std::uint64_t>(r.volumeY) == le64(p + 24),
                             "entry %d is %s, not the file's", i, fuzzsupport::describe(r).c_str());
        }
        const bool ok = std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.volumeY);
        FUZZ_CHECK_NAMED("nonfinite", ok, "entry %d of %d was accepted as %s", i, n, fuzzsupport::describe(r).c_str());
        finite = finite && ok;
    }
    // Muted checks: an input the loader is about to refuse is not replayed.
    if (!shortFile && finite)
        replay(size);
    g_guard->restore(std::max(n, 1));
    return 0;
}
