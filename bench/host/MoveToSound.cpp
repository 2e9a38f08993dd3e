// How long a hand move takes to be heard, and whether the render threads
// keep up, measured on the sound card: run through scripts/with-pulse, which
// starts a private sound server with a null sink and names it in
// TAVIMBO_TEST_SINK.
//
//   move_to_sound --path sine|plugin [--latency standard|low] [--moves N]
//   move_to_sound --path sine|plugin --latency low --soak SECONDS
//
// Measurement: the play engine moves instrument 0's pitch hand out of the
// body onto a note (the sine path hears a step in amplitude; the plug-in
// path, playing Sorbilan's cat voice, a step of the volume controller while
// the note sounds) and back in again, at random moments, while parec records
// the sink's monitor. Every read of the monitor is timed on the steady
// clock; frame i of the recording is taken as heard at T0 + i * s, the
// lowest line under every read (no frame arrives before the sink has taken
// it), its slope s fitted to the reads, as the sink's clock and the steady
// clock need not agree to the last few hundred parts per million. The delay
// of a move is the time from the move to the first frame of the recording,
// after the move, that stands out of the silence (|sample| > 1500). Prints
// every delay and their distribution.
//
// --lead, --period, --device-ms, --callback-frames and --rt-callback 0/1 try
// other timings over the mode's.
//
// Soak: four instruments play (hands moving every few milliseconds, notes
// changing, the volume controller stepping) for SECONDS; every 10 s and at
// the end it prints the render passes that left frames unwritten (late
// passes, late frames) and the device's underruns, with the times the count
// rose between two looks 5 ms apart (one dry spell of the sound card can
// count on more than one callback) and the largest such rise.

#include "audio/LatencyMode.h"
#include "audio/SineSynth.h"
#include "host/PluginHost.h"
#include "model/InstrumentModel.h"
#include "model/PlayEngine.h"
#include "model/SteppedScheduler.h"
#include "RecordingPrompts.h"
#include "SoundServer.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tavimbo {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr double kRate = 44100.0;
constexpr int kThreshold = 1500;
constexpr int kCatProgram = 5;

double seconds(Clock::time_point t)
{
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

// The owner window: notices wait until the main thread hands them back, as
// the program's event loop does.
class NoticeQueue : public NoticeTarget {
public:
    void postNotice(int, WaveHeader* header) override
    {
        std::lock_guard<std::mutex> lock(lock_);
        headers_.push_back(header);
    }
    void deliverTo(SoundPath& path)
    {
        std::deque<WaveHeader*> ready;
        {
            std::lock_guard<std::mutex> lock(lock_);
            ready.swap(headers_);
        }
        for (WaveHeader* h : ready)
            path.onBufferDone(h);
    }

private:
    std::mutex lock_;
    std::deque<WaveHeader*> headers_;
};

// When each frame of a recording was heard, from its timed reads: frame i
// at T0 + i * s, the lowest line under every read (no frame arrives before
// the server has played it). s comes from the earliest reads of the first
// and of the last fifth of the recording, as the server's clock need not run
// at exactly 44100 frames a second of the steady clock.
//
// A JACK client's reads are exact instead: each is the time the first frame
// of its cycle is played, and the rest of the cycle follows at the rate (a
// dummy driver's cycles do not keep a steady clock, so no line fits them).
class HeardClock {
public:
    HeardClock(const std::vector<test::RecordedRead>& reads, bool perCycle) : reads_(reads), perCycle_(perCycle)
    {
        const std::size_t fifth = reads_.size() / 5;
        if (fifth > 0) {
            const auto lowest = [this](std::size_t from, std::size_t to) {
                std::size_t best = from;
                for (std::size_t k = from; k < to; ++k)
                    if (bound(k, 1.0 / kRate) < bound(best, 1.0 / kRate))
                        best = k;
                return best;
            };
            const std::size_t a = lowest(0, fifth);
            const std::size_t b = lowest(reads_.size() - fifth, reads_.size());
            if (reads_[b].frames > reads_[a].frames)
                secondsPerFrame_ =
                    (reads_[b].at - reads_[a].at) / static_cast<double>(reads_[b].frames - reads_[a].frames);
        }
        for (std::size_t k = 0; k < reads_.size(); ++k)
            frameZero_ = std::min(frameZero_, bound(k, secondsPerFrame_));
    }
    double timeOfFrame(double i) const
    {
        if (!perCycle_ || reads_.empty())
            return frameZero_ + i * secondsPerFrame_;
        const std::size_t k = cycleOf([&](const test::RecordedRead& r) { return firstOf(r) <= i; });
        return reads_[k].at + (i - firstOf(reads_[k])) / kRate;
    }
    double frameAt(double t) const
    {
        if (!perCycle_ || reads_.empty())
            return (t - frameZero_) / secondsPerFrame_;
        const std::size_t k = cycleOf([&](const test::RecordedRead& r) { return r.at <= t; });
        return firstOf(reads_[k]) + (t - reads_[k].at) * kRate;
    }
    double rate() const { return 1.0 / secondsPerFrame_; }

private:
    static double firstOf(const test::RecordedRead& r) { return static_cast<double>(r.frames - 1); }
    // The last read for which before(read) holds (the first when none does).
    template <typename Before>
    std::size_t cycleOf(Before&& before) const
    {
        std::size_t lo = 0, hi = reads_.size();
        while (hi - lo > 1) {
            const std::size_t mid = (lo + hi) / 2;
            (before(reads_[mid]) ? lo : hi) = mid;
        }
        return lo;
    }

    // The earliest time the last frame of read k can have been heard, with s seconds a frame.
    double bound(std::size_t k, double s) const
    {
        return reads_[k].at - static_cast<double>(reads_[k].frames - 1) * s;
    }

    const std::vector<test::RecordedRead>& reads_;
    bool perCycle_;
    double frameZero_ = 1e300;
    double secondsPerFrame_ = 1.0 / kRate;
};

// A copy of every block the stream renders, in order, into an array made
// before the start (the render thread or the device's callback appends).
class BlockTap : public RenderTap {
public:
    explicit BlockTap(std::size_t capacity) : samples_(new std::int16_t[capacity]), capacity_(capacity) {}
    void rendered(const std::int16_t* pcm, int n) override
    {
        std::size_t at = count_.load(std::memory_order_relaxed);
        const std::size_t take = std::min(static_cast<std::size_t>(n), capacity_ - at);
        std::memcpy(samples_.get() + at, pcm, take * sizeof(std::int16_t));
        count_.store(at + take, std::memory_order_release);
    }
    std::vector<std::int16_t> samples() const
    {
        return {samples_.get(), samples_.get() + count_.load(std::memory_order_acquire)};
    }

private:
    std::unique_ptr<std::int16_t[]> samples_;
    std::size_t capacity_;
    std::atomic<std::size_t> count_{0};
};

// The gaps in a recording: the places where what was heard stops being
// what the stream rendered. The recording is aligned on the rendered
// frames in blocks of 64; a loud block that is not heard where the last
// alignment puts it starts a gap, and the alignment is searched again
// from there (a dry server inserts silence, a late pass of the ring plays
// an older lap). Exact: 16-bit samples reach the recording unchanged.
struct GapCount {
    std::uint64_t gaps = 0;
    std::uint64_t blocksChecked = 0;
    std::uint64_t blocksLost = 0;  // loud blocks not heard where they belonged
    bool aligned = false;
};

GapCount countGaps(const std::vector<std::int16_t>& rendered, const std::vector<std::int16_t>& heard)
{
    constexpr std::size_t kBlock = 64;
    constexpr long kSearchBack = 4096;
    constexpr long kSearchAhead = 2 * 44100;
    GapCount c;
    const auto loud = [&rendered](std::size_t at) {
        for (std::size_t i = at; i < at + kBlock; ++i)
            if (std::abs(static_cast<int>(rendered[i])) > 300)
                return true;
        return false;
    };
    const auto matches = [&](std::size_t at, long offset) {
        const long h = static_cast<long>(at) + offset;
        if (h < 0 || static_cast<std::size_t>(h) + kBlock > heard.size())
            return false;
        for (std::size_t i = 0; i < kBlock; ++i)
            if (std::abs(static_cast<int>(rendered[at + i]) - heard[static_cast<std::size_t>(h) + i]) > 2)
                return false;
        return true;
    };
    const auto search = [&](std::size_t at, long from, long to) -> std::optional<long> {
        for (long offset = from; offset <= to; ++offset)
            if (matches(at, offset))
                return offset;
        return std::nullopt;
    };
    long offset = 0;
    bool inGap = false;
    for (std::size_t at = 0; at + kBlock <= rendered.size(); at += kBlock) {
        if (!loud(at))
            continue;
        if (!c.aligned) {
            // The first loud block: anywhere in the recording.
            if (const auto found = search(at, -static_cast<long>(at), static_cast<long>(heard.size()) - static_cast<long>(at))) {
                offset = *found;
                c.aligned = true;
            }
            continue;
        }
        ++c.blocksChecked;
        if (matches(at, offset)) {
            inGap = false;
            continue;
        }
        ++c.blocksLost;
        if (!inGap)
            ++c.gaps;
        inGap = true;
        const auto found = search(at, offset - kSearchBack, offset + kSearchAhead);
        if (c.gaps <= 10 && c.blocksLost <= 50)
            std::printf("gap: rendered frame %zu (%.3f s) %s\n", at, static_cast<double>(at) / kRate,
                        found ? ("heard again " + std::to_string(*found - offset) + " frames later").c_str()
                              : "not heard where expected");
        if (found) {
            offset = *found;
            inGap = false;
        }
    }
    return c;
}

struct Move {
    double at;       // steady clock, seconds
    bool measured;   // a move whose onset counts
};

struct Distribution {
    double median = 0, min = 0, max = 0, mean = 0, p90 = 0;
};

Distribution distributionOf(std::vector<double> v)
{
    Distribution d;
    if (v.empty())
        return d;
    std::sort(v.begin(), v.end());
    d.min = v.front();
    d.max = v.back();
    d.median = v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
    d.p90 = v[std::min(v.size() - 1, static_cast<std::size_t>(0.9 * static_cast<double>(v.size())))];
    double sum = 0;
    for (double x : v)
        sum += x;
    d.mean = sum / static_cast<double>(v.size());
    return d;
}

struct Options {
    bool plugin = false;
    LatencyMode latency = LatencyMode::Standard;
    int moves = 40;
    double soakSeconds = 0;
    std::string pluginPath = SORBILAN_PATH;
    // Other timings to try, over the mode's: lead and period in ms, the
    // sound card's suggested latency in ms and frames per callback, and
    // whether its callback thread asks for real time (-1: the mode's).
    int leadMs = -1;
    int periodMs = -1;
    double deviceMs = -1;
    long callbackFrames = -1;
    int realTimeCallback = -1;
};

// The mode's options with the ones given on the command line.
StreamOptions tried(StreamOptions o, const Options& given)
{
    if (given.leadMs >= 0)
        o.leadMs = given.leadMs;
    if (given.periodMs > 0)
        o.periodMs = given.periodMs;
    if (given.deviceMs >= 0)
        o.buffering.suggestedLatency = given.deviceMs / 1000.0;
    if (given.callbackFrames >= 0)
        o.buffering.framesPerCallback = static_cast<unsigned long>(given.callbackFrames);
    if (given.realTimeCallback >= 0)
        o.buffering.realTimeCallback = given.realTimeCallback != 0;
    return o;
}

struct Rig {
    InstrumentModel model;
    PlayEngine engine{model};
    // The vibrato's clock, moved on with the wall clock while the rig is
    // served.
    SteppedScheduler clock;
    Clock::time_point built = Clock::now();
    NoticeQueue owner;
    std::unique_ptr<SineSynth> synth;
    std::unique_ptr<PluginHost> host;
    SoundPath* path = nullptr;
    OutputStream* stream = nullptr;
};

// Waits, handing the notices back and running the vibrato's steps that
// fall due every millisecond.
void serveFor(Rig& rig, std::chrono::microseconds span)
{
    const auto end = Clock::now() + span;
    while (Clock::now() < end) {
        rig.owner.deliverTo(*rig.path);
        rig.clock.runUntil(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - rig.built).count());
        std::this_thread::sleep_for(1ms);
    }
}

void placeOnNote(Rig& rig, InstrumentSlot slot, int pitchIndex)
{
    rig.model.setPitchHand(slot, rig.model.handXForNote(slot, pitchIndex, 0.0), canvas::kNoteLineY);
    rig.engine.playUpdate(slot);
}

void intoBody(Rig& rig, InstrumentSlot slot)
{
    rig.model.setPitchHand(slot, canvas::kBodyCentreX, canvas::kBodyCentreY);
    rig.engine.playUpdate(slot);
}

bool buildRig(Rig& rig, const Options& o, int instruments)
{
    InstrumentModel& model = rig.model;
    model.setMinimumTimerPeriod(1);
    if (o.plugin) {
        rig.synth.reset();
        rig.host = std::make_unique<PluginHost>(&rig.owner);
        rig.host->setLatencyMode(o.latency);
        rig.host->stream().retime(tried(PluginHost::streamOptions(o.latency), o));
        for (int slot = 0; slot < instruments; ++slot) {
            model.createSlot(slot, kDefaultRange);
            if (!rig.host->loadPlugin(slot, o.pluginPath))
                return false;
            rig.host->resumePlugin(slot);
            rig.host->setProgram(slot, kCatProgram);
        }
        model.setOutputMode(OutputMode::CatVoice);
        rig.engine.setMidiOutput(rig.host.get());
        rig.path = rig.host.get();
        rig.stream = &rig.host->stream();
    } else {
        rig.synth = std::make_unique<SineSynth>(model, rig.clock, &rig.owner);
        rig.synth->setLatencyMode(o.latency);
        rig.synth->stream().retime(tried(SineSynth::streamOptions(o.latency), o));
        for (int slot = 0; slot < instruments; ++slot)
            rig.synth->addInstrument(kDefaultRange);
        model.setOutputMode(OutputMode::Sine);
        rig.path = rig.synth.get();
        rig.stream = &rig.synth->stream();
    }
    for (int slot = 0; slot < instruments; ++slot) {
        // A quarter of the volume each keeps four instruments under full scale.
        if (instruments > 1)
            model.setVolume(slot, 25.0);
        intoBody(rig, slot);
    }
    return true;
}

int measure(const Options& o, const char* sink)
{
    Rig rig;
    if (!buildRig(rig, o, 1))
        return 1;
    rig.model.setAutoVibrato(0, false);
    const StreamSettings& s = rig.stream->settings();
    std::printf("%s path, %s latency: lead %d ms, period %d ms, renderAhead %d frames, maxPass %d frames, "
                "sound card asked for %.1f ms in callbacks of %lu frames (0: defaults)\n",
                o.plugin ? "plug-in" : "sine", o.latency == LatencyMode::Low ? "low" : "standard", s.leadMs,
                s.periodMs, s.renderAhead, s.maxPass, rig.stream->buffering().suggestedLatency * 1000.0,
                rig.stream->buffering().framesPerCallback);

    test::MonitorRecorder recorder(2);
    if (!recorder.start(sink)) {
        std::fprintf(stderr, "the recording could not be started\n");
        return 1;
    }
    recorder.awaitFlowing(2000);
    rig.path->start();
    if (!rig.path->isRunning()) {
        std::fprintf(stderr, "the stream did not start\n");
        return 1;
    }
    std::printf("rendered %s, %d frames ahead\n", rig.stream->isPulled() ? "in the device's callback" : "by the render thread",
                rig.stream->renderAhead());
    serveFor(rig, 500ms);

    std::mt19937 random(20250613);
    const auto pause = [&random](int lo, int hi) {
        return std::chrono::microseconds(std::uniform_int_distribution<int>(lo * 1000, hi * 1000)(random));
    };
    std::vector<Move> moves;
    const auto out = [&](int pitchIndex, bool measured) {
        const double t = seconds(Clock::now());
        placeOnNote(rig, 0, pitchIndex);
        moves.push_back({t, measured});
    };
    int measured = 0;
    int group = 0;
    while (measured < o.moves) {
        if (o.plugin) {
            // A new note (not measured), then three steps of the volume
            // controller while it sounds (its loud part runs 0.1..1.7 s).
            out(group % 2 ? 86 : 88, false);
            serveFor(rig, 250ms);
            for (int k = 0; k < 3 && measured < o.moves; ++k) {
                intoBody(rig, 0);
                serveFor(rig, pause(100, 200));
                out(group % 2 ? 86 : 88, true);
                ++measured;
                serveFor(rig, pause(120, 180));
            }
            intoBody(rig, 0);
            serveFor(rig, 200ms);
        } else {
            intoBody(rig, 0);
            serveFor(rig, pause(150, 350));
            out(81, true);  // A5, 880 Hz
            ++measured;
            serveFor(rig, pause(150, 300));
        }
        ++group;
    }
    intoBody(rig, 0);
    serveFor(rig, 400ms);
    const std::uint64_t late = rig.stream->latePasses();
    const std::uint64_t lateFrames = rig.stream->lateFrames();
    const std::uint64_t underruns = rig.stream->deviceUnderruns();
    const std::vector<std::int16_t> heard = recorder.stop();
    rig.path->stop();
    rig.owner.deliverTo(*rig.path);
    rig.engine.setMidiOutput(nullptr);

    const HeardClock clock(recorder.reads(), test::isJackServer());
    std::printf("recorded %.2f s in %zu reads (the server's clock: %.2f frames a second of the steady clock); late "
                "passes %llu (%llu frames), device underruns %llu\n",
                static_cast<double>(heard.size()) / kRate, recorder.reads().size(), clock.rate(),
                static_cast<unsigned long long>(late), static_cast<unsigned long long>(lateFrames),
                static_cast<unsigned long long>(underruns));
    std::vector<double> delays;
    int missing = 0;
    int disturbed = 0;
    const auto loud = [&heard](long i) { return std::abs(static_cast<int>(heard[static_cast<std::size_t>(i)])) > kThreshold; };
    for (const Move& m : moves) {
        if (!m.measured)
            continue;
        // The move's frame as the recording's clock tells it: never later
        // than the true one, as the line lies under every read.
        const long at = std::lround(clock.frameAt(m.at));
        // The 20 ms before the move ought to be silent; sound there is an
        // older lap of the ring played by a pass that came too late.
        for (long j = std::max(0L, at - static_cast<long>(0.02 * kRate)); j < at; ++j) {
            if (loud(j)) {
                ++disturbed;
                break;
            }
        }
        long i = std::max(0L, at);
        const long end = std::min(static_cast<long>(heard.size()), at + static_cast<long>(0.4 * kRate));
        while (i < end && !loud(i))
            ++i;
        if (i >= end) {
            ++missing;
            continue;
        }
        const double delayMs = (clock.timeOfFrame(static_cast<double>(i)) - m.at) * 1000.0;
        delays.push_back(delayMs);
    }
    std::printf("delays (ms):");
    for (double d : delays)
        std::printf(" %.1f", d);
    std::printf("\n");
    const Distribution d = distributionOf(delays);
    std::printf("RESULT server=%s path=%s latency=%s moves=%zu missing=%d disturbed=%d median=%.1f min=%.1f max=%.1f mean=%.1f p90=%.1f "
                "ms late_passes=%llu underruns=%llu\n",
                test::soundServerName().c_str(), o.plugin ? "plugin" : "sine",
                o.latency == LatencyMode::Low ? "low" : "standard", delays.size(),
                missing, disturbed, d.median, d.min, d.max, d.mean, d.p90, static_cast<unsigned long long>(late),
                static_cast<unsigned long long>(underruns));
    return delays.empty() ? 1 : 0;
}

int soak(const Options& o, const char* sink)
{
    constexpr int kInstruments = 4;
    Rig rig;
    if (!buildRig(rig, o, kInstruments))
        return 1;
    // Every frame rendered, to be found again in the recording.
    BlockTap tap(static_cast<std::size_t>((o.soakSeconds + 30.0) * kRate));
    rig.stream->setRenderTap(&tap);
    test::MonitorRecorder recorder(50);
    if (!recorder.start(sink) || !recorder.awaitFlowing(5000)) {
        std::fprintf(stderr, "the recording could not be started\n");
        return 1;
    }
    rig.path->start();
    if (!rig.path->isRunning()) {
        std::fprintf(stderr, "the stream did not start\n");
        return 1;
    }
    // Counted from here: the opening of the device may count a few.
    serveFor(rig, 1s);
    const std::uint64_t underrunsAtStart = rig.stream->deviceUnderruns();
    const std::uint64_t passesAtStart = rig.stream->passCount();
    const auto begin = Clock::now();
    auto report = begin;
    std::mt19937 random(7);
    std::uniform_int_distribution<int> note(69, 93);
    std::uniform_int_distribution<int> chance(0, 99);
    std::uint64_t steps = 0;
    std::uint64_t underrunsSeen = underrunsAtStart;
    std::uint64_t underrunSpells = 0;
    std::uint64_t largestSpell = 0;
    const auto print = [&](const char* what) {
        const double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
        std::printf("%s %.0f s: passes %llu, late passes %llu (%llu frames), device underruns %llu (%llu times, "
                    "at most %llu at once), hand moves %llu\n",
                    what, elapsed, static_cast<unsigned long long>(rig.stream->passCount() - passesAtStart),
                    static_cast<unsigned long long>(rig.stream->latePasses()),
                    static_cast<unsigned long long>(rig.stream->lateFrames()),
                    static_cast<unsigned long long>(rig.stream->deviceUnderruns() - underrunsAtStart),
                    static_cast<unsigned long long>(underrunSpells), static_cast<unsigned long long>(largestSpell),
                    static_cast<unsigned long long>(steps));
        std::fflush(stdout);
    };
    while (Clock::now() - begin < std::chrono::duration<double>(o.soakSeconds)) {
        // As the mouse moves: every 5 ms one instrument's hand goes somewhere else.
        const auto slot = static_cast<InstrumentSlot>(steps % kInstruments);
        if (chance(random) < 10)
            intoBody(rig, slot);
        else
            placeOnNote(rig, slot, note(random));
        ++steps;
        serveFor(rig, 5ms);
        const std::uint64_t underruns = rig.stream->deviceUnderruns();
        if (underruns > underrunsSeen) {
            ++underrunSpells;
            largestSpell = std::max(largestSpell, underruns - underrunsSeen);
            underrunsSeen = underruns;
        }
        if (Clock::now() - report >= 10s) {
            report = Clock::now();
            print("soak");
        }
    }
    // The last frames rendered are heard a lead and a server's buffer later.
    for (int slot = 0; slot < kInstruments; ++slot)
        intoBody(rig, static_cast<InstrumentSlot>(slot));
    serveFor(rig, 500ms);
    print("SOAK-RESULT");
    const std::vector<std::int16_t> heard = recorder.stop();
    rig.path->stop();
    rig.owner.deliverTo(*rig.path);
    rig.stream->setRenderTap(nullptr);
    rig.engine.setMidiOutput(nullptr);
    const std::vector<std::int16_t> rendered = tap.samples();
    const GapCount gaps = countGaps(rendered, heard);
    std::printf("GAPS server=%s path=%s latency=%s seconds=%.0f recorded=%.1f s rendered=%.1f s aligned=%s "
                "gaps=%llu loud_blocks_checked=%llu lost=%llu\n",
                test::soundServerName().c_str(), o.plugin ? "plugin" : "sine",
                o.latency == LatencyMode::Low ? "low" : "standard", o.soakSeconds,
                static_cast<double>(heard.size()) / kRate, static_cast<double>(rendered.size()) / kRate,
                gaps.aligned ? "yes" : "NO", static_cast<unsigned long long>(gaps.gaps),
                static_cast<unsigned long long>(gaps.blocksChecked), static_cast<unsigned long long>(gaps.blocksLost));
    return gaps.aligned ? 0 : 1;
}

}  // namespace
}  // namespace tavimbo

int main(int argc, char** argv)
{
    using namespace tavimbo;
    Options o;
    std::string server;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--path")
            o.plugin = next() == "plugin";
        else if (a == "--latency")
            o.latency = next() == "low" ? LatencyMode::Low : LatencyMode::Standard;
        else if (a == "--moves")
            o.moves = std::atoi(next().c_str());
        else if (a == "--soak")
            o.soakSeconds = std::atof(next().c_str());
        else if (a == "--plugin")
            o.pluginPath = next();
        else if (a == "--lead")
            o.leadMs = std::atoi(next().c_str());
        else if (a == "--period")
            o.periodMs = std::atoi(next().c_str());
        else if (a == "--device-ms")
            o.deviceMs = std::atof(next().c_str());
        else if (a == "--callback-frames")
            o.callbackFrames = std::atol(next().c_str());
        else if (a == "--rt-callback")
            o.realTimeCallback = std::atoi(next().c_str());
        else if (a == "--server")
            server = next();
        else {
            std::fprintf(stderr, "unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    // --server: run again under the script that starts that server.
    if (!server.empty() && (!test::soundServerSink() || test::soundServerName() != server)) {
        const std::string script = std::string(TAVIMBO_SCRIPTS) +
                                   (server == "pulse"   ? "/with-pulse"
                                    : server == "jack" ? "/with-jack"
                                                       : "/with-pipewire");
        std::vector<std::string> args{script};
        if (server == "pipewire-jack")
            args.emplace_back("--jack");
        else if (server != "pulse" && server != "jack" && server != "pipewire") {
            std::fprintf(stderr, "--server takes pulse, pipewire, pipewire-jack or jack\n");
            return 2;
        }
        args.emplace_back("/proc/self/exe");
        for (int i = 1; i < argc; ++i)
            args.emplace_back(argv[i]);
        std::vector<char*> argvOut;
        for (std::string& a : args)
            argvOut.push_back(a.data());
        argvOut.push_back(nullptr);
        // The script runs this program by the path it had.
        char self[4096];
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n > 0) {
            self[n] = 0;
            args[server == "pipewire-jack" ? 2 : 1] = self;
            argvOut[server == "pipewire-jack" ? 2 : 1] = args[server == "pipewire-jack" ? 2 : 1].data();
        }
        execv(script.c_str(), argvOut.data());
        std::fprintf(stderr, "%s could not be run\n", script.c_str());
        return 1;
    }
    const char* sink = test::soundServerSink();
    if (!sink) {
        std::fprintf(stderr, "run with --server, or through scripts/with-pulse (with-pipewire, with-jack)\n");
        return 77;
    }
    std::printf("server: %s\n", test::soundServerName().c_str());
    test::MessageRecorder messages;
    const int rc = o.soakSeconds > 0 ? soak(o, sink) : measure(o, sink);
    for (const std::string& t : messages.texts())
        std::printf("message: %s\n", t.c_str());
    return rc;
}
