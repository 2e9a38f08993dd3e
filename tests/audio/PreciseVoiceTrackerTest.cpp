#include "audio/AudioMemory.h"
#include "audio/HopMedian.h"
#include "audio/PreciseVoiceTracker.h"
#include "audio/VirtualWaveOutBackend.h"
#include "audio/YinPitchEstimator.h"
#include "AudioTestSupport.h"
#include "CaseName.h"
#include "RecordingPrompts.h"
#include "VoiceMaterial.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <numbers>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace tavimbo {
namespace {

using Samples = std::vector<std::int16_t>;
constexpr int kWindow = YinPitchEstimator::kWindow;
constexpr int kHop = PreciseVoiceTracker::kHopSamples;
constexpr double kRate = 44100.0;

double noteOf(double hz)
{
    return 69.0 + 12.0 * std::log2(hz / 440.0);
}

// harmonics[h] * sin(2 pi (h+1) hz t) at peak amplitude (+-1), 16 bits.
Samples tone(double hz, const std::vector<double>& harmonics, double amplitude, int count = kWindow)
{
    std::vector<double> v(static_cast<std::size_t>(count), 0.0);
    double peak = 0.0;
    for (int t = 0; t < count; ++t) {
        for (std::size_t h = 0; h < harmonics.size(); ++h)
            v[static_cast<std::size_t>(t)] +=
                harmonics[h] * std::sin(2.0 * std::numbers::pi * static_cast<double>(h + 1) * hz * t / kRate);
        peak = std::max(peak, std::abs(v[static_cast<std::size_t>(t)]));
    }
    Samples out(static_cast<std::size_t>(count));
    for (std::size_t t = 0; t < out.size(); ++t)
        out[t] = static_cast<std::int16_t>(std::lround(v[t] / peak * amplitude * 32767.0));
    return out;
}

// --- The median of three hops ----------------------------------------------

struct MedianCase {
    std::string name;
    std::vector<double> hops;     // notes heard, -1 for unvoiced
    std::vector<double> reports;  // what each hop reports
};

void PrintTo(const MedianCase& c, std::ostream* os)
{
    *os << c.name;
}

class HopMedianTest : public ::testing::TestWithParam<MedianCase> {};

TEST_P(HopMedianTest, ReportsTheMiddleOfThreeAndNothingWithoutTwoVoiced)
{
    const MedianCase& c = GetParam();
    HopMedian median;
    ASSERT_EQ(c.hops.size(), c.reports.size());
    for (std::size_t i = 0; i < c.hops.size(); ++i)
        EXPECT_EQ(median.push(c.hops[i]), c.reports[i]) << "hop " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Hops, HopMedianTest,
    ::testing::Values(
        // An onset is reported from its second voiced hop, a release ends
        // after its second unvoiced one.
        MedianCase{"OnsetAndRelease", {-1, 57, 57.1, 57.2, -1, -1, -1}, {-1, -1, 57.1, 57.1, 57.1, -1, -1}},
        MedianCase{"OneOctaveJumpIsIgnored", {57, 57, 69, 57, 57}, {-1, 57, 57, 57, 57}},
        MedianCase{"OneVoicedHopInBreathIsIgnored", {-1, -1, 62, -1, -1}, {-1, -1, -1, -1, -1}},
        MedianCase{"ANewNoteAfterTwoHops", {57, 57, 57, 64, 64, 64}, {-1, 57, 57, 57, 64, 64}},
        // Two voiced hops around a gap: the one nearer the note before.
        MedianCase{"GapKeepsTheNoteNearerTheLast", {57, 57, 57, -1, 69, -1}, {-1, 57, 57, 57, 57, -1}},
        // A note of 0 or below counts as unvoiced.
        MedianCase{"ZeroIsUnvoiced", {0, 50, -3, 50}, {-1, -1, -1, 50}}),
    test::CaseName());

TEST(HopMedianTest, ResetMakesTheNextHopsAnOnset)
{
    HopMedian median;
    median.push(57);
    median.push(57);
    EXPECT_EQ(median.push(57), 57);
    median.reset();
    EXPECT_EQ(median.push(60), -1);
    EXPECT_EQ(median.push(60), 60);
}

// --- The estimator on known signals -----------------------------------------

class YinSineTest : public ::testing::TestWithParam<double> {};

TEST_P(YinSineTest, ASineAndAVoiceAcrossTheRangeReadWithinTwoCents)
{
    const double hz = GetParam();
    YinPitchEstimator yin;
    ASSERT_TRUE(yin.isUsable());
    for (const std::vector<double>& harmonics :
         {std::vector<double>{1.0}, std::vector<double>{1.0, 0.5, 1.0 / 3.0, 0.25}}) {
        const YinReading r = yin.estimate(tone(hz, harmonics, 0.5).data());
        ASSERT_TRUE(r.isVoiced()) << harmonics.size() << " harmonics, aperiodicity " << r.aperiodicity;
        EXPECT_NEAR(test::centsBetween(hz, r.hz), 0.0, 2.0) << harmonics.size() << " harmonics";
        EXPECT_NEAR(r.note, noteOf(r.hz), 1e-12);
        EXPECT_LT(r.aperiodicity, 0.02);
    }
}

INSTANTIATE_TEST_SUITE_P(Hz, YinSineTest, ::testing::Values(60.0, 65.4, 82.4, 110.0, 220.0, 440.0, 783.99, 1046.5, 1568.0, 1600.0),
                         [](const ::testing::TestParamInfo<double>& p) {
                             return std::to_string(static_cast<int>(std::lround(p.param * 10.0))) + "dHz";
                         });

TEST(YinTest, TheLevelIsThePeakOfASineInDecibels)
{
    YinPitchEstimator yin;
    // Within the 0.1 dB that 20.4 periods in a window leave.
    EXPECT_NEAR(yin.estimate(tone(440.0, {1.0}, 0.5).data()).level, 20.0 * std::log10(0.5), 0.1);
    EXPECT_NEAR(yin.estimate(tone(440.0, {1.0}, 0.01).data()).level, -40.0, 0.1);
}

TEST(YinTest, SilenceDcNoiseAndToneOutsideTheRangeHaveNoPitch)
{
    YinPitchEstimator yin;
    const Samples silence(kWindow, 0);
    const YinReading quiet = yin.estimate(silence.data());
    EXPECT_FALSE(quiet.isVoiced());
    EXPECT_EQ(quiet.note, -1.0);
    EXPECT_EQ(quiet.level, -std::numeric_limits<double>::infinity());

    EXPECT_FALSE(yin.estimate(Samples(kWindow, 9000).data()).isVoiced());
    std::mt19937 random(7);
    std::normal_distribution<double> gauss(0.0, 3000.0);
    Samples noise(kWindow);
    for (std::int16_t& s : noise)
        s = static_cast<std::int16_t>(std::lround(gauss(random)));
    const YinReading hiss = yin.estimate(noise.data());
    EXPECT_FALSE(hiss.isVoiced());
    EXPECT_GT(hiss.aperiodicity, 0.5);
    // Above 1600 Hz: no note, rather than the octave below.
    for (double hz : {1800.0, 2500.0})
        EXPECT_FALSE(yin.estimate(tone(hz, {1.0}, 0.5).data()).isVoiced()) << hz;
}

TEST(YinTest, AStrongSecondHarmonicReadsTheFundamentalAndAnOctaveHigherNoteItsOwn)
{
    YinPitchEstimator yin;
    // The second harmonic 6, 12, 18 and 24 dB above the first.
    for (double k : {2.0, 4.0, 8.0, 16.0}) {
        const YinReading r = yin.estimate(tone(220.0, {1.0, k, 0.3}, 0.5).data());
        ASSERT_TRUE(r.isVoiced()) << k;
        EXPECT_NEAR(test::centsBetween(220.0, r.hz), 0.0, 2.0) << k;
    }
    const YinReading high = yin.estimate(tone(440.0, {1.0, 0.5, 0.3}, 0.5).data());
    EXPECT_NEAR(test::centsBetween(440.0, high.hz), 0.0, 2.0);
}

// The difference the transform gives against the sum written out, lag by
// lag, on random windows: noise, tones in noise, near-silence and full scale.
TEST(YinTest, TheTransformedDifferenceIsTheDirectSum)
{
    constexpr int kLags = YinPitchEstimator::kLongestLag + 2;
    constexpr int kHead = YinPitchEstimator::kIntegration;
    std::mt19937 random(2024);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    YinPitchEstimator yin;
    for (int trial = 0; trial < 40; ++trial) {
        const double hz = 60.0 * std::pow(1600.0 / 60.0, unit(random));
        const double amplitude = std::pow(10.0, -4.0 * unit(random));
        const double noise = trial % 4 == 0 ? 1.0 : 0.1 * unit(random);
        Samples window = tone(hz, {1.0, unit(random), unit(random)}, amplitude);
        std::normal_distribution<double> gauss(0.0, noise * amplitude * 32767.0);
        for (std::int16_t& v : window)
            v = static_cast<std::int16_t>(std::clamp(std::lround(v + gauss(random)), -32768L, 32767L));
        yin.estimate(window.data());
        // Newest first, as the estimator reads the window.
        std::vector<double> x(kWindow);
        for (int j = 0; j < kWindow; ++j)
            x[static_cast<std::size_t>(j)] = window[static_cast<std::size_t>(kWindow - 1 - j)] / 32768.0;
        double running = 0.0;
        for (int lag = 1; lag < kLags; ++lag) {
            double d = 0.0;
            for (int j = 0; j < kHead; ++j) {
                const double e = x[static_cast<std::size_t>(j)] - x[static_cast<std::size_t>(j + lag)];
                d += e * e;
            }
            running += d;
            const double want = running > 0.0 ? d * lag / running : 1.0;
            ASSERT_NEAR(yin.normalisedDifference()[lag], want, 1e-9)
                << "trial " << trial << ", lag " << lag << ", " << hz << " Hz";
        }
    }
}

TEST(YinTest, AMissingArraySaysSoAndHearsNothing)
{
    // The transform's two tables, then the estimator's one block.
    for (int failing = 0; failing < 3; ++failing) {
        test::MessageRecorder messages;
        failAudioAllocations(failing);
        YinPitchEstimator yin;
        failAudioAllocations(0, 0);
        EXPECT_FALSE(yin.isUsable()) << failing;
        EXPECT_EQ(messages.texts(), std::vector<std::string>{"メモリが足りません。"}) << failing;
        EXPECT_FALSE(yin.estimate(tone(220.0, {1.0}, 0.5).data()).isVoiced());
        EXPECT_EQ(yin.normalisedDifference(), nullptr);
    }
}

// A voice roughened by noise to an aperiodicity of about 0.3: between the
// limit that starts a note and the one that holds it.
TEST(PreciseHopReaderTest, ARoughVoiceIsHeldOnceVoicedButStartsNoNote)
{
    std::mt19937 random(11);
    const double toneRms = 0.3 / std::sqrt(2.0);
    std::normal_distribution<double> gauss(0.0, toneRms * std::sqrt(0.3 / 0.7));
    Samples clean = tone(220.0, {1.0}, 0.3, 40 * kHop);
    Samples rough = clean;
    for (std::int16_t& v : rough)
        v = static_cast<std::int16_t>(std::clamp(std::lround(v + 32767.0 * gauss(random)), -32768L, 32767L));
    YinPitchEstimator yin;
    const YinReading probe = yin.estimate(rough.data() + 8 * kHop, YinPitchEstimator::kHeldLimit);
    ASSERT_GT(probe.aperiodicity, YinPitchEstimator::kVoicedLimit);
    ASSERT_LT(probe.aperiodicity, YinPitchEstimator::kHeldLimit);

    // Clean for 8 hops, then rough: the note goes on.
    Samples heard(clean.begin(), clean.begin() + 8 * kHop);
    heard.insert(heard.end(), rough.begin() + 8 * kHop, rough.end());
    PreciseHopReader held;
    int reported = 0, after = 0;
    for (int end = kWindow; end <= static_cast<int>(heard.size()); end += kHop) {
        const double note = held.read(heard.data() + end - kWindow, end == kWindow).note;
        if (end > 12 * kHop) {
            ++after;
            reported += std::abs(note - 57.0) < 0.5 ? 1 : 0;
        }
    }
    EXPECT_GE(reported, after - 1) << "of " << after << " rough hops after a clean start";

    // Rough from the start: no note.
    PreciseHopReader fresh;
    for (int end = kWindow; end <= static_cast<int>(rough.size()); end += kHop)
        ASSERT_EQ(fresh.read(rough.data() + end - kWindow, end == kWindow).note, -1.0) << end;
}

// --- The tracker's hops, without a device -----------------------------------

// Collects the tracker's reports; the test feeds it blocks and waits for
// each to be analysed, as the device would hand them over.
class TrackerFeed {
public:
    TrackerFeed()
        : tracker_(nullptr, [this](double note, double level) {
              std::lock_guard<std::mutex> guard(lock_);
              notes_.push_back(note);
              levels_.push_back(level);
          })
    {
    }
    // Feeds samples hop by hop, waiting for each hop's report.
    void hear(const Samples& samples)
    {
        for (std::size_t at = 0; at + kHop <= samples.size(); at += kHop) {
            const std::uint64_t before = tracker_.hopsAnalysed();
            tracker_.hearBlock(samples.data() + at, kHop);
            waitFor(before + 1);
        }
    }
    void waitFor(std::uint64_t hops)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (tracker_.hopsAnalysed() < hops && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        ASSERT_GE(tracker_.hopsAnalysed(), hops);
    }
    std::vector<double> notes()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return notes_;
    }
    // The first hop from `from` on whose report is within 0.5 of note, or -1.
    int firstHopOn(double note, std::size_t from = 0)
    {
        const std::vector<double> n = notes();
        for (std::size_t i = from; i < n.size(); ++i)
            if (std::abs(n[i] - note) < 0.5)
                return static_cast<int>(i);
        return -1;
    }
    PreciseVoiceTracker& tracker() { return tracker_; }

private:
    std::mutex lock_;
    std::vector<double> notes_;
    std::vector<double> levels_;
    PreciseVoiceTracker tracker_;
};

TEST(PreciseVoiceTrackerTest, AVowelIsReportedFourHopsAfterItStartsAndNothingOnceItEnds)
{
    TrackerFeed feed;
    feed.hear(Samples(8 * kHop, 0));
    // A vowel at 220 Hz (note 57) whose second harmonic is 6 dB above its
    // first, starting on a hop's edge, then silence.
    const test::VoiceClip vowel = test::sungVowel("o", 220.0, 0.5, 0.3, 0.0, 5.5, 440.0);
    ASSERT_GT(test::secondHarmonicRatio("o", 220.0, 440.0), 2.0);
    feed.hear(vowel.samples);
    feed.hear(Samples(8 * kHop, 0));
    const std::vector<double> notes = feed.notes();
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(notes[static_cast<std::size_t>(i)], -1.0) << i;
    // The window must hold 1312 samples of the vowel and one period more
    // (1512, three hops), and the median a second voiced hop.
    const int first = feed.firstHopOn(57.0);
    EXPECT_GE(first - 8, 2);
    EXPECT_LE(first - 8, 4) << "hops from the onset to the report";
    const std::size_t vowelHops = vowel.samples.size() / kHop;
    // Its pitch wanders by 10 cents, and by 3 more of jitter.
    for (std::size_t i = static_cast<std::size_t>(first); i < 8 + vowelHops; ++i)
        EXPECT_NEAR(notes[i], 57.0, 0.2) << i;
    for (std::size_t i = 8 + vowelHops + 6; i < notes.size(); ++i)
        EXPECT_EQ(notes[i], -1.0) << i;
}

TEST(PreciseVoiceTrackerTest, ANewNoteTakesOverWithinFiveHops)
{
    TrackerFeed feed;
    feed.hear(test::sungVowel("a", 220.0, 0.3, 0.3, 0.0).samples);
    const std::size_t change = feed.notes().size();
    feed.hear(test::sungVowel("a", 329.63, 0.3, 0.3, 0.0).samples);  // E4, note 64
    const int first = feed.firstHopOn(64.0, change);
    ASSERT_GE(first, 0);
    EXPECT_LE(static_cast<std::size_t>(first) - change, 5u);
}

TEST(PreciseVoiceTrackerTest, BreathAndNoiseReportNoNote)
{
    TrackerFeed feed;
    for (const test::VoiceClip& clip : test::generatedVoiceClips())
        if (clip.family == "breath and noise")
            feed.hear(clip.samples);
    const std::vector<double> notes = feed.notes();
    ASSERT_GT(notes.size(), 400u);
    for (std::size_t i = 0; i < notes.size(); ++i)
        ASSERT_EQ(notes[i], -1.0) << "hop " << i;
}

// Through the device: a virtual microphone, its notices handed on by the
// test's thread as the owner window's would be.
TEST(PreciseVoiceTrackerTest, EachRecordedBufferIsAHopAndOnlyThoseTheDeviceHandedBack)
{
    test::MessageRecorder messages;
    VirtualWaveOutScope scope;
    test::NoticeLog owner;
    std::mutex lock;
    std::vector<double> notes;
    PreciseVoiceTracker tracker(&owner, [&](double note, double) {
        std::lock_guard<std::mutex> guard(lock);
        notes.push_back(note);
    });
    tracker.start();
    ASSERT_TRUE(tracker.isRunning());
    VirtualWaveOutBackend& microphone = *scope.lastInput();
    EXPECT_EQ(microphone.queuedCount(), PreciseVoiceTracker::kDeviceBuffers);

    // A buffer still with the device (not handed back) is no hop.
    WaveHeader* queued = tracker.device().pool().header(0);
    ASSERT_FALSE(queued->isDone());
    tracker.onBufferFull(queued);
    const test::VoiceClip vowel = test::sungVowel("a", 220.0, 0.12, 0.3, 0.0);
    const int hops = static_cast<int>(vowel.samples.size()) / kHop;
    for (int h = 0; h < hops; ++h) {
        microphone.record(vowel.samples.data() + static_cast<std::ptrdiff_t>(h) * kHop, kHop);
        for (WaveHeader* header : owner.take())
            tracker.onBufferFull(header);
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (tracker.hopsAnalysed() + tracker.hopsSkipped() < static_cast<std::uint64_t>(hops) &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(tracker.hopsAnalysed() + tracker.hopsSkipped(), static_cast<std::uint64_t>(hops));
    EXPECT_EQ(microphone.queuedCount(), PreciseVoiceTracker::kDeviceBuffers) << "every buffer went back";
    {
        std::lock_guard<std::mutex> guard(lock);
        ASSERT_FALSE(notes.empty());
        EXPECT_NEAR(notes.back(), 57.0, 0.3);
    }
    tracker.stop();
    EXPECT_FALSE(tracker.isRunning());
    EXPECT_FALSE(microphone.isOpen());
    EXPECT_TRUE(messages.texts().empty());
}

TEST(PreciseVoiceTrackerTest, AWorkerHeldUpSkipsWindowsAndKeepsTheirOrder)
{
    std::mutex lock;
    std::condition_variable released;
    bool release = false;
    std::vector<double> levels;
    PreciseVoiceTracker tracker(nullptr, [&](double, double level) {
        std::unique_lock<std::mutex> guard(lock);
        released.wait(guard, [&] { return release; });
        levels.push_back(level);
    });
    // Rising levels, one a hop: the first window is taken by the held
    // worker, sixteen wait, the rest find the queue full.
    const int hops = PreciseVoiceTracker::kQueuedWindows + 10;
    for (int h = 0; h < hops; ++h) {
        const Samples block = tone(440.0, {1.0}, 0.001 * (h + 1), kHop);
        tracker.hearBlock(block.data(), kHop);
        // The first window is with the worker before the next one comes.
        if (h == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_GE(tracker.hopsSkipped(), 9u);
    {
        std::lock_guard<std::mutex> guard(lock);
        release = true;
    }
    released.notify_all();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (tracker.hopsAnalysed() + tracker.hopsSkipped() < static_cast<std::uint64_t>(hops) &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(tracker.hopsAnalysed() + tracker.hopsSkipped(), static_cast<std::uint64_t>(hops));
    std::lock_guard<std::mutex> guard(lock);
    for (std::size_t i = 1; i < levels.size(); ++i)
        EXPECT_GT(levels[i], levels[i - 1]) << i;
}

}  // namespace
}  // namespace tavimbo
