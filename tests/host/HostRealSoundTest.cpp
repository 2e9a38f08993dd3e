// The plug-in sound path on the sound card: the play engine drives the host,
// the host's render thread plays the sampler through PortAudio, and the test
// records the sound back from the sound server. scripts/with-pulse runs this
// program against a private server whose null sink it names in
// TAVIMBO_TEST_SINK. Also measures, with the real render thread, how many
// frames after its sending a MIDI message changes what the ring holds.

#include "audio/SampleCopy.h"
#include "audio/VirtualWaveOutBackend.h"
#include "host/PluginHost.h"
#include "model/InstrumentModel.h"
#include "model/PlayEngine.h"
#include "PluginLogFixture.h"
#include "Fundamental.h"
#include "RealSoundRun.h"
#include "RecordingPrompts.h"
#include "SoundServer.h"
#include "tests/audio/AudioTestSupport.h"

#include <gtest/gtest.h>


#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <iterator>
#include <mutex>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace tavimbo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Message = std::array<int, 3>;

constexpr double kRate = 44100.0;
constexpr int kSpb = PluginHost::kBytesPerBuffer / 2;
constexpr int kCatProgram = 5;
constexpr int kDoveProgram = 0;

// The owner window of this test: notices wait here until the main thread
// hands them to the sound path, as the program's event loop does.
class NoticeQueue : public test::NoticeLog {
public:
    void deliverTo(SoundPath& path)
    {
        for (WaveHeader* h : take())
            path.onBufferDone(h);
    }

    // Hands the notices over until done() or the timeout; whether done() came.
    bool serveUntil(SoundPath& path, const std::function<bool()>& done, std::chrono::milliseconds timeout)
    {
        const auto end = Clock::now() + timeout;
        for (;;) {
            deliverTo(path);
            if (done())
                return true;
            if (Clock::now() >= end)
                return false;
            std::this_thread::sleep_for(1ms);
        }
    }

    void serveFor(SoundPath& path, std::chrono::microseconds span)
    {
        const auto end = Clock::now() + span;
        serveUntil(path, [end] { return Clock::now() >= end; }, std::chrono::ceil<std::chrono::milliseconds>(span));
    }

private:
    std::mutex lock_;
    std::deque<WaveHeader*> headers_;
};

// Passes the play engine's messages on and keeps them.
class MidiTap : public MidiOutput {
public:
    explicit MidiTap(MidiOutput& target) : target_(target) {}
    void sendMidi(int status, int data1, int data2) override
    {
        sent.push_back({status, data1, data2});
        target_.sendMidi(status, data1, data2);
    }
    std::vector<Message> sent;

private:
    MidiOutput& target_;
};

void loadSampler(PluginHost& host, int slots, int program)
{
    for (int slot = 0; slot < slots; ++slot) {
        ASSERT_TRUE(host.loadPlugin(slot, SORBILAN_PATH));
        host.resumePlugin(slot);
        host.setProgram(slot, program);
    }
}

// A play engine on a model of its own puts the pitch hand of
// instrument i (slot i) on pitchIndexes[i] at the given volume and sends
// what it sends to out. Returns those messages.
std::vector<Message> placeHands(MidiOutput& out, OutputMode mode, const std::vector<int>& pitchIndexes,
                                double volumePercent)
{
    InstrumentModel model;
    PlayEngine engine(model);
    model.setOutputMode(mode);
    MidiTap tap(out);
    engine.setMidiOutput(&tap);
    for (int slot = 0; slot < static_cast<int>(pitchIndexes.size()); ++slot) {
        model.createSlot(slot, kDefaultRange);
        model.setVolume(slot, volumePercent);
        engine.placeHandOnNote(slot, pitchIndexes[static_cast<std::size_t>(slot)], 0.0);
    }
    return tap.sent;
}

// Records the sink's monitor from before the host starts until it has
// played for seconds, and stops the host. The recording keeps what came
// before the start: the sound lies somewhere in it, however long the start
// took. Adds what the stream and the sound server counted to hiccups.
// Empty when the host did not start.
std::vector<std::int16_t> playAndRecord(PluginHost& host, NoticeQueue& owner, const char* sink, double seconds,
                                        test::Hiccups& hiccups)
{
    test::MonitorRecorder recorder;
    if (!recorder.start(sink) || !recorder.awaitFlowing(5000))
        return {};
    const test::ServerLog log;
    const std::uint64_t mark = log.mark();
    host.start();
    const bool started = host.isRunning();
    const std::size_t wanted = recorder.frames() + static_cast<std::size_t>(seconds * kRate);
    owner.serveUntil(host, [&] { return !started || recorder.frames() >= wanted; }, std::chrono::seconds(30));
    std::vector<std::int16_t> recording = recorder.stop();
    hiccups.addStream(host.stream());
    hiccups.serverUnderruns += log.underrunsSince(mark);
    host.stop();
    owner.deliverTo(host);
    if (!started)
        recording.clear();
    return recording;
}

// The same scenario on the virtual device: a host with the sampler in the
// given slots takes the messages while stopped and renders pass by pass,
// 441 frames a period, as the render thread does on time. Returns what the
// device plays over frames from the start.
std::vector<std::int16_t> renderVirtually(int slots, int program, const std::vector<Message>& messages,
                                          std::size_t frames)
{
    VirtualWaveOutScope scope;
    test::NoticeLog owner;
    PluginHost host(&owner);
    std::vector<std::int16_t> played(frames);
    loadSampler(host, slots, program);
    for (const Message& m : messages)
        host.sendMidi(m[0], m[1], m[2]);
    WaveOutDevice& device = host.stream().device();
    if (!device.open(&owner) || !device.queueAll())
        return {};
    device.restart();
    for (std::size_t at = 0; at < frames; at += 441) {
        host.renderPass();
        scope.last()->advance(std::min<std::size_t>(441, frames - at), played.data() + at);
        for (WaveHeader* header : owner.take())
            device.requeue(header);
    }
    return played;
}

double rms(const std::int16_t* s, std::size_t n)
{
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        sum += static_cast<double>(s[i]) * s[i];
    return n == 0 ? 0.0 : std::sqrt(sum / static_cast<double>(n));
}


// The pitch a sound holds over its loud part: the median fundamental of
// its frames of 1024 (in steps of 10 ms) that come within 6 dB of the
// loudest one. Both programs glide, and the loudest moment alone can lie
// off the note: the meow's first syllable, its loudest 200 ms, sits near
// -2.8 semitones, while it spends most of its loud time near its root.
struct LoudPitch {
    double hz = 0.0;
    double peakDb = -400.0;  // RMS of the loudest frame, dBFS
    std::size_t frames = 0;  // frames taken
    double lowHz = 0.0;      // their range
    double highHz = 0.0;
};

LoudPitch loudPitch(const std::vector<std::int16_t>& s)
{
    constexpr std::size_t kFrame = 1024;
    constexpr double kLowHz = 150.0;  // more than an octave under either note
    std::vector<double> levels;
    for (std::size_t at = 0; at + kFrame + static_cast<std::size_t>(kRate / kLowHz) + 2 <= s.size(); at += 441)
        levels.push_back(rms(s.data() + at, kFrame));
    LoudPitch p;
    if (levels.empty())
        return p;
    const double peak = *std::max_element(levels.begin(), levels.end());
    p.peakDb = 20.0 * std::log10(std::max(peak, 1e-9) / 32767.0);
    std::vector<double> estimates;
    for (std::size_t k = 0; k < levels.size(); ++k)
        if (levels[k] >= peak / 2.0)
            estimates.push_back(test::fundamental(s.data() + k * 441, kFrame, kLowHz, 2000.0));
    std::sort(estimates.begin(), estimates.end());
    p.hz = estimates[estimates.size() / 2];
    p.frames = estimates.size();
    p.lowHz = estimates.front();
    p.highHz = estimates.back();
    return p;
}

double noteHz(int midiNote)
{
    return 440.0 * std::pow(2.0, (midiNote - 69) / 12.0);
}

struct ProgramCase {
    const char* name;
    OutputMode mode;
    int program;
    int rootNote;
    int pitchIndex;  // where the hand goes; the plug-in hears pitchIndex - 12
    double toleranceCents;  // how far the sample's loud part strays from its root
};

class SamplerPitchTest : public ::testing::TestWithParam<ProgramCase> {};

void heardAtTheNote(const ProgramCase& c, const char* sink, test::Hiccups& hiccups);

// The sample plays at its own speed times 2^((note - root) / 12): the
// recording sounds near the note's frequency, and exactly that interval
// above the program's root note rendered on the virtual device.
TEST_P(SamplerPitchTest, TheProgramIsHeardAtTheNoteOfTheHand)
{
    const ProgramCase& c = GetParam();
    const char* sink = test::soundServerSink();
    if (!sink)
        GTEST_SKIP() << "run through scripts/with-pulse, which starts the sound server";
    test::runRealSoundAttempts([&](test::Hiccups& hiccups) { heardAtTheNote(c, sink, hiccups); });
}

void heardAtTheNote(const ProgramCase& c, const char* sink, test::Hiccups& hiccups)
{
    test::MessageRecorder messages;
    NoticeQueue owner;
    PluginHost host(&owner);
    ASSERT_NO_FATAL_FAILURE(loadSampler(host, 1, c.program));
    const int note = c.pitchIndex - 12;
    ASSERT_NE(note, c.rootNote) << "the case must transpose";
    const std::vector<Message> sent = placeHands(host, c.mode, {c.pitchIndex}, 100.0);
    EXPECT_EQ(sent, (std::vector<Message>{{0xB0, 7, 127}, {0x90, note, 127}}))
        << "without a window the play update still sends the volume and the note";

    const double seconds = 3.5;
    const auto frames = static_cast<std::size_t>(seconds * kRate);
    const std::vector<std::int16_t> recording = playAndRecord(host, owner, sink, seconds, hiccups);
    ASSERT_FALSE(recording.empty()) << (messages.texts().empty() ? "the host did not start, or parec did not record"
                                                                 : messages.texts().front());
    ASSERT_GE(recording.size(), frames) << "parec gave too little (is pulseaudio-utils installed?)";
    EXPECT_TRUE(messages.texts().empty()) << messages.texts().front();

    const LoudPitch heard = loudPitch(recording);
    const LoudPitch root =
        loudPitch(renderVirtually(1, c.program, {{0xB0, 7, 127}, {0x90, c.rootNote, 127}}, frames));
    const double expected = noteHz(note);
    const double cents = 1200.0 * std::log2(heard.hz / expected);
    const double interval = 1200.0 * std::log2(heard.hz / root.hz);
    std::printf("%s: MIDI note %d, root %d: loudest frame %.1f dBFS; %zu loud frames, median fundamental "
                "%.2f Hz (%.2f..%.2f) for %.2f Hz: %+.1f cents; %+.1f cents above the root rendered "
                "virtually (%.2f Hz), for %+d\n",
                c.name, note, c.rootNote, heard.peakDb, heard.frames, heard.hz, heard.lowHz, heard.highHz, expected,
                cents, interval, root.hz, 100 * (note - c.rootNote));
    ::testing::Test::RecordProperty("fundamental_hz", std::to_string(heard.hz));
    ::testing::Test::RecordProperty("expected_hz", std::to_string(expected));
    ::testing::Test::RecordProperty("error_cents", std::to_string(cents));
    ::testing::Test::RecordProperty("interval_to_root_cents", std::to_string(interval));
    ::testing::Test::RecordProperty("level_dbfs", std::to_string(heard.peakDb));

    EXPECT_GT(heard.peakDb, -30.0) << "the program was not heard";
    EXPECT_LT(std::abs(cents), c.toleranceCents);
    EXPECT_NEAR(interval, 100.0 * (note - c.rootNote), 25.0);
}

// The coo's loud syllables reach 1.6 semitones above its root.
INSTANTIATE_TEST_SUITE_P(
    Programs, SamplerPitchTest,
    ::testing::Values(ProgramCase{"CatVoiceFiveSemitonesDown", OutputMode::CatVoice, kCatProgram, 74, 81, 100.0},
                      ProgramCase{"DoveVoiceFiveSemitonesUp", OutputMode::DoveVoice, kDoveProgram, 67, 84, 160.0}),
    test::CaseName());

// Normalised correlation of a[i] and b[i] over n.
double correlation(const double* a, const double* b, std::size_t n)
{
    double ab = 0.0;
    double aa = 0.0;
    double bb = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        ab += a[i] * b[i];
        aa += a[i] * a[i];
        bb += b[i] * b[i];
    }
    return aa > 0.0 && bb > 0.0 ? ab / std::sqrt(aa * bb) : 0.0;
}

std::vector<double> asDouble(const std::vector<std::int16_t>& s)
{
    return {s.begin(), s.end()};
}

// RMS of every block of 64 frames.
std::vector<double> envelope(const std::vector<double>& s)
{
    std::vector<double> e(s.size() / 64);
    for (std::size_t b = 0; b < e.size(); ++b) {
        double sum = 0.0;
        for (std::size_t i = 0; i < 64; ++i)
            sum += s[b * 64 + i] * s[b * 64 + i];
        e[b] = std::sqrt(sum / 64.0);
    }
    return e;
}

// The offset o within 256 frames of around for which recording[from + o + i]
// correlates best with reference[from + i] over n; the correlation there in
// *best.
long refinedAlignment(const std::vector<double>& recording, const std::vector<double>& reference, std::size_t from,
                      std::size_t n, long around, double* best)
{
    long fine = around;
    *best = -2.0;
    const auto start = static_cast<long>(from);
    for (long o = around - 256; o <= around + 256; ++o) {
        if (start + o < 0 || start + o + static_cast<long>(n) > static_cast<long>(recording.size()))
            continue;
        const double c = correlation(recording.data() + start + o, reference.data() + from, n);
        if (c > *best) {
            *best = c;
            fine = o;
        }
    }
    return fine;
}

// Where the reference's window [from, from + n) lies in the recording: the
// offset o for which recording[from + o + i] correlates best with
// reference[from + i], found on the envelopes (er, em: envelope() of each)
// and refined sample by sample. The coarse search covers every offset, or
// only those within radius frames of around when radius is given.
long alignment(const std::vector<double>& recording, const std::vector<double>& reference,
               const std::vector<double>& er, const std::vector<double>& em, std::size_t from, std::size_t n,
               long around = 0, long radius = -1)
{
    const auto blocks = static_cast<long>(n / 64);
    const auto first = static_cast<long>(from / 64);
    long lowest = -first;
    long highest = static_cast<long>(er.size()) - first - blocks;
    if (radius >= 0) {
        lowest = std::max(lowest, (around - radius) / 64);
        highest = std::min(highest, (around + radius) / 64);
    }
    long coarse = around;
    double best = -2.0;
    for (long o = lowest; o <= highest; ++o) {
        const double c = correlation(er.data() + first + o, em.data() + first, static_cast<std::size_t>(blocks));
        if (c > best) {
            best = c;
            coarse = o * 64;
        }
    }
    return refinedAlignment(recording, reference, from, n, coarse, &best);
}

double median(std::vector<double> values)
{
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

void fourNotesAllSound(const char* sink, test::Hiccups& hiccups);

// Four instruments on four notes at once. The recording is compared with
// the same scenario rendered exactly on the virtual device: it must match
// the full mix, and match clearly worse once any one note is taken out of
// the mix, which is what a silent instrument would sound like.
TEST(HostRealSound, FourInstrumentsOnFourNotesAllSound)
{
    const char* sink = test::soundServerSink();
    if (!sink)
        GTEST_SKIP() << "run through scripts/with-pulse, which starts the sound server";
    test::runRealSoundAttempts([&](test::Hiccups& hiccups) { fourNotesAllSound(sink, hiccups); });
}

void fourNotesAllSound(const char* sink, test::Hiccups& hiccups)
{
    constexpr int kSlots = 4;
    const std::vector<int> pitchIndexes{74, 79, 83, 88};  // MIDI 62, 67, 71, 76
    const double seconds = 3.5;
    const auto frames = static_cast<std::size_t>(seconds * kRate);

    test::MessageRecorder messages;
    NoticeQueue owner;
    PluginHost host(&owner);
    ASSERT_NO_FATAL_FAILURE(loadSampler(host, kSlots, kCatProgram));
    // A quarter of the volume each keeps the sum of four under full scale.
    const std::vector<Message> sent = placeHands(host, OutputMode::CatVoice, pitchIndexes, 25.0);
    ASSERT_EQ(sent.size(), 2u * kSlots);
    for (int slot = 0; slot < kSlots; ++slot) {
        EXPECT_EQ(sent[2 * slot], (Message{0xB0 + slot, 7, 31}));
        EXPECT_EQ(sent[2 * slot + 1], (Message{0x90 + slot, pitchIndexes[static_cast<std::size_t>(slot)] - 12, 127}));
    }
    const std::vector<std::int16_t> recorded = playAndRecord(host, owner, sink, seconds, hiccups);
    ASSERT_FALSE(recorded.empty()) << (messages.texts().empty() ? "the host did not start, or parec did not record"
                                                                : messages.texts().front());
    ASSERT_GE(recorded.size(), frames) << "parec gave too little";
    EXPECT_TRUE(messages.texts().empty()) << messages.texts().front();

    const std::vector<double> mix = asDouble(renderVirtually(kSlots, kCatProgram, sent, frames));
    ASSERT_EQ(mix.size(), frames);
    std::array<std::vector<double>, kSlots> alone;
    for (int slot = 0; slot < kSlots; ++slot) {
        std::vector<Message> own;
        std::copy_if(sent.begin(), sent.end(), std::back_inserter(own),
                     [slot](const Message& m) { return (m[0] & 0x0F) == slot; });
        alone[static_cast<std::size_t>(slot)] = asDouble(renderVirtually(kSlots, kCatProgram, own, frames));
        ASSERT_EQ(alone[static_cast<std::size_t>(slot)].size(), frames);
    }
    const double peak = *std::max_element(mix.begin(), mix.end(), [](double a, double b) {
        return std::abs(a) < std::abs(b);
    });
    ASSERT_LT(std::abs(peak), 32000.0) << "the reference mix must not be limited";

    // A second and a half from half a second after the reference's onset,
    // where every note sounds.
    const auto onset = static_cast<std::size_t>(
        std::find_if(mix.begin(), mix.end(), [](double s) { return s != 0.0; }) - mix.begin());
    const std::size_t from = onset + static_cast<std::size_t>(0.5 * kRate);
    const auto n = static_cast<std::size_t>(1.5 * kRate);
    ASSERT_LE(from + n, frames);
    const std::vector<double> recording = asDouble(recorded);
    const std::vector<double> er = envelope(recording);
    const std::vector<double> em = envelope(mix);
    const long offset = alignment(recording, mix, er, em, from, n);
    ASSERT_GE(static_cast<long>(from) + offset, 0);
    ASSERT_LE(static_cast<long>(from + n) + offset, static_cast<long>(recording.size()));

    // Ten windows of 150 ms, each found in the recording on its own, and
    // each figure the median over the windows: a hold-up of the sound server
    // or of our render thread moves the rest of the recording against the
    // reference, and costs at most the window it falls in. A window is
    // looked for where the last matching one lay, and only when it does not
    // match there within a quarter of a second of that (the envelope of one
    // window alone can match a wrong place of a held note).
    constexpr std::size_t kWindows = 10;
    const std::size_t w = n / kWindows;
    const auto quarterSecond = static_cast<long>(kRate / 4);
    std::vector<double> full;
    std::array<std::vector<double>, kSlots> without;
    std::array<std::vector<double>, kSlots> share;
    std::vector<long> offsets;
    long last = offset;
    for (std::size_t k = 0; k < kWindows; ++k) {
        const std::size_t at = from + k * w;
        double match = 0.0;
        long o = refinedAlignment(recording, mix, at, w, last, &match);
        if (match < 0.9)
            o = alignment(recording, mix, er, em, at, w, last, quarterSecond);
        offsets.push_back(o);
        const double* heard = recording.data() + static_cast<long>(at) + o;
        const double* reference = mix.data() + at;
        full.push_back(correlation(heard, reference, w));
        if (full.back() >= 0.9)
            last = o;
        for (int slot = 0; slot < kSlots; ++slot) {
            const double* own = alone[static_cast<std::size_t>(slot)].data() + at;
            std::vector<double> rest(w);
            for (std::size_t i = 0; i < w; ++i)
                rest[i] = reference[i] - own[i];
            without[static_cast<std::size_t>(slot)].push_back(correlation(heard, rest.data(), w));
            // How much of the note alone the recording holds beyond the rest.
            double dot = 0.0;
            double energy = 0.0;
            for (std::size_t i = 0; i < w; ++i) {
                dot += (heard[i] - rest[i]) * own[i];
                energy += own[i] * own[i];
            }
            share[static_cast<std::size_t>(slot)].push_back(energy > 0.0 ? dot / energy : 0.0);
        }
    }
    const double fullMedian = median(full);
    const auto [earliest, latest] = std::minmax_element(offsets.begin(), offsets.end());
    std::printf("four notes: the device's frame %zu is the recording's %ld (the windows' offsets %ld..%ld); "
                "correlation with the full mix %.6f (the windows' lowest %.6f)\n",
                from, static_cast<long>(from) + offset, *earliest, *latest, fullMedian,
                *std::min_element(full.begin(), full.end()));
    ::testing::Test::RecordProperty("correlation_full_mix", std::to_string(fullMedian));
    EXPECT_GT(fullMedian, 0.95);

    const double* reference = mix.data() + from;
    const double mixEnergy = std::inner_product(reference, reference + n, reference, 0.0);
    for (int slot = 0; slot < kSlots; ++slot) {
        const auto i = static_cast<std::size_t>(slot);
        const double* own = alone[i].data() + from;
        const double energy = std::inner_product(own, own + n, own, 0.0);
        const double c = median(without[i]);
        const double weight = median(share[i]);
        std::printf("  slot %d (MIDI %d, %.0f %% of the mix's energy): correlation without it %.5f, "
                    "its weight in the recording %.4f\n",
                    slot, pitchIndexes[i] - 12, 100.0 * energy / mixEnergy, c, weight);
        ::testing::Test::RecordProperty("correlation_without_slot_" + std::to_string(slot), std::to_string(c));
        ::testing::Test::RecordProperty("weight_of_slot_" + std::to_string(slot), std::to_string(weight));
        EXPECT_GT(energy / mixEnergy, 0.1) << "slot " << slot << " is silent on the virtual device too";
        EXPECT_LT(c, fullMedian - 0.05) << "slot " << slot;
        EXPECT_NEAR(weight, 1.0, 0.1) << "slot " << slot;
    }
}

// The level the rendering test plug-in's volume value gives in the ring
// (outputs at 1.0, gain 1.0).
std::int16_t levelOf(int value)
{
    return static_cast<std::int16_t>(static_cast<float>(value) / 127.0f * 32767.0f);
}

using HostRealDelayTest = test::PluginLogFixture;

// With the real render thread waking when the system lets it: for each
// message the play position the device reported at its sending and the ring
// frame from which the render thread wrote the new level. Every message
// sets a volume no message of the last few seconds set, so a frame the
// render thread skipped (it keeps the ring's older lap) cannot pass for it.
TEST_F(HostRealDelayTest, MessagesChangeTheRingRenderAheadFramesAfterThePlayPositionAtTheirSending)
{
    if (!test::soundServerSink())
        GTEST_SKIP() << "run through scripts/with-pulse, which starts the sound server";
    constexpr int kMessages = 200;
    constexpr unsigned kAhead = 2646;

    NoticeQueue owner;
    PluginHost host(&owner);
    log_.instances[0].out[0] = log_.instances[0].out[1] = 1.0f;
    ASSERT_TRUE(host.loadPlugin(0, TEST_PLUGIN_RENDERING));
    host.sendMidi(0xB0, 7, 0);
    host.start();
    ASSERT_TRUE(host.isRunning()) << (messages_.texts().empty() ? "" : messages_.texts().front());
    owner.serveFor(host, 300ms);

    WaveOutDevice& device = host.stream().device();
    const auto ringAt = [&device](unsigned frame) {
        const std::uint8_t* data =
            device.pool().data(static_cast<int>((frame / kSpb) % PluginHost::kBufferCount)) + 2 * (frame % kSpb);
        std::int16_t value = 0;
        copyOutOfRing(reinterpret_cast<std::uint8_t*>(&value), data, 2);
        return value;
    };
    const auto written = [&host] { return host.stream().writePosition().absolute(); };

    std::mt19937 random(20250612);
    std::vector<int> delays;
    std::vector<int> leads;  // frames the ring was written past the play position at the sending
    int ambiguous = 0;
    int late = 0;
    int early = 0;
    std::int16_t previous = 0;
    for (int i = 0; i < kMessages; ++i) {
        owner.serveFor(host, std::chrono::microseconds(std::uniform_int_distribution<int>(0, 25000)(random)));
        const int value = 1 + (i * 37) % 127;
        const std::int16_t level = levelOf(value);
        const unsigned before = device.getPosition();
        const unsigned lead = written() - before;
        host.sendMidi(0xB0, 7, value);
        const unsigned sentAt = device.getPosition();
        const unsigned due = sentAt + kAhead;
        // Scans the ring as the render thread fills it, from the play
        // position at the sending on, for the first frame at the new level.
        unsigned change = sentAt;
        bool found = false;
        const bool served = owner.serveUntil(
            host,
            [&] {
                for (const unsigned end = written(); !found && static_cast<int>(end - change) > 0; ++change)
                    found = ringAt(change) == level;
                return found;
            },
            2000ms);
        ASSERT_TRUE(served) << "message " << i << " (volume " << value << ") never reached the ring";
        --change;
        const std::int16_t atDue = ringAt(due);
        const std::int16_t old = previous;
        previous = level;
        if (before != sentAt) {
            ++ambiguous;  // the position moved while the message was sent
            continue;
        }
        const int delay = static_cast<int>(change - sentAt);
        delays.push_back(delay);
        leads.push_back(static_cast<int>(lead));
        if (delay > static_cast<int>(kAhead)) {
            // The pass that delivered it was cut to 882 frames before the due
            // frame, which therefore still holds an older lap of the ring.
            // (Before its first lap the ring is silent, like the first level.)
            ++late;
            EXPECT_NE(atDue, level) << "message " << i;
            if (old != 0) {
                EXPECT_NE(atDue, old) << "message " << i << " sounded " << delay << " frames after it was sent, "
                                      << "yet its due frame was rendered";
            }
        } else if (delay < static_cast<int>(kAhead)) {
            ++early;
        }
    }
    host.stop();
    owner.deliverTo(host);

    ASSERT_FALSE(delays.empty());
    std::vector<int> sorted = delays;
    std::sort(sorted.begin(), sorted.end());
    const auto percentile = [&sorted](double p) {
        return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(p * static_cast<double>(sorted.size())))];
    };
    const double mean = std::accumulate(sorted.begin(), sorted.end(), 0.0) / static_cast<double>(sorted.size());
    const auto exact = std::count(sorted.begin(), sorted.end(), static_cast<int>(kAhead));
    std::printf("sound card, %zu messages (%d more sent while the position moved): %ld exactly %u frames after "
                "the position at sending, %d later (a cut pass), %d earlier; delay min %d, p50 %d, p90 %d, "
                "p99 %d, max %d, mean %.1f frames\n",
                sorted.size(), ambiguous, static_cast<long>(exact), kAhead, late, early, sorted.front(),
                percentile(0.5), percentile(0.9), percentile(0.99), sorted.back(), mean);
    ::testing::Test::RecordProperty("exact", static_cast<int>(exact));
    ::testing::Test::RecordProperty("late", late);
    ::testing::Test::RecordProperty("early", early);
    ::testing::Test::RecordProperty("delay_min", sorted.front());
    ::testing::Test::RecordProperty("delay_p50", percentile(0.5));
    ::testing::Test::RecordProperty("delay_p99", percentile(0.99));
    ::testing::Test::RecordProperty("delay_max", sorted.back());
    ::testing::Test::RecordProperty("delay_mean", std::to_string(mean));
    const auto [fewest, most] = std::minmax_element(leads.begin(), leads.end());
    const double meanLead = std::accumulate(leads.begin(), leads.end(), 0.0) / static_cast<double>(leads.size());
    std::printf("  the ring was written %d..%d frames (mean %.1f) past the play position when a message was sent\n",
                *fewest, *most, meanLead);
    ::testing::Test::RecordProperty("lead_min", *fewest);
    ::testing::Test::RecordProperty("lead_max", *most);
    // A message sent while a pass is between fixing its target and taking
    // the pool is due past that pass's block and waits for the next one:
    // none sounds before its frame.
    EXPECT_EQ(early, 0);
    EXPECT_TRUE(messages_.texts().empty()) << messages_.texts().front();
}

}  // namespace
}  // namespace tavimbo
