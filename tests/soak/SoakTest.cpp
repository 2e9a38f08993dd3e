// Soak: the main dialog with four instruments replays long recordings at
// double speed through each sound source in turn (the sine synthesizer, then
// Sorbilan's two programs), started and stopped every few seconds with the
// start button, while another thread moves the hands. The sound devices are
// virtual ones that a clock thread plays in real time, so every done notice,
// every queued buffer and the play position can be watched.
//
// It checks that
// - no done notice is lost: while a source plays, each of its device's
//   buffers is queued or has a notice on its way, and the device never runs
//   out of queued buffers (an underrun);
// - the render passes keep up: the frames the device plays were rendered
//   before it reached them;
// - the resident size stays flat after a warm-up;
// - every stop ends every thread and timer the start began: the process has
//   as many threads as before the first start, no replay tick is armed, and
//   nothing moves while stopped (render passes, notices, the elapsed time,
//   the replay, the vibrato).
//
// SOAK_SECONDS sets the length in seconds: 30 unless given; the suite runs
// it for 20, `make soak` for 300.

#include "app/AppMessages.h"
#include "app/InstrumentDialog.h"
#include "app/InstrumentView.h"
#include "app/KnobDialogs.h"
#include "app/MainDialog.h"
#include "app/Session.h"
#include "model/ReplayTimers.h"
#include "audio/SineSynth.h"
#include "audio/VirtualWaveOutBackend.h"
#include "host/PluginHost.h"
#include "model/PlayEngine.h"
#include "tests/app/AppTestSupport.h"
#include "tests/support/RecordingPrompts.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <map>
#include <mutex>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tavimbo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// A sanitizer keeps freed memory aside and pads every block: the resident
// size says nothing about the program's own use. The leak checker at the
// exit stands in for the memory check.
constexpr bool kResidentSizeMeaningful = false;
#else
constexpr bool kResidentSizeMeaningful = true;
#endif

// The resident size may grow this much from the first to the last fifth of
// the samples after the warm-up.
constexpr double kResidentToleranceMiB = 2.0;
// Share of the clock's looks at a playing stream that may find it behind: a
// busy machine may hold the render thread up now and then; a render thread
// that falls behind for good is behind at nearly every look.
constexpr double kLateShareAllowed = 0.02;

int soakSeconds()
{
    const char* text = std::getenv("SOAK_SECONDS");
    const int s = text ? std::atoi(text) : 0;
    return s > 0 ? s : 30;
}

double residentMiB()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    statm >> size >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The names of the process's threads.
std::vector<std::string> threadNames()
{
    std::vector<std::string> names;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return names;
    while (const dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
    }
    closedir(tasks);
    return names;
}

// The threads that are not Qt's pool helpers, which Qt starts on its own
// to share image work while windows paint and lets go half a minute later.
int threadCount()
{
    const std::vector<std::string> names = threadNames();
    return static_cast<int>(std::count_if(names.begin(), names.end(),
                                          [](const std::string& n) { return n != "Thread (pooled)"; }));
}

std::string threadList()
{
    std::string list;
    for (const std::string& n : threadNames())
        list += (list.empty() ? "" : ", ") + n;
    return list;
}

// What the clock thread and the UI thread share. One lock: every done
// notice is posted with it held (by the clock thread while it plays the
// devices, by the UI thread while a start or stop hands buffers back), so
// the ledger of notices in flight is exact whenever the lock is free.
struct Shared {
    std::recursive_mutex lock;

    // The playing source, set after a start and cleared before a stop.
    bool live = false;
    const WaveBufferPool* livePool = nullptr;
    std::shared_ptr<VirtualWaveOutBackend> liveDevice;
    const OutputStream* liveStream = nullptr;
    std::uint64_t passesAtStart = 0;
    // Notices posted for the playing device's buffers while live, not yet
    // handled, per buffer.
    std::map<const WaveHeader*, int> inFlight;

    // Every done notice, posted and handled.
    std::uint64_t posted = 0;
    std::uint64_t handled = 0;

    // The clock's looks at the playing stream, this run.
    std::uint64_t looks = 0;
    std::uint64_t lateLooks = 0;
    // Looks less than a render period after the one before, when at most
    // one pass can have ended in between, and those that found a pass that
    // had more frames to cover than one pass renders.
    std::uint64_t closeLooks = 0;
    std::uint64_t shortPasses = 0;
    bool haveLastLook = false;
    unsigned lastWrite = 0;
    Clock::time_point lastLook;
    int leastAhead = 1 << 30;
    double loudestDb = OutputStream::kSilenceDb;
    std::uint64_t underrunsSeen = 0;  // of the playing device, this run
};

// The main dialog, counting the done notices into the shared ledger.
class SoakDialog : public MainDialog {
public:
    SoakDialog(Session& session, Shared& shared) : MainDialog(session), shared_(shared) {}

    void postNotice(int message, WaveHeader* header) override
    {
        if (message == msg::kWaveOutDone) {
            std::lock_guard<std::recursive_mutex> lock(shared_.lock);
            ++shared_.posted;
            if (shared_.live && shared_.livePool && shared_.livePool->owns(header))
                ++shared_.inFlight[header];
        }
        MainDialog::postNotice(message, header);
    }

protected:
    bool event(QEvent* e) override
    {
        if (AppMessageEvent::messageOf(e) == msg::kWaveOutDone) {
            const WaveHeader* header = deviceNoticeHeader(*static_cast<const AppMessageEvent*>(e));
            std::lock_guard<std::recursive_mutex> lock(shared_.lock);
            ++shared_.handled;
            if (auto it = shared_.inFlight.find(header); it != shared_.inFlight.end() && it->second > 0)
                --it->second;
        }
        return MainDialog::event(e);
    }

private:
    Shared& shared_;
};

// Plays every virtual output device in real time, in steps of about 5 ms,
// and looks at the playing stream after each step.
class DeviceClock {
public:
    DeviceClock(Shared& shared, const VirtualWaveOutScope& sound) : shared_(shared), sound_(sound)
    {
        thread_ = std::thread([this] { run(); });
    }
    ~DeviceClock()
    {
        quit_.store(true);
        thread_.join();
    }

private:
    void run()
    {
        const double rate = kStreamFormat.samplesPerSecond;
        auto last = Clock::now();
        auto next = last;
        double carry = 0.0;
        while (!quit_.load()) {
            next += 5ms;
            std::this_thread::sleep_until(next);
            const auto now = Clock::now();
            if (next < now - 100ms)
                next = now;  // a long hold-up: on from now
            const double frames = std::chrono::duration<double>(now - last).count() * rate + carry;
            last = now;
            const auto whole = static_cast<std::size_t>(frames);
            carry = frames - static_cast<double>(whole);
            std::lock_guard<std::recursive_mutex> lock(shared_.lock);
            for (std::size_t i = 0; i < sound_.count(); ++i)
                sound_.device(i)->advance(whole);  // a closed device plays nothing
            // Once the run's first pass is done (a pass counts as it
            // begins): the ring starts silent and is rendered from there.
            if (!shared_.live || shared_.liveStream->passCount() < shared_.passesAtStart + 2)
                continue;
            // Frames rendered ahead of the frame the device plays next.
            const unsigned written = shared_.liveStream->writePosition().absolute();
            const auto ahead = static_cast<std::int32_t>(written - shared_.liveDevice->position());
            ++shared_.looks;
            // A pass moves the write position to its target, also when it
            // rendered only the most one pass renders: the frames it
            // skipped would be heard as they were a ring ago.
            const StreamSettings& settings = shared_.liveStream->settings();
            if (shared_.haveLastLook && now - shared_.lastLook < std::chrono::milliseconds(settings.periodMs)) {
                ++shared_.closeLooks;
                if (static_cast<std::int32_t>(written - shared_.lastWrite) > settings.maxPass)
                    ++shared_.shortPasses;
            }
            shared_.haveLastLook = true;
            shared_.lastWrite = written;
            shared_.lastLook = now;
            if (ahead < 0)
                ++shared_.lateLooks;
            shared_.leastAhead = std::min(shared_.leastAhead, ahead);
            shared_.loudestDb = std::max(shared_.loudestDb, shared_.liveStream->levelDb());
            shared_.underrunsSeen = shared_.liveDevice->underruns();
        }
    }

    Shared& shared_;
    const VirtualWaveOutScope& sound_;
    std::atomic<bool> quit_{false};
    std::thread thread_;
};

// Another thread's hands: drags on the views (delivered by the UI thread as
// a window system delivers them), and the keys, the wheel and voice reports
// posted as application messages, as the input hook and the pitch tracker
// post them.
class Hands {
public:
    explicit Hands(MainDialog& dialog)
    {
        for (int k = 0; k < kMaxInstruments; ++k) {
            windows_[static_cast<std::size_t>(k)] = dialog.instrument(k);
            views_[static_cast<std::size_t>(k)] = dialog.instrument(k)->view();
        }
        thread_ = std::thread([this] { run(); });
    }
    ~Hands()
    {
        quit_.store(true);
        thread_.join();
    }
    std::uint64_t moves() const { return moves_.load(); }

private:
    void run()
    {
        std::mt19937 random(20240611);
        auto pick = [&random](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
        while (!quit_.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(pick(10, 40)));
            const auto k = static_cast<std::size_t>(pick(0, kMaxInstruments - 1));
            QWidget* window = windows_[k];
            switch (pick(0, 7)) {
            case 0:
            case 1:
            case 2: {
                // A drag outside the body, from one note to another.
                std::vector<QPoint> path;
                const int y = pick(70, 130);
                for (int x = pick(110, 200), end = pick(220, 370); x <= end; x += pick(8, 30))
                    path.emplace_back(x, y + pick(-5, 5));
                InstrumentView* view = views_[k];
                QMetaObject::invokeMethod(
                    view,
                    [view, path] {
                        test::press(view, path.front());
                        for (QPoint p : path)
                            test::dragTo(view, p);
                        test::release(view, path.back());
                    },
                    Qt::QueuedConnection);
                break;
            }
            case 3: postAppMessage(window, pick(0, 1) ? msg::kWheelUp : msg::kWheelDown); break;
            case 4: postAppMessage(window, pick(0, 1) ? msg::kSemitoneUp : msg::kSemitoneDown); break;
            case 5: postAppMessage(window, pick(0, 1) ? msg::kBendUp : msg::kBendDown); break;
            case 6: postAppMessage(window, pick(0, 1) ? msg::kKeypadPlus : msg::kKeypadMinus); break;
            default: postAppMessage(window, msg::kVoiceReport, pick(60, 80), pick(-50, 49)); break;
            }
            moves_.fetch_add(1);
        }
    }

    std::array<QWidget*, kMaxInstruments> windows_{};
    std::array<InstrumentView*, kMaxInstruments> views_{};
    std::atomic<bool> quit_{false};
    std::atomic<std::uint64_t> moves_{0};
    std::thread thread_;
};

// A long recording for a slot: the pitch hand sweeping outside the body,
// every eighth entry moving the volume hand as well, 14..36 ms apart (7..18
// ms at double speed); the whole buffer, half an hour at normal speed.
void fillRecording(RecordBuffer& buffer, InstrumentSlot slot)
{
    std::mt19937 random(static_cast<unsigned>(1000 + slot));
    std::uniform_int_distribution<int> dt(14, 36);
    buffer.clear();
    double t = 0.0;
    for (std::int32_t i = 0; i < RecordBuffer::kCapacity; ++i) {
        PerformanceRecord r;
        r.dt = dt(random);
        t += r.dt * 0.001;
        r.x = 240.0 + 125.0 * std::sin(t * (0.7 + 0.2 * slot));
        r.y = 100.0 + 40.0 * std::sin(t * 1.3);
        r.volumeY = i % 8 == 0 ? 25.0 + 15.0 * std::sin(t * 0.5) : -1.0;
        buffer.append(r);
    }
}

struct RunReport {
    std::string source;
    double seconds = 0.0;
    std::uint64_t looks = 0;
    std::uint64_t lateLooks = 0;
    std::uint64_t closeLooks = 0;
    std::uint64_t shortPasses = 0;
    int leastAhead = 0;
    double loudestDb = 0.0;
    std::uint64_t underruns = 0;
    int ledgerBreaks = 0;
    std::string ledgerFirstBreak;
};

class SoakTest : public ::testing::Test {
protected:
    SoakTest()
    {
        dialog = std::make_unique<SoakDialog>(session, shared);
        while (dialog->instrumentCount() < kMaxInstruments)
            QTest::mouseClick(dialog->addButton(), Qt::LeftButton);
        dialog->show();
    }
    ~SoakTest() override
    {
        dialog.reset();
    }
    InstrumentModel& model() { return session.model(); }
    PlayEngine& playEngine() { return session.engine(); }

    // Runs the event loop for ms milliseconds, calling each() about every 50 ms.
    template <typename Each>
    void runFor(int ms, Each&& each)
    {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        auto nextLook = Clock::now();
        while (Clock::now() < end) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (Clock::now() >= nextLook) {
                nextLook += 50ms;
                each();
            }
        }
    }
    void runFor(int ms)
    {
        runFor(ms, [] {});
    }

    void sampleResidentSize(bool afterWarmUp)
    {
        const auto now = Clock::now();
        if (now < nextResidentSample)
            return;
        nextResidentSample = now + 250ms;
        const double mib = residentMiB();
        (afterWarmUp ? resident : warmUpResident).push_back(mib);
    }

    std::shared_ptr<VirtualWaveOutBackend> deviceOf(const OutputStream& stream)
    {
        // The synthesizer's device is made before the plug-in host's.
        return &stream == &dialog->sineSynth()->stream() ? sound.device(0) : sound.device(1);
    }

    VirtualWaveOutScope sound;
    test::MessageRecorder messages;
    Shared shared;
    Session session;
    std::unique_ptr<SoakDialog> dialog;
    std::vector<double> warmUpResident;
    std::vector<double> resident;
    Clock::time_point nextResidentSample = Clock::now();
};

TEST_F(SoakTest, FourInstrumentsReplayThroughEverySourceWithStartsAndStops)
{
    ASSERT_EQ(dialog->instrumentCount(), kMaxInstruments);
    ASSERT_EQ(dialog->pluginHost()->loadedCount(), kMaxInstruments)
        << "Sorbilan.so must be in the working directory (build/run)";
    ASSERT_EQ(sound.count(), 2u);
    for (int k = 0; k < kMaxInstruments; ++k) {
        InstrumentDialog* w = dialog->instrument(k);
        w->openKnob = [](KnobKind) {};
        fillRecording(w->recordBuffer(), k);
        QTest::mouseClick(w->playButton(), Qt::LeftButton);
        ASSERT_FALSE(w->isRecordMode());
    }
    dialog->speedCombo()->setCurrentIndex(0);  // 倍速
    runFor(300);
    ASSERT_TRUE(messages.texts().empty()) << messages.texts().front();

    std::vector<RunReport> runs;
    std::vector<std::string> stopFaults;
    std::mt19937 random(7);
    const char* const sources[] = {"正弦波", "猫声波", "鳩声波"};
    double residentBefore = 0.0;
    {
        DeviceClock clock(shared, sound);
        Hands hands(*dialog);
        runFor(200);
        // With the clock's and the hands' threads.
        const int threadsBefore = threadCount();
        residentBefore = residentMiB();
        const int seconds = soakSeconds();
        // The warm-up: each source once, and at least a fifth of the run.
        constexpr int kWarmUpRuns = 3;
        const auto warmUpEnd = Clock::now() + std::chrono::seconds(seconds) / 5;
        const auto end = Clock::now() + std::chrono::seconds(seconds);
        std::printf("soak: %d s, %d threads, %.1f MiB resident before the first start\n", seconds, threadsBefore,
                    residentBefore);
        for (int run = 0; Clock::now() < end || run < kWarmUpRuns; ++run) {
            const bool afterWarmUp = run >= kWarmUpRuns && Clock::now() >= warmUpEnd;
            const int choice = run % 3;
            dialog->sourceCombo()->setCurrentIndex(choice);
            const OutputStream& stream = choice == 0 ? dialog->sineSynth()->stream()
                                                     : dialog->pluginHost()->stream();
            const auto device = deviceOf(stream);
            RunReport report;
            report.source = sources[choice];
            {
                std::lock_guard<std::recursive_mutex> lock(shared.lock);
                shared.passesAtStart = stream.passCount();
                QTest::mouseClick(dialog->startButton(), Qt::LeftButton);
                shared.live = dialog->isRunning() && stream.isRunning();
                shared.livePool = choice == 0 ? &dialog->sineSynth()->device().pool()
                                              : &dialog->pluginHost()->stream().device().pool();
                shared.liveDevice = device;
                shared.liveStream = &stream;
                shared.inFlight.clear();
                shared.looks = shared.lateLooks = 0;
                shared.closeLooks = shared.shortPasses = 0;
                shared.haveLastLook = false;
                shared.leastAhead = 1 << 30;
                shared.loudestDb = OutputStream::kSilenceDb;
                shared.underrunsSeen = 0;
            }
            ASSERT_TRUE(dialog->isRunning());
            ASSERT_TRUE(stream.isRunning()) << report.source << ": the stream did not start";
            const int runMs = std::uniform_int_distribution<int>(1500, 3000)(random);
            const auto runStart = Clock::now();
            runFor(runMs, [&] {
                sampleResidentSize(afterWarmUp);
                std::lock_guard<std::recursive_mutex> lock(shared.lock);
                int inFlight = 0;
                for (const auto& [header, n] : shared.inFlight)
                    inFlight += n;
                const int queued = device->queuedCount();
                if (queued + inFlight != stream.settings().bufferCount) {
                    if (report.ledgerBreaks++ == 0)
                        report.ledgerFirstBreak = std::to_string(queued) + " queued + " + std::to_string(inFlight) +
                                                  " notices on their way";
                }
            });
            {
                std::lock_guard<std::recursive_mutex> lock(shared.lock);
                report.seconds = std::chrono::duration<double>(Clock::now() - runStart).count();
                report.underruns = device->underruns();
                report.looks = shared.looks;
                report.lateLooks = shared.lateLooks;
                report.closeLooks = shared.closeLooks;
                report.shortPasses = shared.shortPasses;
                report.leastAhead = shared.leastAhead;
                report.loudestDb = shared.loudestDb;
                shared.live = false;
                shared.inFlight.clear();
                QTest::mouseClick(dialog->startButton(), Qt::LeftButton);
            }
            runs.push_back(report);
            ASSERT_FALSE(dialog->isRunning());

            // Stopped: the pending replay ticks fire once and arm nothing.
            runFor(100);
            auto fault = [&](const std::string& what) {
                stopFaults.push_back("run " + std::to_string(run) + " (" + report.source + "): " + what);
            };
            for (int k = 0; k < kMaxInstruments; ++k)
                if (dialog->replayTimers()->isArmed(k))
                    fault("slot " + std::to_string(k) + "'s replay is still armed");
            if (dialog->sineSynth()->isVibratoRunning())
                fault("the vibrato thread runs");
            if (dialog->sineSynth()->isRunning() || dialog->pluginHost()->isRunning())
                fault("a sound path still runs");
            if (device->queuedCount() != 0 || device->isOpen())
                fault("the device is open or holds buffers");
            int threads = threadCount();
            for (int i = 0; i < 100 && threads != threadsBefore; ++i) {
                std::this_thread::sleep_for(10ms);
                threads = threadCount();
            }
            if (threads != threadsBefore)
                fault(std::to_string(threads) + " threads, " + std::to_string(threadsBefore) +
                      " before the first start: " + threadList());
            const QString elapsed = dialog->elapsedDisplay()->text();
            const std::uint64_t sinePasses = dialog->sineSynth()->passCount();
            const std::uint64_t hostPasses = dialog->pluginHost()->stream().passCount();
            const double phase = model().vibratoPhase();
            std::array<std::int32_t, kMaxInstruments> positions{};
            for (int k = 0; k < kMaxInstruments; ++k)
                positions[static_cast<std::size_t>(k)] = playEngine().replayPosition(k);
            std::uint64_t posted = 0;
            {
                std::lock_guard<std::recursive_mutex> lock(shared.lock);
                posted = shared.posted;
            }
            // Longer than the elapsed-time timer's second.
            runFor(1100, [&] { sampleResidentSize(afterWarmUp); });
            if (dialog->elapsedDisplay()->text() != elapsed)
                fault("the elapsed time went on");
            if (dialog->sineSynth()->passCount() != sinePasses || dialog->pluginHost()->stream().passCount() != hostPasses)
                fault("render passes ran");
            if (model().vibratoPhase() != phase)
                fault("the vibrato went on");
            for (int k = 0; k < kMaxInstruments; ++k)
                if (playEngine().replayPosition(k) != positions[static_cast<std::size_t>(k)])
                    fault("slot " + std::to_string(k) + " went on replaying");
            {
                std::lock_guard<std::recursive_mutex> lock(shared.lock);
                if (shared.posted != posted)
                    fault("done notices came");
            }
            const RunReport& r = runs.back();
            std::printf("run %3d %-9s %4.1f s  resident %6.1f MiB  threads %d  late %llu/%llu (least ahead %d "
                        "frames)  short passes %llu/%llu  underruns %llu  loudest %.1f dB  hand moves %llu\n",
                        run, r.source.c_str(), r.seconds, residentMiB(), threads,
                        static_cast<unsigned long long>(r.lateLooks), static_cast<unsigned long long>(r.looks),
                        r.leastAhead, static_cast<unsigned long long>(r.shortPasses),
                        static_cast<unsigned long long>(r.closeLooks), static_cast<unsigned long long>(r.underruns), r.loudestDb,
                        static_cast<unsigned long long>(hands.moves()));
            std::fflush(stdout);
        }
    }
    runFor(200);

    for (const std::string& f : stopFaults)
        ADD_FAILURE() << f;
    std::uint64_t looks = 0;
    std::uint64_t late = 0;
    std::uint64_t closeLooks = 0;
    std::uint64_t shortPasses = 0;
    for (const RunReport& r : runs) {
        looks += r.looks;
        late += r.lateLooks;
        closeLooks += r.closeLooks;
        shortPasses += r.shortPasses;
        EXPECT_EQ(r.ledgerBreaks, 0) << r.source << ": a buffer neither queued nor on its way back ("
                                     << r.ledgerFirstBreak << ")";
        EXPECT_EQ(r.underruns, 0u) << r.source << ": the device ran out of queued buffers";
        EXPECT_GT(r.looks, 0u) << r.source;
        EXPECT_GT(r.loudestDb, -40.0) << r.source << ": nothing was heard";
    }
    EXPECT_LE(static_cast<double>(late), kLateShareAllowed * static_cast<double>(looks))
        << late << " of " << looks << " looks found the device playing frames not yet rendered";
    EXPECT_LE(static_cast<double>(shortPasses), kLateShareAllowed * static_cast<double>(closeLooks))
        << shortPasses << " of " << closeLooks << " looks found a pass that left frames unrendered";
    {
        std::lock_guard<std::recursive_mutex> lock(shared.lock);
        EXPECT_EQ(shared.posted, shared.handled) << "done notices posted and handled";
    }
    EXPECT_TRUE(messages.texts().empty()) << messages.texts().front();

    ASSERT_FALSE(resident.empty());
    const std::size_t fifth = std::max<std::size_t>(1, resident.size() / 5);
    const double first = std::accumulate(resident.begin(), resident.begin() + static_cast<long>(fifth), 0.0) /
                         static_cast<double>(fifth);
    const double last = std::accumulate(resident.end() - static_cast<long>(fifth), resident.end(), 0.0) /
                        static_cast<double>(fifth);
    const auto [least, most] = std::minmax_element(resident.begin(), resident.end());
    std::printf("resident: %.1f MiB before the first start, %.1f MiB at the end of the warm-up (%zu samples); "
                "after it %zu samples from %.1f to %.1f MiB, first fifth %.2f MiB, last fifth %.2f MiB, "
                "growth %+.2f MiB\n",
                residentBefore, warmUpResident.empty() ? 0.0 : warmUpResident.back(), warmUpResident.size(),
                resident.size(), *least, *most, first, last, last - first);
    if (kResidentSizeMeaningful) {
        EXPECT_LE(last - first, kResidentToleranceMiB) << "the resident size grows";
    }
}

}  // namespace
}  // namespace tavimbo
