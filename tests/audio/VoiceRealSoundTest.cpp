// Sings into the microphone of a private sound server: a harmonic tone made
// with sox is played into the null sink, whose monitor is the default input,
// and the pitch tracker listens through PortAudio. scripts/with-pulse runs
// this program and names the sink in TAVIMBO_TEST_SINK.

#include "audio/PitchTracker.h"
#include "AudioTestSupport.h"
#include "RecordingPrompts.h"
#include "SoundServer.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavimbo {
namespace {

using namespace std::chrono_literals;

// One report of the tracker, stamped on the same clock as toneFrom and toneTo so that it can be
// sorted into tone or silence.
struct Heard {
    double seconds;  // since the tracker started
    double note;
    double level;
};

TEST(VoiceRealSound, AHarmonicToneAt220HzIsHeardAsNote57AndSilenceAsNoPitch)
{
    // A null sink means that the program was started without the sound server script, so the test
    // is skipped rather than failed.
    const char* sink = test::soundServerSink();
    if (!sink)
        GTEST_SKIP() << "run through scripts/with-pulse (or with-pipewire, with-jack), which starts the sound server";
    // The process id in the name keeps two runs at the same time out of each other's folder.
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("tavimbo-voice-" +
                                                                                   std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::string tone = (folder / "tone.wav").string();
    // 220 Hz (note 57) with its second and third harmonics, as a hummed voice.
    ASSERT_TRUE(test::runProgram({"sox", "-c", "3", "-r", "44100", "-n", "-b", "16", tone, "synth", "2.5", "sine", "220", "sine",
                     "440", "sine", "660", "remix", "1v0.4,2v0.25,3v0.15"}))
        << "sox could not make the tone";

    test::MessageRecorder messages;
    test::NoticeLog owner;
    // Guards heard, which the tracker's callback fills and the test reads at the end.
    std::mutex lock;
    std::vector<Heard> heard;
    // Taken before the tracker exists, so that no report can carry a negative time.
    const auto begin = std::chrono::steady_clock::now();
    PitchTracker tracker(&owner, [&](double note, double level) {
        const std::chrono::duration<double> t = std::chrono::steady_clock::now() - begin;
        std::lock_guard<std::mutex> guard(lock);
        heard.push_back({t.count(), note, level});
    });
    tracker.start();
    ASSERT_TRUE(tracker.isRunning()) << (messages.texts().empty() ? "" : messages.texts().front());

    // Stands in for the owner's message loop: for the given span it takes the buffers announced to
    // owner and passes them to the tracker. Sleeping without it would leave full buffers
    // unanswered, which is why both players below are waited for in steps of listen(20ms).
    const auto listen = [&](std::chrono::milliseconds span) {
        const auto until = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < until) {
            for (WaveHeader* h : owner.take())
                tracker.onBufferFull(h);
            std::this_thread::sleep_for(5ms);
        }
    };
    listen(300ms);
    const double toneFrom = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    if (test::isJackServer()) {
        // The same tone, into the tracker's input port.
        std::vector<float> samples(static_cast<std::size_t>(2.5 * 44100));
        // The weights add up to 0.4 + 0.25 + 0.15 = 0.8, so the sum stays within full scale.
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const double t = static_cast<double>(i) / 44100.0;
            samples[i] = static_cast<float>(0.4 * std::sin(2 * M_PI * 220 * t) + 0.25 * std::sin(2 * M_PI * 440 * t) +
                                            0.15 * std::sin(2 * M_PI * 660 * t));
        }
        test::JackPlayer player;
        ASSERT_TRUE(player.start(std::move(samples))) << "no JACK client could be opened";
        while (player.isPlaying())
            listen(20ms);
    } else {
        const pid_t player = test::spawnProgram({"paplay", "--device=" + std::string(sink), tone});
        ASSERT_NE(player, 0) << "paplay could not start (pulseaudio-utils)";
        // With WNOHANG, waitpid gives 0 while paplay still runs. Any other result ends the loop,
        // and the call that sees the exit also reaps the child.
        while (waitpid(player, nullptr, WNOHANG) == 0)
            listen(20ms);
    }
    const double toneTo = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    // Silence counts from 1.0 s after the tone, so these 2 s leave about 1 s, or between two and
    // three frames, for the check of at least two.
    listen(2000ms);
    tracker.stop();
    std::filesystem::remove_all(folder);
    EXPECT_TRUE(messages.texts().empty()) << messages.texts().front();

    // A frame is 371.5 ms; skip the frames that straddle the tone's ends.
    std::vector<Heard> during;
    std::vector<Heard> after;
    {
        std::lock_guard<std::mutex> guard(lock);
        for (const Heard& h : heard) {
            std::printf("%.3f s: note %.3f, level %.1f dB\n", h.seconds, h.note, h.level);
            // For a tone of 2.5 s the window is 2.5 - 0.8 - 0.2 = 1.5 s long, about four frames of
            // 371.5 ms, of which three are demanded below.
            if (h.seconds > toneFrom + 0.8 && h.seconds < toneTo - 0.2)
                during.push_back(h);
            else if (h.seconds > toneTo + 1.0)
                after.push_back(h);
        }
    }
    // The size is asserted first because the loop over an empty list would pass without checking
    // anything.
    ASSERT_GE(during.size(), 3u) << "the tracker heard too little of the tone";
    for (const Heard& h : during) {
        EXPECT_NEAR(h.note, 57.0, 0.3) << "at " << h.seconds << " s";
        EXPECT_GT(h.level, -50.0) << "at " << h.seconds << " s";
    }
    ASSERT_GE(after.size(), 2u);
    // Either sign is enough for silence: no note, or a level at or below the -50 dB that the tone
    // had to exceed.
    for (const Heard& h : after)
        EXPECT_TRUE(h.note <= 0.0 || h.level <= -50.0) << "a pitch in silence at " << h.seconds << " s";
    RecordProperty("frames_during_tone", static_cast<int>(during.size()));
}

}  // namespace
}  // namespace tavimbo
