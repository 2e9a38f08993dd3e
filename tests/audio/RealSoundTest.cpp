// Plays one voice of the synthesizer through the sound card and records it
// back from the sound server. scripts/with-pulse runs this program against
// a private server whose null sink it names in TAVIMBO_TEST_SINK.

#include "audio/SineSynth.h"
#include "model/SteppedScheduler.h"
#include "model/InstrumentModel.h"
#include "AudioTestSupport.h"
#include "Fundamental.h"
#include "RealSoundRun.h"
#include "RecordingPrompts.h"
#include "SoundServer.h"

#include <gtest/gtest.h>


#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavimbo {
namespace {

using namespace std::chrono_literals;

constexpr double kRate = 44100.0;

// The owner window of this test: notices wait in the log until the main
// thread hands them to the synthesizer, as the program's event loop does.
std::size_t deliverNotices(test::NoticeLog& owner, SineSynth& synth)
{
    const std::vector<WaveHeader*> ready = owner.take();
    for (WaveHeader* h : ready)
        synth.onBufferDone(h);
    return ready.size();
}

void heardWithoutGaps(const char* sink, LatencyMode mode, test::Hiccups& hiccups);

// In both modes: the standard one's render thread, and the low one's
// rendering in the device's callback.
class RealSound : public ::testing::TestWithParam<LatencyMode> {};

TEST_P(RealSound, ASineVoiceIsHeardAtItsFrequencyAndLevelWithoutGaps)
{
    const char* sink = test::soundServerSink();
    if (!sink)
        GTEST_SKIP() << "run through scripts/with-pulse (or with-pipewire, with-jack), which starts the sound server";
    test::runRealSoundAttempts([&](test::Hiccups& hiccups) { heardWithoutGaps(sink, GetParam(), hiccups); });
}

INSTANTIATE_TEST_SUITE_P(Modes, RealSound, ::testing::Values(LatencyMode::Standard, LatencyMode::Low),
                         [](const auto& info) { return info.param == LatencyMode::Low ? "Low" : "Standard"; });

void heardWithoutGaps(const char* sink, LatencyMode mode, test::Hiccups& hiccups)
{
    test::MessageRecorder messages;
    InstrumentModel model;
    SteppedScheduler clock;  // the vibrato's: it never moves, and the vibrato is off
    test::NoticeLog owner;
    std::size_t delivered = 0;
    SineSynth synth(model, clock, &owner);
    synth.setLatencyMode(mode);
    synth.addInstrument(133);
    model.setAutoVibrato(0, false);
    model.applyDistance(0, 100.0);
    synth.setVoiceAmplitude(0, 1.0);  // sounding, as a hand out of the body makes it
    const double expected = model.frequency(0);
    ASSERT_DOUBLE_EQ(synth.voice(0)->frequency(), expected);

    // The recording runs from before the start until the synthesizer has
    // played for 2.8 s, so the tone's onset, the fade-in and the end of the
    // first lap of the ring (1.486 s, where every buffer must have been
    // queued again) all fall inside it, however long the start took.
    test::MonitorRecorder recorder;
    ASSERT_TRUE(recorder.start(sink) && recorder.awaitFlowing(5000)) << "parec did not record (pulseaudio-utils)";
    const test::ServerLog log;
    const std::uint64_t mark = log.mark();
    synth.start();
    const bool started = synth.isRunning();
    const bool pulled = synth.stream().isPulled();
    const std::size_t wanted = recorder.frames() + static_cast<std::size_t>(2.8 * kRate);
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (started && recorder.frames() < wanted && std::chrono::steady_clock::now() < end) {
        delivered += deliverNotices(owner, synth);
        std::this_thread::sleep_for(5ms);
    }
    const std::vector<std::int16_t> recording = recorder.stop();
    hiccups.addStream(synth.stream());
    hiccups.serverUnderruns += log.underrunsSince(mark);
    synth.stop();
    delivered += deliverNotices(owner, synth);
    ASSERT_TRUE(started) << (messages.texts().empty() ? "" : messages.texts().front());
    EXPECT_EQ(pulled, mode == LatencyMode::Low) << "the low mode renders in the sound card's callback";

    EXPECT_TRUE(messages.texts().empty()) << messages.texts().front();
    ASSERT_GE(recording.size(), wanted) << "parec gave too little";
    if (mode == LatencyMode::Standard)
        EXPECT_GE(delivered, 4u) << "every buffer came back at least once";

    // From the first 10 ms at full level (the fade-in is over) to the end.
    const std::size_t window = 441;
    const auto windowPeak = [&recording, window](std::size_t from) {
        int peak = 0;
        for (std::size_t i = from; i < from + window; ++i)
            peak = std::max(peak, std::abs(static_cast<int>(recording[i])));
        return peak;
    };
    std::size_t onset = 0;
    while (onset + window <= recording.size() && windowPeak(onset) < 16383 * 95 / 100)
        onset += window;
    ASSERT_GE(recording.size(), onset + 44100) << "less than one second of full tone was heard";
    const std::vector<std::int16_t> tone(recording.begin() + static_cast<std::ptrdiff_t>(onset), recording.end());

    // The frequency is the median of its 200 ms windows': a hold-up of the
    // sound server that drops or repeats a few milliseconds, or a pass our
    // render thread had to cut short, bends the count of one window only.
    std::vector<double> windowFrequencies;
    for (std::size_t at = 0; at + 8820 <= tone.size(); at += 8820)
        windowFrequencies.push_back(test::crossingFrequency(tone, at, at + 8820));
    ASSERT_GE(windowFrequencies.size(), 5u);
    std::sort(windowFrequencies.begin(), windowFrequencies.end());
    const double measured = windowFrequencies[windowFrequencies.size() / 2];
    const double errorPercent = 100.0 * (measured - expected) / expected;
    int peak = 0;
    for (std::int16_t s : tone)
        peak = std::max(peak, std::abs(static_cast<int>(s)));
    // A gap in the stream shows as a quiet 10 ms window.
    int quietest = 32767;
    for (std::size_t w = onset; w + window <= recording.size(); w += window)
        quietest = std::min(quietest, windowPeak(w));
    std::printf("onset after %.3f s; over %.3f s: %.4f Hz for %.4f Hz (error %+.5f %%; the windows %.4f..%.4f Hz, "
                "the whole span %.4f Hz), peak %d, quietest 10 ms window %d\n",
                static_cast<double>(onset) / kRate, static_cast<double>(tone.size()) / kRate, measured, expected,
                errorPercent, windowFrequencies.front(), windowFrequencies.back(),
                test::crossingFrequency(tone, 0, tone.size()), peak, quietest);
    ::testing::Test::RecordProperty("measured_hz", std::to_string(measured));
    ::testing::Test::RecordProperty("peak", peak);

    EXPECT_LT(std::abs(errorPercent), 0.5);
    EXPECT_NEAR(peak, 16383, 200);
    EXPECT_GT(quietest, 16383 * 9 / 10) << "a gap or a dip in the stream";
}

}  // namespace
}  // namespace tavimbo
