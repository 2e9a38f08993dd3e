/*
 * Tests the path by which captured sound becomes a sung note: 16-bit blocks go into a CaptureRing,
 * a SpectrumAnalyzer gathers the latest eight into a windowed frame, an Fft turns that into a
 * spectrum, and the strongest bin is refined through its second harmonic. The early tests take
 * each stage alone, with values worked out by hand or by a direct DFT; the last ones run synthetic
 * tones through the whole chain. Blocks must be pushed before buildFrame, and buildFrame must run
 * before analyse. Allocation failures are switched on through a setting shared by the whole
 * program, so every test that arms it resets it with failAudioAllocations(0, 0).
 */
#include "audio/AudioMemory.h"
#include "audio/CaptureRing.h"
#include "audio/Fft.h"
#include "audio/SpectrumAnalyzer.h"
#include "RecordingPrompts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <numbers>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace tavimbo {
namespace {

using Samples = std::vector<std::int16_t>;

constexpr double kRate = 44100.0;
constexpr int kFrame = 16384;
constexpr int kBlockBytes = 4096;
// Blocks are counted in bytes but hold 16-bit samples: 4096 bytes are 2048 samples, so a frame of
// 16384 samples is eight blocks. Mixing up the two units is the easiest mistake to make with push,
// which takes a length in bytes.
constexpr int kBlockSamples = kBlockBytes / 2;
constexpr int kBlockCount = 128;
// Used negated: -kInf is the level of silence in decibels, the logarithm of a zero magnitude.
constexpr double kInf = std::numeric_limits<double>::infinity();

// The three messages are compared whole with what the code reports, so a change of wording there
// has to be repeated here.
const std::string kRingFailure = "バッファの確保に失敗しました。";
const std::string kNoMemory = "メモリが足りません。";
const std::string kBadWeighting = "LPFのパラメータ指定が不正です";

// Equal temperament with note 69 at 440 Hz and twelve notes to the octave: note 45 is 24 lower,
// two octaves, so 440 / 4 = 110 Hz.
double hzOfNote(double note)
{
    return 440.0 * std::pow(2.0, (note - 69.0) / 12.0);
}

// count samples of harmonics[h] * sin(2 pi (h+1) hz t), scaled by amplitude
// and rounded to 16 bits.
Samples tone(double hz, const std::vector<double>& harmonics, double amplitude, int count = kFrame)
{
    Samples out(static_cast<std::size_t>(count));
    for (int t = 0; t < count; ++t) {
        double v = 0.0;
        for (std::size_t h = 0; h < harmonics.size(); ++h)
            v += harmonics[h] * std::sin(2.0 * std::numbers::pi * static_cast<double>(h + 1) * hz * t / kRate);
        // The cast does not saturate, so amplitude times the largest sum of harmonics must stay
        // within 32767. kVoice sums to at most 2.083, which at the amplitude of 12000 used below
        // gives no more than 25000.
        out[static_cast<std::size_t>(t)] = static_cast<std::int16_t>(std::lround(amplitude * v));
    }
    return out;
}

const std::vector<double> kVoice = {1.0, 0.5, 1.0 / 3.0, 0.25};
const std::vector<double> kPureSine = {1.0};

// Each push is told it has a full block, so the sample count must be a multiple of kBlockSamples
// or the last push would be given a length that runs past the vector. Whole frames of 16384
// samples make exactly eight pushes.
void pushBlocks(CaptureRing& ring, const Samples& samples)
{
    for (std::size_t at = 0; at < samples.size(); at += kBlockSamples)
        ring.push(samples.data() + at, kBlockBytes);
}

Samples filled(int count, std::int16_t value)
{
    return Samples(static_cast<std::size_t>(count), value);
}

// The analyzer as the tracker sets it up.
struct TrackerSetup {
    TrackerSetup()
    {
        analyzer.setRange(31, 584);
        analyzer.setWeighting(31, 1.0);
    }
    // Pushing eight new blocks replaces the whole frame, so sound from an earlier call does not
    // reach this estimate. The setup keeps its state afterwards, which lets a test look at the
    // coarse peak through analyzer.result().
    VoiceEstimate hear(const Samples& samples)
    {
        pushBlocks(ring, samples);
        analyzer.buildFrame();
        return analyzer.analyse();
    }
    // Must stay declared before the analyzer, whose initialiser takes the ring: members are built
    // in order of declaration.
    CaptureRing ring{kBlockBytes, kBlockCount};
    SpectrumAnalyzer analyzer{ring, kFrame};
};

// --- Fft tables ------------------------------------------------------------

class FftTableTest : public ::testing::TestWithParam<int> {};

// The table runs for a turn and a quarter, so a cosine can be read as the sine a quarter turn
// further on. The anchors and mirror images are compared exactly, not within a tolerance, which
// plain calls to sin would not reliably meet: sin of the double nearest to pi is not 0.
TEST_P(FftTableTest, SineTableHasExactAnchorsAndSymmetries)
{
    const int n = GetParam();
    Fft fft;
    ASSERT_TRUE(fft.setSize(n));
    const double* table = fft.sineTable();
    EXPECT_EQ(table[0], 0.0);
    EXPECT_EQ(table[n / 4], 1.0);
    EXPECT_EQ(table[n / 2], 0.0);
    EXPECT_EQ(table[3 * n / 4], -1.0);
    EXPECT_EQ(table[n], 0.0);
    // For n = 4 the eighth of a turn falls between entries: 4 / 8 is 0 in integer division and
    // would compare table[0] with sqrt(0.5).
    if (n >= 8) {
        EXPECT_EQ(table[n / 8], std::sqrt(0.5));
        EXPECT_EQ(table[3 * n / 8], std::sqrt(0.5));
    }
    for (int k = 0; k <= n / 2; ++k)
        ASSERT_EQ(table[n / 2 - k], table[k]) << "k = " << k;
    // At k = 0 this compares with -0.0, which equals 0.0, so the sign of a zero in the table does
    // not matter.
    for (int k = 0; k + n / 2 < n + n / 4; ++k)
        ASSERT_EQ(table[k + n / 2], -table[k]) << "k = " << k;
    for (int k = 0; k < n + n / 4; ++k) {
        const long double exact = std::sin(2.0L * std::numbers::pi_v<long double> * k / n);
        // Doubles between 0.5 and 1 lie about 1.1e-16 apart, so near the crests the bound leaves
        // room for one step of rounding.
        ASSERT_NEAR(table[k], static_cast<double>(exact), 2e-16) << "k = " << k;
    }
}

TEST_P(FftTableTest, BitReversalReversesLog2NBits)
{
    const int n = GetParam();
    Fft fft;
    ASSERT_TRUE(fft.setSize(n));
    const int bits = static_cast<int>(std::lround(std::log2(n)));
    for (int i = 0; i < n; ++i) {
        // Bit b moves to place bits - 1 - b. For n = 8 there are three bits, so i = 3 (011)
        // becomes 6 (110).
        int expected = 0;
        for (int b = 0; b < bits; ++b)
            if (i & (1 << b))
                expected |= 1 << (bits - 1 - b);
        ASSERT_EQ(fft.bitReversed(i), expected) << "i = " << i;
    }
}

// 4 is the smallest size accepted and 8 the smallest with an entry at an eighth of a turn.
INSTANTIATE_TEST_SUITE_P(Sizes, FftTableTest, ::testing::Values(4, 8, 16, 1024, 16384), ::testing::PrintToStringParamName());

// A size refused for its value leaves the earlier tables in use, unlike one refused for want of
// memory, which the next test covers. Size -1 stands for nothing prepared.
TEST(FftSizeTest, RejectsSizesThatAreNotPowersOfTwoFromFourAndKeepsThePreparedOne)
{
    Fft fft;
    EXPECT_EQ(fft.size(), -1);
    ASSERT_TRUE(fft.setSize(8));
    for (int n : {-8, 0, 1, 2, 3, 6, 12, 1000})
        EXPECT_FALSE(fft.setSize(n)) << n;
    EXPECT_EQ(fft.size(), 8);
    EXPECT_EQ(fft.bitReversed(1), 4);
}

TEST(FftSizeTest, FailedTablesLeaveNothingPreparedAndTheSameSizeAllocatesNothing)
{
    // The argument is the number of allocations that succeed before one fails, so 0 and 1 fail the
    // first and the second table in turn. Either way the tables for 16 are gone as well, and the
    // size must not go on claiming them.
    for (int failing : {0, 1}) {
        Fft fft;
        ASSERT_TRUE(fft.setSize(16));
        failAudioAllocations(failing);
        EXPECT_FALSE(fft.setSize(32)) << failing;
        failAudioAllocations(0, 0);
        EXPECT_EQ(fft.size(), -1);
        EXPECT_EQ(fft.sineTable(), nullptr);
        std::vector<double> re(32, 1.0), im(32, 0.0);
        fft.transform(false, re.data(), im.data());  // unprepared: untouched
        EXPECT_EQ(re, std::vector<double>(32, 1.0));
    }
    Fft fft;
    ASSERT_TRUE(fft.setSize(64));
    // With the very next allocation set to fail, success shows that asking for the prepared size
    // again requests no memory.
    failAudioAllocations(0);
    EXPECT_TRUE(fft.setSize(64));
    failAudioAllocations(0, 0);
    EXPECT_EQ(fft.size(), 64);
}

// --- Fft transform ---------------------------------------------------------

class FftTransformTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        n = GetParam();
        ASSERT_TRUE(fft.setSize(n));
        // Seeding with the size gives the generator the same sequence on every run, so a failure
        // can be repeated.
        std::mt19937 random(static_cast<unsigned>(n));
        std::uniform_real_distribution<double> value(-1.0, 1.0);
        re.resize(static_cast<std::size_t>(n));
        im.resize(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            re[static_cast<std::size_t>(i)] = value(random);
            im[static_cast<std::size_t>(i)] = value(random);
        }
    }

    int n = 0;
    Fft fft;
    std::vector<double> re, im;
};

TEST_P(FftTransformTest, ForwardMatchesADirectDftWithTheNegativeExponent)
{
    const auto count = static_cast<std::size_t>(n);
    std::vector<double> wantRe(count), wantIm(count);
    const long double step = 2.0L * std::numbers::pi_v<long double> / n;
    for (int k = 0; k < n; ++k) {
        long double sumRe = 0.0L, sumIm = 0.0L;
        for (int j = 0; j < n; ++j) {
            // Taking j * k modulo n first keeps the angle within one turn, where cos and sin lose
            // least. For n = 2048 and j = k = 2047 the product 4190209 reduces to 1, the same
            // angle without its 2046 whole turns.
            const long double angle = step * static_cast<long double>((static_cast<long>(j) * k) % n);
            const long double c = std::cos(angle), s = std::sin(angle);
            const long double xr = re[static_cast<std::size_t>(j)], xi = im[static_cast<std::size_t>(j)];
            // x e^(-i angle)
            sumRe += xr * c + xi * s;
            sumIm += xi * c - xr * s;
        }
        wantRe[static_cast<std::size_t>(k)] = static_cast<double>(sumRe);
        wantIm[static_cast<std::size_t>(k)] = static_cast<double>(sumIm);
    }
    // The transform works in place, so the expected sums had to be taken from re and im before
    // this call.
    fft.transform(false, re.data(), im.data());
    double error = 0.0, largest = 0.0;
    for (std::size_t k = 0; k < count; ++k) {
        error = std::max(error, std::hypot(re[k] - wantRe[k], im[k] - wantIm[k]));
        largest = std::max(largest, std::hypot(wantRe[k], wantIm[k]));
    }
    // The error is measured against the largest bin, since a single bin may come out close to zero
    // and make its own relative error meaningless.
    EXPECT_LT(error / largest, 1e-9);
}

// The direct sums above carry no scale factor and the round trip here returns the input as it was,
// so the division by n belongs to the inverse. Adding it to the forward direction would break both
// tests.
TEST_P(FftTransformTest, InverseUndoesForward)
{
    const std::vector<double> inRe = re, inIm = im;
    fft.transform(false, re.data(), im.data());
    fft.transform(true, re.data(), im.data());
    for (std::size_t i = 0; i < re.size(); ++i) {
        ASSERT_NEAR(re[i], inRe[i], 1e-12) << i;
        ASSERT_NEAR(im[i], inIm[i], 1e-12) << i;
    }
}

// The direct DFT costs n squared steps, over four million at 2048, which is why the sizes stop
// well below the frame's 16384.
INSTANTIATE_TEST_SUITE_P(Sizes, FftTransformTest, ::testing::Values(4, 8, 64, 512, 2048), ::testing::PrintToStringParamName());

// --- Window and spectrum ---------------------------------------------------

TEST(FftWindowTest, HammingOfAShorterLengthZeroFillsTheRest)
{
    Fft fft;
    ASSERT_TRUE(fft.setSize(8));
    // Filled with 7 so that the zeros after the fifth value are known to have been written.
    std::vector<double> out(8, 7.0);
    fft.hamming(5, out.data());
    // 0.54 - 0.46 cos(2 pi i / 4) for i = 0 to 4: the divisor is the length less one, which makes
    // both ends 0.08 and the middle 1.
    const double want[] = {0.08, 0.54, 1.0, 0.54, 0.08, 0.0, 0.0, 0.0};
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(out[static_cast<std::size_t>(i)], want[i], 1e-15) << i;
    fft.hamming(100, out.data());  // no more than the size is written
    EXPECT_NEAR(out[0], 0.08, 1e-15);
    // The end value at index 7 shows that the length itself was cut to 8. A window of 100 with its
    // tail dropped would give about 0.125 here.
    EXPECT_NEAR(out[7], 0.08, 1e-15);
}

// Bins 0..3 of an 8-point transform as (re, im); magnitude 2|X|/8.
class FftSpectrumTest : public ::testing::Test {
protected:
    // EXPECT rather than ASSERT, because a fatal assertion returns from its function and cannot be
    // used in a constructor.
    FftSpectrumTest() { EXPECT_TRUE(fft.setSize(8)); }

    // out has two extra slots after its N/2 bins, which must stay untouched.
    void run(int lo, int hi, bool linear)
    {
        out.assign(6, 99.0);
        fft.spectrum(lo, hi, linear, re.data(), im.data(), out.data(), result);
    }

    Fft fft;
    // Bins 1 to 3 all have |X| = 20, for instance hypot(12, 16), and so a magnitude of 2 * 20 / 8
    // = 5. Bin 0 is twice as loud at 10, so it would win the peak if the lower bound were ignored.
    // The nines fill the upper half, which the spectrum must not use.
    std::vector<double> re = {40.0, 12.0, 0.0, 16.0, 9.0, 9.0, 9.0, 9.0};
    std::vector<double> im = {0.0, 16.0, 20.0, -12.0, 9.0, 9.0, 9.0, 9.0};
    std::vector<double> out;
    PitchResult result;
};

TEST_F(FftSpectrumTest, LinearMagnitudesInsideTheRangeAndZeroOutside)
{
    run(1, 3, true);
    // The range is half open: bin 3 equals hi and reads 0 although its magnitude is 5.
    EXPECT_EQ(out, (std::vector<double>{0.0, 5.0, 5.0, 0.0, 99.0, 99.0}));
    EXPECT_EQ(result.level, 5.0);
    EXPECT_EQ(result.bin, 1);  // bins 1 and 2 are equal: the lower one
}

TEST_F(FftSpectrumTest, DecibelsWithTheFloorOutsideAndHiClampedToHalfTheSize)
{
    run(2, 100, false);
    EXPECT_EQ(out[0], Fft::kFloorDecibels);
    EXPECT_EQ(out[1], Fft::kFloorDecibels);
    // Ten times the logarithm of the magnitude, not twenty: 5 gives 6.99. The drop expected from
    // the tilt further down relies on the same scale.
    EXPECT_DOUBLE_EQ(out[2], 10.0 * std::log10(5.0));
    EXPECT_DOUBLE_EQ(out[3], 10.0 * std::log10(5.0));
    EXPECT_EQ(out[4], 99.0);
    EXPECT_EQ(out[5], 99.0);
    EXPECT_EQ(result.bin, 2);
    EXPECT_DOUBLE_EQ(result.level, 10.0 * std::log10(5.0));
}

// Silence leaves the peak at bin 0 even when the range starts higher, and its level is minus
// infinity in decibels but 0 in linear form. The bins themselves hold the finite floor, so level
// and spectrum differ here.
TEST_F(FftSpectrumTest, SilenceHasNoPeakBinAndNoLevel)
{
    re.assign(8, 0.0);
    im.assign(8, 0.0);
    run(0, 4, false);
    EXPECT_EQ(result.bin, 0);
    EXPECT_EQ(result.level, -kInf);
    EXPECT_EQ(out[1], Fft::kFloorDecibels);
    run(0, 4, true);
    EXPECT_EQ(result.bin, 0);
    EXPECT_EQ(result.level, 0.0);
}

// --- Notes and bins --------------------------------------------------------

TEST(NoteBinTest, TheTrackedRangeIsBins31To583)
{
    // Bins are rounded to the nearest: note 40 is 82.41 Hz, bin 30.6, and note 91 is 1567.98 Hz,
    // bin 582.5. The range ends at 584 elsewhere because its upper bound is exclusive.
    EXPECT_EQ(SpectrumAnalyzer::binOfNote(40.0, kRate, kFrame), 31);
    EXPECT_EQ(SpectrumAnalyzer::binOfNote(91.0, kRate, kFrame), 583);
    EXPECT_EQ(SpectrumAnalyzer::binOfNote(69.0, kRate, kFrame), 163);  // 440 Hz: bin 163.47
    // NaN makes every ordered comparison false, so a check written as below 0 or above 127 would
    // let it through; it has to give bin 0 like the others.
    for (double outside : {-0.01, 127.01, std::numeric_limits<double>::quiet_NaN()})
        EXPECT_EQ(SpectrumAnalyzer::binOfNote(outside, kRate, kFrame), 0) << outside;
    EXPECT_GT(SpectrumAnalyzer::binOfNote(127.0, kRate, kFrame), 0);
}

TEST(NoteBinTest, NoteOfBinIsTheInverseOnTheBinGrid)
{
    // Starts at 1, as bin 0 is 0 Hz and has no note. Bins are 2.69 Hz apart, so bins 1 to 3 still
    // lie below note 0 and are skipped.
    for (int bin = 1; bin < kFrame / 2; ++bin) {
        const double note = SpectrumAnalyzer::noteOfBin(bin, kRate, kFrame);
        if (note < 0.0)
            continue;  // below 8.2 Hz
        if (note > 127.0)
            break;
        ASSERT_EQ(SpectrumAnalyzer::binOfNote(note, kRate, kFrame), bin) << bin;
    }
    EXPECT_NEAR(SpectrumAnalyzer::noteOfBin(163, kRate, kFrame), 69.0 + 12.0 * std::log2(163.0 / 163.4723), 1e-3);
    for (int outside : {-1, 0, kFrame / 2, kFrame})
        EXPECT_EQ(SpectrumAnalyzer::noteOfBin(outside, kRate, kFrame), -1.0) << outside;
    // noteOfBin does not stop at 127: the last bin, near 22 kHz, comes out at about 137. The -1 is
    // kept for bins outside the half spectrum.
    EXPECT_GT(SpectrumAnalyzer::noteOfBin(kFrame / 2 - 1, kRate, kFrame), 127.0);
}

// --- Capture ring ----------------------------------------------------------

struct PushCase {
    int length;
    int copiedSamples;  // of the pushed block; the rest reads 0
};

void PrintTo(const PushCase& c, std::ostream* os)
{
    *os << c.length << " bytes";
}

class CaptureRingPushTest : public ::testing::TestWithParam<PushCase> {};

// The push under test lands on the block that held 1111, so a short push that left the old tail in
// place would show 1111 where 0 is wanted. The pushed values run upwards from -3000 and within the
// first block are all negative, so they cannot be mistaken for the old fill.
TEST_P(CaptureRingPushTest, CopiesAtMostOneBlockAndZeroFillsTheRest)
{
    const PushCase c = GetParam();
    // Three blocks, all written, so the next push overwrites a full block.
    CaptureRing ring(kBlockBytes, 3);
    for (std::int16_t v : std::initializer_list<std::int16_t>{1111, 2222, 3333})
        ring.push(filled(kBlockSamples, v).data(), kBlockBytes);
    // Two blocks long, so that the case which announces 8192 bytes has that much to read even
    // though one block is kept.
    Samples data(2 * kBlockSamples);
    for (int i = 0; i < 2 * kBlockSamples; ++i)
        data[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(i - 3000);
    ring.push(data.data(), c.length);

    // A length of zero or less must not use up a block: the latest is still 3333 with 2222 behind
    // it.
    if (c.length <= 0) {
        for (int i : {0, 1000, kBlockSamples - 1}) {
            EXPECT_EQ(ring.sample(1, i), 3333);
            EXPECT_EQ(ring.sample(2, i), 2222);
        }
        return;
    }
    for (int i = 0; i < kBlockSamples; ++i) {
        const std::int16_t want = i < c.copiedSamples ? data[static_cast<std::size_t>(i)] : std::int16_t{0};
        ASSERT_EQ(ring.sample(1, i), want) << i;
    }
    EXPECT_EQ(ring.sample(2, 0), 3333);
    EXPECT_EQ(ring.sample(1, kBlockSamples), 0);  // never past the block
}

INSTANTIATE_TEST_SUITE_P(Lengths, CaptureRingPushTest,
                         ::testing::Values(PushCase{kBlockBytes, kBlockSamples}, PushCase{1000, 500},
                                           PushCase{2, 1}, PushCase{2 * kBlockBytes, kBlockSamples},
                                           PushCase{0, 0}, PushCase{-4, 0}),
                         [](const ::testing::TestParamInfo<PushCase>& caseInfo) {
                             // Test names may hold only letters, digits and underscores, so the
                             // minus sign is spelled out.
                             const int n = caseInfo.param.length;
                             return (n < 0 ? "MinusBytes" : "Bytes") + std::to_string(n < 0 ? -n : n);
                         });

TEST(CaptureRingTest, ReadsTheLatestBlocksAndClampsTheAge)
{
    CaptureRing ring(kBlockBytes, kBlockCount);
    ASSERT_TRUE(ring.isReady());
    // Two pushes more than the ring has blocks, so it has wrapped. Age k reads push 131 - k, which
    // makes age 127 push 4. Ages stop one short of the block count, so push 3 is out of reach
    // although 128 blocks are allocated.
    for (int push = 1; push <= 130; ++push)
        ring.push(filled(kBlockSamples, static_cast<std::int16_t>(push)).data(), kBlockBytes);
    for (int i : {0, 1000, kBlockSamples - 1}) {
        EXPECT_EQ(ring.sample(1, i), 130);
        EXPECT_EQ(ring.sample(2, i), 129);
        EXPECT_EQ(ring.sample(127, i), 4);
        EXPECT_EQ(ring.sample(128, i), 4);  // taken as 127
        EXPECT_EQ(ring.sample(100000, i), 4);
        EXPECT_EQ(ring.sample(0, i), 0);
        EXPECT_EQ(ring.sample(-1, i), 0);
    }
    EXPECT_EQ(ring.sample(1, -1), 0);
    EXPECT_EQ(ring.sample(1, kBlockSamples), 0);

    ring.clear();
    for (int k : {1, 64, 127})
        EXPECT_EQ(ring.sample(k, 5), 0) << k;
    // The ring stays usable after clear, and the block behind the new one still reads as silence.
    ring.push(filled(kBlockSamples, -7).data(), kBlockBytes);
    EXPECT_EQ(ring.sample(1, 5), -7);
    EXPECT_EQ(ring.sample(2, 5), 0);
}

struct RingFailureCase {
    int blockBytes;
    int blockCount;
    int successfulAllocations;  // before the one that fails; -1: none fails
};

void PrintTo(const RingFailureCase& c, std::ostream* os)
{
    *os << c.blockBytes << " x " << c.blockCount << ", failing after " << c.successfulAllocations;
}

class CaptureRingFailureTest : public ::testing::TestWithParam<RingFailureCase> {};

TEST_P(CaptureRingFailureTest, SaysSoAndReadsAsSilence)
{
    const RingFailureCase c = GetParam();
    // Set up before the ring, because the message comes from the constructor.
    test::MessageRecorder messages;
    if (c.successfulAllocations >= 0)
        failAudioAllocations(c.successfulAllocations);
    CaptureRing ring(c.blockBytes, c.blockCount);
    failAudioAllocations(0, 0);
    EXPECT_FALSE(ring.isReady());
    EXPECT_EQ(messages.texts(), std::vector<std::string>{kRingFailure});
    const Samples loud = filled(kBlockSamples, 12345);
    ring.push(loud.data(), kBlockBytes);
    ring.clear();
    EXPECT_EQ(ring.sample(1, 0), 0);
    EXPECT_EQ(ring.sample(1, 10), 0);
}

// Fails the first block, one partway and the last, so blocks already obtained are involved too. In
// the two cases with a zero size the size itself is refused, with no allocation made to fail.
INSTANTIATE_TEST_SUITE_P(RingFailures, CaptureRingFailureTest,
                         ::testing::Values(RingFailureCase{kBlockBytes, kBlockCount, 0},
                                           RingFailureCase{kBlockBytes, kBlockCount, 5},
                                           RingFailureCase{kBlockBytes, kBlockCount, kBlockCount - 1},
                                           RingFailureCase{0, kBlockCount, -1},
                                           RingFailureCase{kBlockBytes, 0, -1}),
                         [](const ::testing::TestParamInfo<RingFailureCase>& caseInfo) {
                             const RingFailureCase& c = caseInfo.param;
                             const std::string failing = c.successfulAllocations < 0
                                                             ? std::string("NoneFails")
                                                             : "FailsAfter" + std::to_string(c.successfulAllocations);
                             return "Blocks" + std::to_string(c.blockCount) + "Of" + std::to_string(c.blockBytes) +
                                    failing;
                         });

// --- Analyzer set-up -------------------------------------------------------

TEST(SpectrumAnalyzerTest, StartsWithTheWholeHalfSpectrumFlatWeightsAndAHammingWindow)
{
    test::MessageRecorder messages;
    CaptureRing ring(kBlockBytes, kBlockCount);
    SpectrumAnalyzer analyzer(ring, kFrame);
    ASSERT_TRUE(analyzer.isUsable());
    EXPECT_TRUE(messages.texts().empty());
    EXPECT_EQ(analyzer.lo(), 0);
    EXPECT_EQ(analyzer.hi(), kFrame / 2);
    for (int i = 0; i < kFrame; ++i)
        ASSERT_EQ(analyzer.weight(i), 1.0) << i;
    EXPECT_NEAR(analyzer.window()[0], 0.08, 1e-15);
    EXPECT_NEAR(analyzer.window()[kFrame - 1], 0.08, 1e-15);
    // With an even length the top of the window falls between samples 8191 and 8192, so this one
    // is short of 1 by about 1e-8.
    EXPECT_NEAR(analyzer.window()[kFrame / 2], 1.0, 1e-7);
}

class SpectrumAnalyzerFailureTest : public ::testing::TestWithParam<int> {};

// Seven blocks: the two tables of the transform, the frame's real and
// imaginary parts, the window, the weights and the spectrum.
TEST_P(SpectrumAnalyzerFailureTest, AnyMissingBlockSaysSoAndAnalysesNothing)
{
    test::MessageRecorder messages;
    CaptureRing ring(kBlockBytes, kBlockCount);
    // The ring is built and filled before failures are armed, so the count applies to the analyzer
    // alone, and there is a real voice it could have heard.
    pushBlocks(ring, tone(220.0, kVoice, 12000.0));
    failAudioAllocations(GetParam());
    SpectrumAnalyzer analyzer(ring, kFrame);
    failAudioAllocations(0, 0);
    EXPECT_FALSE(analyzer.isUsable());
    EXPECT_EQ(messages.texts(), std::vector<std::string>{kNoMemory});
    analyzer.setRange(31, 584);
    analyzer.buildFrame();
    const VoiceEstimate heard = analyzer.analyse();
    EXPECT_EQ(heard.level, -kInf);
    EXPECT_EQ(heard.note, -1.0);
    // Without its blocks the analyzer reads weights as 0, not as the flat 1 it starts with when
    // usable.
    EXPECT_EQ(analyzer.weight(40), 0.0);
}

// Range leaves out its end, so this fails each of the blocks 0 to 6 in turn.
INSTANTIATE_TEST_SUITE_P(FailingAllocation, SpectrumAnalyzerFailureTest, ::testing::Range(0, 7), ::testing::PrintToStringParamName());

TEST(SpectrumAnalyzerTest, NeedsNoMoreThanSevenBlocks)
{
    test::MessageRecorder messages;
    CaptureRing ring(kBlockBytes, kBlockCount);
    // An eighth request would fail, so a usable analyzer shows that seven are enough; the test
    // before shows that none of them can be missing.
    failAudioAllocations(7);
    SpectrumAnalyzer analyzer(ring, kFrame);
    failAudioAllocations(0, 0);
    EXPECT_TRUE(analyzer.isUsable());
    EXPECT_TRUE(messages.texts().empty());
}

TEST(SpectrumAnalyzerTest, RangeIsClampedToTheHalfSpectrumAndAnInvertedOneIgnored)
{
    CaptureRing ring(kBlockBytes, kBlockCount);
    SpectrumAnalyzer analyzer(ring, kFrame);
    struct Case {
        int lo, hi, wantLo, wantHi;
    };
    // One analyzer takes these in turn, and an ignored range shows the one before it: 100 to 50
    // leaves 31 to 584, and 10 to 9 leaves 200 to 200. A range with equal ends is empty but
    // accepted.
    const Case cases[] = {
        {31, 584, 31, 584}, {100, 50, 31, 584}, {-10, 99999, 0, 8192}, {200, 200, 200, 200}, {10, 9, 200, 200},
    };
    for (const Case& c : cases) {
        analyzer.setRange(c.lo, c.hi);
        EXPECT_EQ(analyzer.lo(), c.wantLo) << c.lo << ", " << c.hi;
        EXPECT_EQ(analyzer.hi(), c.wantHi) << c.lo << ", " << c.hi;
    }
}

TEST(SpectrumAnalyzerTest, WeightingFallsAsAPowerFromTheCutoffAndRejectsCutoffsOutsideTheFrame)
{
    test::MessageRecorder messages;
    CaptureRing ring(kBlockBytes, kBlockCount);
    SpectrumAnalyzer analyzer(ring, kFrame);
    // Above the cutoff the weight is (cutoff / bin) to the given power, so bin 62 gets (31 / 62)
    // squared = 0.25. Up to the cutoff it is 1.
    analyzer.setWeighting(31, 2.0);
    EXPECT_EQ(analyzer.weight(30), 1.0);
    EXPECT_EQ(analyzer.weight(31), 1.0);
    EXPECT_DOUBLE_EQ(analyzer.weight(62), 0.25);
    analyzer.setWeighting(31, 1.0);
    EXPECT_EQ(analyzer.weight(0), 1.0);
    EXPECT_DOUBLE_EQ(analyzer.weight(62), 0.5);
    EXPECT_DOUBLE_EQ(analyzer.weight(kFrame - 1), 31.0 / (kFrame - 1));
    EXPECT_TRUE(messages.texts().empty());

    // A refused cutoff must leave the old weights alone: with power 3 taken over, bin 62 would
    // have 0.125 instead of 0.5.
    for (int cutoff : {0, kFrame, -5}) {
        analyzer.setWeighting(cutoff, 3.0);
        EXPECT_DOUBLE_EQ(analyzer.weight(62), 0.5) << cutoff;
        EXPECT_EQ(analyzer.weight(20), 1.0) << cutoff;
    }
    EXPECT_EQ(messages.texts(), std::vector<std::string>(3, kBadWeighting));

    messages.clear();
    // 1 and kFrame - 1 are the lowest and highest cutoffs accepted.
    analyzer.setWeighting(1, 1.0);
    EXPECT_DOUBLE_EQ(analyzer.weight(4), 0.25);
    analyzer.setWeighting(kFrame - 1, 1.0);
    EXPECT_EQ(analyzer.weight(4), 1.0);
    EXPECT_TRUE(messages.texts().empty());
}

TEST(SpectrumAnalyzerTest, FrameIsTheLatestEightBlocksOldestFirstWindowedAndScaled)
{
    CaptureRing ring(kBlockBytes, kBlockCount);
    SpectrumAnalyzer analyzer(ring, kFrame);
    for (int push = 1; push <= 10; ++push)
        ring.push(filled(kBlockSamples, static_cast<std::int16_t>(1000 * push)).data(), kBlockBytes);
    analyzer.buildFrame();
    // 509 does not divide the block length, so the probes fall at shifting places within the
    // blocks instead of on their edges.
    for (int j = 0; j < kFrame; j += 509) {
        // j = 5090 lies in the frame's third block, 5090 / 2048 = 2, so it comes from push 5 and
        // should be 5000 times the window over 32768.
        const int push = 3 + j / kBlockSamples;  // pushes 3..10
        const double want = 1000.0 * push * analyzer.window()[j] / 32768.0;
        ASSERT_DOUBLE_EQ(analyzer.frame()[j], want) << j;
    }
    // Checked apart, since the steps of 509 stop at 16288 and miss the last sample.
    EXPECT_DOUBLE_EQ(analyzer.frame()[kFrame - 1], 10000.0 * 0.08 / 32768.0);
}

// --- Second-harmonic refinement ---------------------------------------------

struct RefineCase {
    const char* name;
    int bin;
    std::vector<std::pair<int, double>> levels;  // over a floor of -100 dB
    int want;
};

void PrintTo(const RefineCase& c, std::ostream* os)
{
    *os << c.name;
}

class SecondHarmonicTest : public ::testing::TestWithParam<RefineCase> {};

TEST_P(SecondHarmonicTest, PicksTheStrongestBinNearTwiceThePeak)
{
    const RefineCase& c = GetParam();
    std::vector<double> spectrum(kFrame / 2, -100.0);
    for (auto [bin, level] : c.levels)
        spectrum[static_cast<std::size_t>(bin)] = level;
    // The window runs from 2 * bin - 5 to 2 * bin + 4, ten bins cut to the range. If the cut
    // leaves nothing above the start, the start itself is returned, even past the range, so
    // callers may get a bin that was not searched.
    EXPECT_EQ(SpectrumAnalyzer::secondHarmonicBin(spectrum.data(), kFrame / 2, c.bin, 31, 584), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, SecondHarmonicTest,
    ::testing::Values(
        // Peak at 31: the window is 57..66; louder bins just outside do not count.
        RefineCase{"Inside", 31, {{56, 0.0}, {67, 0.0}, {60, -20.0}, {61, -30.0}}, 60},
        RefineCase{"FirstOfWindow", 31, {{56, 0.0}, {57, -10.0}, {67, 0.0}}, 57},
        RefineCase{"LastOfWindow", 31, {{56, 0.0}, {66, -10.0}, {67, 0.0}}, 66},
        RefineCase{"FlatWindow", 31, {}, 57},
        RefineCase{"EqualChooseLower", 31, {{59, -10.0}, {63, -10.0}}, 59},
        // Peak at 292: the window 579..588 is cut at the top of the range.
        RefineCase{"CutAtTheTop", 292, {{584, 0.0}, {583, -10.0}, {580, -12.0}}, 583},
        // Peak at 300: 595..604 lies wholly above the range, so 595 is kept.
        RefineCase{"AboveTheRange", 300, {{583, 0.0}, {600, 0.0}}, 595},
        // Silence reports bin 0: the window collapses onto the bottom of the range.
        RefineCase{"Silence", 0, {{35, 0.0}}, 31}),
    [](const ::testing::TestParamInfo<RefineCase>& row) { return std::string(row.param.name); });

TEST(SecondHarmonicTest, AWindowPastTheSpectrumIsNotRead)
{
    // The default range reaches N/2: a peak at 5000 puts the window at
    // 9995..10004, past the 8192 bins. Only the bins array is there.
    const std::vector<double> spectrum(kFrame / 2, -100.0);
    EXPECT_EQ(SpectrumAnalyzer::secondHarmonicBin(spectrum.data(), kFrame / 2, 5000, 0, kFrame / 2), 9995);
    // The window starts at 2 * 4098 - 5 = 8191, the last bin there is, and must stop after it.
    EXPECT_EQ(SpectrumAnalyzer::secondHarmonicBin(spectrum.data(), kFrame / 2, 4098, 0, kFrame / 2), 8191);
    EXPECT_EQ(SpectrumAnalyzer::noteOfBin(9995, kRate, kFrame), -1.0);
}

// --- Analysis of known signals ---------------------------------------------

TEST(VoiceAnalysisTest, AVoiceAt110HzIsNote45ReadFromItsSecondHarmonic)
{
    TrackerSetup tracker;
    const VoiceEstimate heard = tracker.hear(tone(110.0, kVoice, 12000.0));
    EXPECT_EQ(tracker.analyzer.result().bin, 41);  // 110 Hz: bin 40.87
    // The estimate is an octave below the bin it was read from, so adding 12 gives that bin back.
    // The coarse peak 41 puts the window at 77 to 86.
    const int bin2 = SpectrumAnalyzer::binOfNote(heard.note + 12.0, kRate, kFrame);
    EXPECT_GE(bin2, 77);
    EXPECT_LE(bin2, 86);
    EXPECT_EQ(bin2, 82);  // 220 Hz: bin 81.73
    EXPECT_NEAR(heard.note, 45.0, 0.1);
    EXPECT_GT(heard.level, -50.0);
    // The level is that of the coarse peak, although the note comes from the second harmonic.
    EXPECT_EQ(heard.level, tracker.analyzer.result().level);
}

TEST(VoiceAnalysisTest, TheTiltLowersEveryBinFromTheCutoffInDecibels)
{
    const Samples voice = tone(196.0, kVoice, 12000.0);
    TrackerSetup tilted;
    tilted.hear(voice);
    CaptureRing ring(kBlockBytes, kBlockCount);
    SpectrumAnalyzer flat(ring, kFrame);
    flat.setRange(31, 584);
    pushBlocks(ring, voice);
    flat.buildFrame();
    flat.analyse();
    for (int bin : {31, 40, 73, 146, 300, 583}) {
        const double drop = flat.spectrum()[bin] - tilted.analyzer.spectrum()[bin];
        // With power 1 the weight is 31 / bin, and on the scale of ten logarithms bin 300 drops by
        // 9.86 dB while bin 31 keeps its level.
        EXPECT_NEAR(drop, 10.0 * std::log10(bin / 31.0), 1e-9) << bin;
    }
    EXPECT_EQ(tilted.analyzer.spectrum()[30], Fft::kFloorDecibels);
    EXPECT_EQ(tilted.analyzer.spectrum()[584], Fft::kFloorDecibels);
}

TEST(VoiceAnalysisTest, SilenceHasNoLevelAndCollapsesOntoTheBottomBin)
{
    TrackerSetup tracker;
    // These eight blocks sit directly behind the silent ones, so a frame reaching even one block
    // too far back would give a finite level.
    pushBlocks(tracker.ring, tone(330.0, kVoice, 12000.0));  // older than the frame
    const VoiceEstimate heard = tracker.hear(filled(kFrame, 0));
    EXPECT_EQ(heard.level, -kInf);
    EXPECT_EQ(tracker.analyzer.result().bin, 0);
    // The note of silence is an ordinary positive number, about 28.2, so the note alone cannot
    // tell that nothing was heard; the level has to be checked.
    EXPECT_EQ(heard.note, SpectrumAnalyzer::noteOfBin(31, kRate, kFrame) - 12.0);
    EXPECT_LE(heard.level, -50.0);  // what the tracker takes for no pitch
}

TEST(VoiceAnalysisTest, APeakAboveBin293IsReadFromBeyondTheRange)
{
    TrackerSetup tracker;
    const double hz = 300.0 * kRate / kFrame;  // exactly on bin 300
    const VoiceEstimate heard = tracker.hear(tone(hz, kPureSine, 16000.0));
    EXPECT_EQ(tracker.analyzer.result().bin, 300);
    // The second harmonic at bin 600 is past the range, so the start of the window, 595, is taken.
    // Half of it is 297.5, 2.5 bins or about 14.5 cents below the true pitch.
    EXPECT_EQ(heard.note, SpectrumAnalyzer::noteOfBin(595, kRate, kFrame) - 12.0);
}

TEST(VoiceAnalysisTest, APeakWhoseWindowLiesPastTheSpectrumHasNoNote)
{
    CaptureRing ring(kBlockBytes, kBlockCount);
    SpectrumAnalyzer analyzer(ring, kFrame);  // the whole half spectrum
    pushBlocks(ring, tone(5000.0 * kRate / kFrame, kPureSine, 16000.0));
    analyzer.buildFrame();
    const VoiceEstimate heard = analyzer.analyse();
    EXPECT_EQ(analyzer.result().bin, 5000);
    // noteOfBin gives -1 for bin 9995 and the octave is still taken off, hence -13. An unusable
    // analyzer gives -1, so a missing note is to be recognised by its sign, not by one value.
    EXPECT_EQ(heard.note, -13.0);
}

// Error in cents of the reported note, for a pure sine and for a voice with
// four harmonics, across the tracked range, printed as a table. The voice
// stays within the bin grid of its second harmonic (half a bin: 14 cents at
// the bottom) until the coarse peak reaches bin 294; from there the second
// harmonic lies past the range and the note is read from 2.5 bins below the
// peak, which with half a bin of the coarse grid is up to 17.7 cents low.
// A pure sine has no second harmonic: the search then lands on leakage near
// the bottom of its window, far too low at the bottom of the range.
TEST(VoiceAnalysisTest, AccuracyAcrossTheTrackedRange)
{
    std::vector<double> notes;
    for (double note = 40.0; note <= 91.0; note += 3.0)
        notes.push_back(note);
    // Adds half notes and a cluster around bin 294, about note 79.2. Note 79.25 is close to bin
    // 295.5: if the coarse peak is 295, the note is read from 585 / 2 = 292.5, three bins or 17.7
    // cents low, which is the limit below.
    for (double note : {40.5, 78.5, 79.25, 79.3, 79.5, 79.75, 80.0, 90.5})
        notes.push_back(note);
    std::sort(notes.begin(), notes.end());

    std::printf("note    bin  pure sine  harmonic   (cents)\n");
    for (double note : notes) {
        TrackerSetup pure, voice;
        const double hz = hzOfNote(note);
        const double sineCents = 100.0 * (pure.hear(tone(hz, kPureSine, 16000.0)).note - note);
        const double voiceCents = 100.0 * (voice.hear(tone(hz, kVoice, 12000.0)).note - note);
        std::printf("%6.2f  %4d  %9.1f  %8.1f\n", note, voice.analyzer.result().bin, sineCents, voiceCents);
        // The limit applies to the voice alone; the sine's error is printed for comparison and
        // cannot fail the test.
        EXPECT_LE(std::abs(voiceCents), 17.7) << note;
    }
}

}  // namespace
}  // namespace tavimbo
