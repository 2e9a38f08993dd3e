// Sings into the microphone of a private sound server for the precise
// tracker: a vowel made like a sung one (its second harmonic 6 dB above
// the fundamental) is played into the null sink, whose monitor is the
// default input; the tracker listens through PortAudio, and each report
// places the pitch hand as the instrument window does. scripts/with-pulse
// runs this program and names the sink in TAVIMBO_TEST_SINK.
//
// The time a note takes is counted from the moment its first sample reached
// this process (the arrival of the block that holds it, less the samples
// after it in that block) to the moment the hand sits on the note: the
// block's wait, the notices, the window, the median and the report. What
// the sound server holds back before it hands the samples on is not seen.

#include "audio/PreciseVoiceTracker.h"
#include "model/InstrumentModel.h"
#include "model/PitchTable.h"
#include "model/PlayEngine.h"
#include "AudioTestSupport.h"
#include "RealSoundRun.h"
#include "RecordingPrompts.h"
#include "SoundServer.h"
#include "VoiceMaterial.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavimbo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr double kRate = 44100.0;

void writeWave(const std::string& path, const std::vector<std::int16_t>& samples)
{
    const auto bytes = static_cast<std::uint32_t>(2 * samples.size());
    std::ofstream out(path, std::ios::binary);
    const auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(44100);
    u32(88200);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(bytes);
    out.write(reinterpret_cast<const char*>(samples.data()), bytes);
}

struct Attempt {
    std::string failure;          // empty when the sound was heard
    double onsetMs = -1.0;        // silence to note 57
    double changeMs = -1.0;       // note 57 to note 64
    double afterSilenceMs = -1.0; // the last note to the hand at rest
    std::uint64_t overflows = 0;  // the input's, as the sound card reported them
    double longestPollGapMs = 0.0;
};

// One play of the vowels into the sink, listened to from the start.
Attempt listenOnce(const std::string& sink, const std::string& file, std::size_t firstLength)
{
    Attempt result;
    test::MessageRecorder messages;
    test::NoticeLog owner;
    InstrumentModel model;
    PlayEngine engine(model);
    model.resetHands(0, true);

    std::mutex lock;
    struct Report {
        double note, level;
    };
    std::vector<Report> pending;
    PreciseVoiceTracker tracker(&owner, [&](double note, double level) {
        std::lock_guard<std::mutex> guard(lock);
        pending.push_back({note, level});
    });
    tracker.start();
    if (!tracker.isRunning()) {
        result.failure = "the tracker did not start: " + (messages.texts().empty() ? "" : messages.texts().front());
        return result;
    }

    // Samples as they came, with the arrival of the block each ends.
    std::vector<std::int16_t> heard;
    std::vector<std::pair<std::size_t, Clock::time_point>> arrivals;
    // When the hand first sat on each note, and when it came to rest.
    Clock::time_point on57{}, on64{}, rest{};
    bool sounded = false;
    auto lastPoll = Clock::now();
    const auto listen = [&](std::chrono::milliseconds span) {
        const auto until = Clock::now() + span;
        while (Clock::now() < until) {
            const auto now = Clock::now();
            result.longestPollGapMs =
                std::max(result.longestPollGapMs, std::chrono::duration<double, std::milli>(now - lastPoll).count());
            lastPoll = now;
            for (WaveHeader* h : owner.take()) {
                if (tracker.device().pool().owns(h) && h->isDone()) {
                    const auto* s = reinterpret_cast<const std::int16_t*>(h->data);
                    heard.insert(heard.end(), s, s + h->bytesRecorded / 2);
                    arrivals.emplace_back(heard.size(), Clock::now());
                }
                tracker.onBufferFull(h);
            }
            std::vector<Report> reports;
            {
                std::lock_guard<std::mutex> guard(lock);
                reports.swap(pending);
            }
            for (const Report& r : reports) {
                const VoiceReport v = voiceReportFor(r.note, r.level);
                engine.voiceReport(0, v.pitchIndex, v.cents);
                // The note the hand is nearest, in the pitch table's
                // numbers, against the index the report gives a sung note.
                const int index = nearest(model.frequency(0)).index;
                const auto t = Clock::now();
                if (v.pitchIndex >= 0)
                    sounded = true;
                if (index == voiceReportFor(57.0, 0.0).pitchIndex && on57 == Clock::time_point{})
                    on57 = t;
                if (index == voiceReportFor(64.0, 0.0).pitchIndex && on64 == Clock::time_point{})
                    on64 = t;
                if (v.pitchIndex < 0 && sounded && on64 != Clock::time_point{} && rest == Clock::time_point{})
                    rest = t;
            }
            std::this_thread::sleep_for(1ms);
        }
    };
    listen(300ms);
    const pid_t player = test::spawnProgram({"paplay", "--device=" + sink, file});
    if (player == 0) {
        result.failure = "paplay could not start (pulseaudio-utils)";
        return result;
    }
    while (waitpid(player, nullptr, WNOHANG) == 0)
        listen(20ms);
    listen(500ms);
    result.overflows = tracker.device().soundCardUnderruns();
    tracker.stop();
    if (!messages.texts().empty())
        result.failure = "a message: " + messages.texts().front();

    // Where each sound began in what was heard: the first sample of the
    // vowel, then firstLength samples on; the end, the last loud sample.
    std::size_t onset = heard.size(), end = 0;
    for (std::size_t i = 0; i < heard.size(); ++i)
        if (std::abs(heard[i]) > 300) {
            onset = std::min(onset, i);
            end = i;
        }
    if (onset == heard.size()) {
        result.failure = "nothing was heard";
        return result;
    }
    const auto timeOf = [&](std::size_t sample) {
        for (const auto& [upTo, at] : arrivals)
            if (sample < upTo)
                return at - std::chrono::duration_cast<Clock::duration>(
                                std::chrono::duration<double>(static_cast<double>(upTo - sample) / kRate));
        return Clock::time_point{};
    };
    const auto msBetween = [](Clock::time_point from, Clock::time_point to) {
        return to == Clock::time_point{} ? -1.0 : std::chrono::duration<double, std::milli>(to - from).count();
    };
    result.onsetMs = msBetween(timeOf(onset), on57);
    result.changeMs = msBetween(timeOf(onset + firstLength), on64);
    result.afterSilenceMs = msBetween(timeOf(end), rest);
    return result;
}

TEST(PreciseVoiceRealSound, ASungVowelMovesTheHandToItsNoteWithin100Ms)
{
    const char* sink = std::getenv("TAVIMBO_TEST_SINK");
    if (!sink)
        GTEST_SKIP() << "run through scripts/with-pulse, which starts the sound server";
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("tavimbo-precise-voice-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::string file = (folder / "vowels.wav").string();
    // Silence, then "o" at 220 Hz (note 57) with its first formant on its
    // second harmonic, then "a" at E4 (note 64) straight after, then silence.
    const test::VoiceClip first = test::sungVowel("o", 220.0, 0.8, 0.3, 20.0, 5.5, 440.0, 0.6);
    const test::VoiceClip second = test::sungVowel("a", 329.63, 0.8, 0.3, 20.0);
    std::vector<std::int16_t> samples = first.samples;
    samples.insert(samples.end(), second.samples.begin(), second.samples.end());
    samples.resize(samples.size() + static_cast<std::size_t>(0.6 * kRate), 0);
    writeWave(file, samples);
    const std::size_t firstLength = first.samples.size() - static_cast<std::size_t>(0.6 * kRate);

    Attempt a;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt == 1) {
            std::printf("once more, after a wait for a quiet machine\n");
            test::waitForQuietMachine();
        }
        a = listenOnce(sink, file, firstLength);
        std::printf("onset %.1f ms, change %.1f ms, rest %.1f ms after the end; %llu input overflows, "
                    "the longest wait between two polls %.1f ms%s%s\n",
                    a.onsetMs, a.changeMs, a.afterSilenceMs, static_cast<unsigned long long>(a.overflows),
                    a.longestPollGapMs, a.failure.empty() ? "" : "; ", a.failure.c_str());
        const bool within = a.failure.empty() && a.onsetMs >= 0.0 && a.onsetMs <= 100.0 && a.changeMs >= 0.0 &&
                            a.changeMs <= 100.0 && a.afterSilenceMs >= 0.0;
        if (within)
            break;
    }
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(a.failure.empty()) << a.failure;
    EXPECT_GE(a.onsetMs, 0.0) << "the hand never reached note 57";
    EXPECT_LE(a.onsetMs, 100.0);
    EXPECT_GE(a.changeMs, 0.0) << "the hand never reached note 64";
    EXPECT_LE(a.changeMs, 100.0);
    EXPECT_GE(a.afterSilenceMs, 0.0) << "the hand did not come to rest after the vowels";
    RecordProperty("onset_ms", std::to_string(a.onsetMs));
    RecordProperty("change_ms", std::to_string(a.changeMs));
}

}  // namespace
}  // namespace tavimbo
