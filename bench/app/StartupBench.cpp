// Start-up and resident memory of the program, each measured in a process of
// its own: the benchmark forks, and the child executes this same program
// again (so the same libraries load) in one of its child modes, in the run
// directory, on Qt's offscreen platform or on a private X server (Xvfb) the
// benchmark starts. The child reports through a pipe.
//
// BM_StartupToMappedX11: start-up as a user sees it. From just before the
// child's exec to the moment the X server maps the main window, seen from
// outside the child: the benchmark watches the server's root window for
// MapNotify and the child names its window (winId) in its reply. The
// program's start and the peer dialog's (below) alternate, 30 of each after
// one unmeasured start of each; map_ms and peer_map_ms are the medians,
// the _p25/_p75 counters the quartiles over the runs, ratio the ratio of
// the medians and ratio_low/ratio_high its 95 % interval from resampling
// the pairs. paint_ms, instrument_map_ms and plugin_ms follow the rest of
// the program's start on X11 (the main window's first paint, the first
// instrument window mapped, its plug-in loaded). Without Xvfb the X11
// benchmarks skip themselves, saying so.
//
// BM_StartupToFirstPaint/0: the program's own start (TavimboApp::run: the
// application object, the Japanese Qt texts, the message and path dialogs,
// the main dialog and its first instrument, the modal loop). An application
// event filter, installed the moment the application object is built, notes
// when the main dialog is first shown (Show), when its window is first
// exposed (Expose) and when it first receives a Paint event. The times count
// from just before the child's exec; the iteration time is the first paint,
// and frame_ms the moment that first paint has run (the next turn of the
// event loop). instrument_paint_ms is the first paint of the first
// instrument's window, which follows the main dialog's; plugin_ms the moment
// the first instrument's window has painted and its plug-in, read after the
// main dialog's first paint, has loaded (the whole start done). With
// TAVIMBO_STARTUP_SHOTS naming a folder, the child then saves what every
// window shows there (MainDialog.png, InstrumentDialog.png).
// BM_StartupToFirstPaint/1: the same for a minimal dialog built here with
// the dialogs' font and one button, as the peer of the program's.
//
// BM_IdleMemory/n (offscreen) and BM_IdleMemoryX11/n: the program started
// as above, n instruments in all, and VmRSS once it has stopped moving; n = 0
// is the peer dialog.
//
// BM_IdleAndImportMemory/kind: the program started as above; once its main
// dialog has painted, three more instruments are added (four in all), and
// VmRSS is read from /proc/self/status when it has stopped moving. Then the
// peak is reset (/proc/self/clear_refs) and a MIDI file of about 320 KB is
// imported into the first instrument as the program imports it; VmHWM is
// the peak resident size during the import. kind picks the file: 0 and 1
// the densest file the reader accepts (program changes with running status,
// two bytes an event) in one track and in 63, 2 a Format 0 file that the
// split to channels makes the most events of, 3 a musical file of 300 KB, 4
// and 5 the densest file whose tracks first run up a distance of more than
// 2^31 ticks through ends of track (in 5 all dense events in the last track).
// import_ms is the time of that first import in the process; the same
// import follows once more for second_import_ms.

#include "app/DialogUnits.h"
#include "app/InstrumentDialog.h"
#include "app/MainDialog.h"
#include "app/Session.h"
#include "app/TavimboApp.h"
#include "bench/app/PrivateXServer.h"
#include "host/PluginHost.h"
#include "midi/MidiImport.h"
#include "model/MessageSeam.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QImage>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <QWindow>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <poll.h>
#include <random>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace tavimbo;
using bench::PrivateXServer;

std::int64_t monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// A field of /proc/self/status in kB (VmRSS, VmHWM), or -1.
long statusKb(const char* field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':')
            return std::strtol(line.c_str() + n + 1, nullptr, 10);
    return -1;
}

// ---------------------------------------------------------------- the child

enum class Mode { kProgram, kPeer, kMemory, kIdle, kPeerIdle };

struct ChildState {
    Mode mode = Mode::kProgram;
    int fd = -1;
    std::int64_t t0 = 0;
    std::string midiPath;
    int instruments = kMaxInstruments;
    QWidget* target = nullptr;
    std::int64_t shown = -1;
    std::int64_t exposed = -1;
    std::int64_t painted = -1;
    std::int64_t instrumentPainted = -1;
    bool done = false;
};
ChildState g_child;

[[noreturn]] void reply(const std::string& text, int code)
{
    const std::string line = text + "\n";
    std::size_t at = 0;
    while (at < line.size()) {
        const ssize_t n = ::write(g_child.fd, line.data() + at, line.size() - at);
        if (n <= 0 && errno != EINTR)
            break;
        if (n > 0)
            at += static_cast<std::size_t>(n);
    }
    ::close(g_child.fd);
    std::fflush(nullptr);
    _exit(code);  // the figure is taken; the teardown is nobody's start-up
}

double msSinceExec(std::int64_t t) { return t < 0 ? -1.0 : static_cast<double>(t - g_child.t0) * 1e-6; }

class SilentMessages : public MessagePresenter {
public:
    int count = 0;
    std::string first;
    void present(const std::string& text, const std::string&, MessageModality) override
    {
        if (count++ == 0)
            first = text;
    }
};

// Runs then(idle kB, seconds it took) once the resident size rests: at
// least a second gone and the last five samples (half a second) within 64 kB
// of each other, or five seconds gone.
void whenResidentSizeRests(QObject* context, std::function<void(long, double)> then)
{
    auto* timer = new QTimer(context);
    auto samples = std::make_shared<std::vector<long>>();
    const std::int64_t begin = monotonicNs();
    QObject::connect(timer, &QTimer::timeout, context, [timer, samples, begin, then] {
        samples->push_back(statusKb("VmRSS"));
        const double elapsed = static_cast<double>(monotonicNs() - begin) * 1e-9;
        bool steady = false;
        if (samples->size() >= 5) {
            const auto last = samples->end() - 5;
            const auto [lo, hi] = std::minmax_element(last, samples->end());
            steady = *hi - *lo <= 64;
        }
        if (!((elapsed >= 1.0 && steady) || elapsed >= 5.0))
            return;
        timer->stop();
        then(samples->back(), elapsed);
    });
    timer->start(100);
}

// The peer dialog's resident size once it rests.
void measurePeerIdle(QWidget* peer)
{
    whenResidentSizeRests(peer, [](long idleKb, double elapsed) {
        std::ostringstream out;
        out << "instruments=0 idle_kb=" << idleKb << " settle_s=" << elapsed;
        reply(out.str(), 0);
    });
}

// n instruments in all, then the resident size once it rests.
void measureIdle(MainDialog* dialog, int n)
{
    while (dialog->instrumentCount() < n)
        dialog->addInstrument();
    dialog->finishWaitingInstrument();  // every instrument's plug-in counts
    whenResidentSizeRests(dialog, [dialog](long idleKb, double elapsed) {
        std::ostringstream out;
        out << "instruments=" << dialog->instrumentCount() << " loaded=" << dialog->pluginHost()->loadedCount()
            << " idle_kb=" << idleKb << " settle_s=" << elapsed;
        reply(out.str(), 0);
    });
}

// Four instruments, the resident size once it rests, then one import.
void measureMemory(MainDialog* dialog)
{
    while (dialog->instrumentCount() < kMaxInstruments)
        dialog->addInstrument();
    whenResidentSizeRests(dialog, [dialog](long idleKb, double elapsed) {

        SilentMessages silent;
        MessagePresenter* previous = installMessagePresenter(&silent);
        std::ofstream("/proc/self/clear_refs") << "5";  // VmHWM := VmRSS
        const long resetKb = statusKb("VmHWM");
        const std::int64_t t = monotonicNs();
        const bool ok = importMidi(dialog->session().model(), 0, g_child.midiPath, dialog->instrument(0)->recordBuffer(), [] { return 1; });
        const double importMs = static_cast<double>(monotonicNs() - t) * 1e-6;
        const long peakKb = statusKb("VmHWM");
        const long afterKb = statusKb("VmRSS");
        // The same import once more, in a process that has done one.
        const std::int64_t t2 = monotonicNs();
        importMidi(dialog->session().model(), 0, g_child.midiPath, dialog->instrument(0)->recordBuffer(), [] { return 1; });
        const double againMs = static_cast<double>(monotonicNs() - t2) * 1e-6;
        installMessagePresenter(previous);
        std::ostringstream out;
        out << "ok=" << (ok ? 1 : 0) << " instruments=" << dialog->instrumentCount()
            << " idle_kb=" << idleKb << " reset_kb=" << resetKb << " peak_kb=" << peakKb << " after_kb=" << afterKb
            << " import_ms=" << importMs << " again_ms=" << againMs << " settle_s=" << elapsed
            << " entries=" << dialog->instrument(0)->recordBuffer().count() << " messages=" << silent.count;
        if (silent.count > 0)
            std::fprintf(stderr, "import message: %s\n", silent.first.c_str());
        reply(out.str(), 0);
    });
}

// What every window shows, as <class>.png in the folder.
void saveShots(const char* folder)
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible())
            continue;
        QString name = QString::fromLatin1(w->metaObject()->className());
        name = name.mid(name.lastIndexOf(QLatin1Char(':')) + 1);
        w->grab().toImage().save(QString::fromLocal8Bit(folder) + QLatin1Char('/') + name + QStringLiteral(".png"));
    }
}

class Probe : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() == QEvent::Paint && g_child.instrumentPainted < 0 && qobject_cast<InstrumentDialog*>(o))
            g_child.instrumentPainted = monotonicNs();
        if (g_child.done)
            return false;
        switch (e->type()) {
        case QEvent::Show:
            if (!g_child.target && isTarget(o))
                g_child.target = static_cast<QWidget*>(o);
            if (o == g_child.target && g_child.shown < 0)
                g_child.shown = monotonicNs();
            break;
        case QEvent::Expose:
            if (g_child.target && g_child.exposed < 0 && o == g_child.target->windowHandle())
                g_child.exposed = monotonicNs();
            break;
        case QEvent::Paint:
            if (g_child.target && o == g_child.target && g_child.painted < 0) {
                g_child.painted = monotonicNs();
                g_child.done = true;
                // After this paint has run: report, or go on to the memory.
                QMetaObject::invokeMethod(this, [this] { firstFrameDone(); }, Qt::QueuedConnection);
            }
            break;
        default:
            break;
        }
        return false;
    }

private:
    static bool isTarget(QObject* o)
    {
        if (g_child.mode == Mode::kPeer || g_child.mode == Mode::kPeerIdle)
            return o->objectName() == QLatin1String("startup-peer");
        return qobject_cast<MainDialog*>(o) != nullptr;
    }

    void firstFrameDone()
    {
        const std::int64_t framed = monotonicNs();
        std::ostringstream out;
        // The clock's start and the window's identity, for a parent that sees
        // the window mapped from outside.
        out << "t0_ns=" << g_child.t0 << " window=" << g_child.target->winId();
        out << " show_ms=" << msSinceExec(g_child.shown) << " expose_ms=" << msSinceExec(g_child.exposed)
            << " paint_ms=" << msSinceExec(g_child.painted) << " frame_ms=" << msSinceExec(framed);
        if (g_child.mode == Mode::kPeer)
            reply(out.str(), 0);
        if (g_child.mode == Mode::kPeerIdle) {
            measurePeerIdle(g_child.target);
            return;
        }
        auto* dialog = static_cast<MainDialog*>(g_child.target);
        if (g_child.mode == Mode::kMemory) {
            measureMemory(dialog);
            return;
        }
        if (g_child.mode == Mode::kIdle) {
            measureIdle(dialog, g_child.instruments);
            return;
        }
        // The rest of the start: the instrument window and the plug-in that
        // may follow the first paint.
        auto* poll = new QTimer(dialog);
        QObject::connect(poll, &QTimer::timeout, dialog, [dialog, poll, text = out.str()] {
            if (dialog->isInstrumentWaiting() || g_child.instrumentPainted < 0)
                return;
            poll->stop();
            std::ostringstream done;
            done << text << " instrument_paint_ms=" << msSinceExec(g_child.instrumentPainted)
                 << " plugin_ms=" << msSinceExec(monotonicNs())
                 << " instrument_window=" << dialog->instrument(0)->winId();
            if (const char* folder = std::getenv("TAVIMBO_STARTUP_SHOTS"))
                saveShots(folder);
            reply(done.str(), 0);
        });
        poll->start(0);
    }
};

// Runs when the application object is built, before anything is shown.
void installProbe()
{
    QCoreApplication* app = QCoreApplication::instance();
    app->installEventFilter(new Probe(app));
    // A child that never paints still answers.
    QTimer::singleShot(30000, app, [] { reply("error=timeout", 2); });
}

int runPeer(int argc, char** argv)
{
    QApplication app(argc, argv);
    installProbe();
    QDialog dialog;
    dialog.setObjectName(QStringLiteral("startup-peer"));
    dialog.setWindowTitle(QStringLiteral("Tavimbo"));
    dialog.setFont(dialogFont());
    const DialogUnits du = DialogUnits::forFont(dialog.font());
    auto* button = new QPushButton(QStringLiteral("終了"), &dialog);
    button->setGeometry(du.rect(7, 219, 62, 34));
    dialog.setFixedSize(du.x(75), du.y(260));
    return dialog.exec();
}

// argv: self --child program|peer|peer-idle|memory|idle <fd> <t0 ns> [midi file | instruments]
int childMain(int argc, char** argv)
{
    if (argc < 5)
        return 2;
    const std::string mode = argv[2];
    g_child.mode = mode == "peer"        ? Mode::kPeer
                   : mode == "peer-idle" ? Mode::kPeerIdle
                   : mode == "memory"    ? Mode::kMemory
                   : mode == "idle"      ? Mode::kIdle
                                         : Mode::kProgram;
    g_child.fd = std::atoi(argv[3]);
    g_child.t0 = std::strtoll(argv[4], nullptr, 10);
    if (argc > 5 && g_child.mode == Mode::kIdle)
        g_child.instruments = std::clamp(std::atoi(argv[5]), 1, kMaxInstruments);
    else if (argc > 5)
        g_child.midiPath = argv[5];
    int qtArgc = 1;
    if (g_child.mode == Mode::kPeer || g_child.mode == Mode::kPeerIdle)
        return runPeer(qtArgc, argv);
    // The program's own start, the probe hooked into its application object.
    qAddPreRoutine(installProbe);
    TavimboApp app;
    return app.run(qtArgc, argv);
}

// --------------------------------------------------------------- the parent

std::string runDirectory()
{
    if (const char* dir = std::getenv("TAVIMBO_RUN_DIR"))
        return dir;
    return TAVIMBO_BENCH_RUN_DIR;
}

// Writes the decimal digits of v into buf (async-signal-safe).
void formatDecimal(std::int64_t v, char* buf)
{
    char tmp[24];
    int n = 0;
    do {
        tmp[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v > 0);
    for (int i = 0; i < n; ++i)
        buf[i] = tmp[n - 1 - i];
    buf[n] = '\0';
}

// Where a child draws: Qt's offscreen platform, or the private X server.
enum class Platform { kOffscreen, kX11 };

// The environment of a child: this one's, drawing on the platform.
std::vector<std::string> childEnvironment(Platform platform, const PrivateXServer* x)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "QT_QPA_PLATFORM=", 16) != 0 && std::strncmp(*e, "DISPLAY=", 8) != 0)
            env.emplace_back(*e);
    if (platform == Platform::kX11) {
        env.emplace_back("QT_QPA_PLATFORM=xcb");
        env.emplace_back("DISPLAY=" + x->display());
    } else {
        env.emplace_back("QT_QPA_PLATFORM=offscreen");
    }
    return env;
}

// One child: its reply as key=value pairs; empty when it failed. extra is the
// MIDI file of the memory mode or the instrument count of the idle mode. On
// X11 the reply gains map_ms and, for the program, instrument_map_ms: when
// the server mapped the window the child names (window=, instrument_window=),
// as the benchmark saw it, from the child's t0_ns.
std::map<std::string, double> runChild(const char* mode, const std::string& extra = {},
                                       Platform platform = Platform::kOffscreen, PrivateXServer* x = nullptr)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    char fdArg[16];
    std::snprintf(fdArg, sizeof fdArg, "%d", fds[1]);
    char t0Arg[24] = "0";
    std::error_code error;
    std::string self = std::filesystem::read_symlink("/proc/self/exe", error).string();
    if (error)
        return {};
    std::vector<char*> args{self.data(), const_cast<char*>("--child"), const_cast<char*>(mode), fdArg, t0Arg};
    std::string path = extra;
    if (!path.empty())
        args.push_back(path.data());
    args.push_back(nullptr);
    std::vector<std::string> env = childEnvironment(platform, x);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string dir = runDirectory();
    if (x)
        x->forgetMaps();

    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        if (::chdir(dir.c_str()) != 0)
            _exit(126);
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        formatDecimal(static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec, t0Arg);
        ::execve(self.c_str(), args.data(), envp.data());
        _exit(127);
    }
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return {};
    }
    std::string text;
    char buf[512];
    // The pipe, and the X server's events as they come.
    pollfd p[2] = {{fds[0], POLLIN, 0}, {x ? x->eventFd() : -1, POLLIN, 0}};
    bool closed = false;  // the child closed its end: it has answered or ended
    while (!closed && ::poll(p, 2, 60000) > 0) {
        if (p[1].revents & POLLIN)
            x->readEvents();
        if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            closed = true;
        else
            text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    if (!closed)
        ::kill(pid, SIGKILL);  // a minute without a word
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::map<std::string, double> values;
    std::istringstream in(text);
    std::string pair;
    while (in >> pair) {
        const auto eq = pair.find('=');
        if (eq != std::string::npos)
            values[pair.substr(0, eq)] = std::strtod(pair.c_str() + eq + 1, nullptr);
    }
    if (values.count("error") || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "startup_bench: the %s child answered \"%s\" and %s %d\n", mode, text.c_str(),
                     WIFEXITED(status) ? "exited with" : "ended by signal",
                     WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
        return {};
    }
    if (x) {
        x->readEvents();
        const auto t0 = static_cast<std::int64_t>(values["t0_ns"]);
        auto mapMs = [&](const char* window, const char* key) {
            if (!values.count(window))
                return;
            const std::int64_t t = x->mapTime(static_cast<std::uint32_t>(values[window]));
            values[key] = t < 0 ? -1.0 : static_cast<double>(t - t0) * 1e-6;
        };
        mapMs("window", "map_ms");
        mapMs("instrument_window", "instrument_map_ms");
    }
    return values;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    const std::size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

void BM_StartupToFirstPaint(benchmark::State& state)
{
    const char* mode = state.range(0) == 0 ? "program" : "peer";
    runChild(mode);  // the files into the page cache: every start is a warm one
    std::vector<double> show, expose, paint, frame, instrumentPaint, plugin;
    for (auto _ : state) {
        const auto v = runChild(mode);
        if (v.empty() || v.at("paint_ms") < 0) {
            state.SkipWithError("the child did not report a painted window");
            return;
        }
        show.push_back(v.at("show_ms"));
        expose.push_back(v.at("expose_ms"));
        paint.push_back(v.at("paint_ms"));
        frame.push_back(v.at("frame_ms"));
        if (v.count("plugin_ms")) {
            instrumentPaint.push_back(v.at("instrument_paint_ms"));
            plugin.push_back(v.at("plugin_ms"));
        }
        state.SetIterationTime(v.at("paint_ms") * 1e-3);
    }
    state.counters["show_ms"] = median(show);
    state.counters["expose_ms"] = median(expose);
    state.counters["paint_ms"] = median(paint);
    state.counters["frame_ms"] = median(frame);
    if (!plugin.empty()) {
        state.counters["instrument_paint_ms"] = median(instrumentPaint);
        state.counters["plugin_ms"] = median(plugin);
    }
    state.counters["paint_min_ms"] = *std::min_element(paint.begin(), paint.end());
    state.counters["paint_max_ms"] = *std::max_element(paint.begin(), paint.end());
    state.SetLabel(state.range(0) == 0 ? "program main dialog" : "peer dialog");
}
BENCHMARK(BM_StartupToFirstPaint)->Arg(0)->Arg(1)->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);

// The private X server, started by the first X11 benchmark and kept for the
// rest of the run.
PrivateXServer& xServer()
{
    static PrivateXServer server;
    return server;
}

// The value at q (0..1) of the sorted runs, between neighbours.
double quantile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    const double at = q * static_cast<double>(v.size() - 1);
    const auto below = static_cast<std::size_t>(at);
    const std::size_t above = std::min(below + 1, v.size() - 1);
    return v[below] + (at - static_cast<double>(below)) * (v[above] - v[below]);
}

// The ratio of the medians of a to b, runs paired by index, and its 95 %
// interval from resampling the pairs (a fixed seed: the same runs give the
// same interval).
struct Ratio {
    double value = 0.0;
    double low = 0.0;
    double high = 0.0;
};

Ratio ratioOfMedians(const std::vector<double>& a, const std::vector<double>& b)
{
    Ratio r;
    r.value = median(a) / median(b);
    std::mt19937 random(1);
    std::uniform_int_distribution<std::size_t> pick(0, a.size() - 1);
    std::vector<double> ratios, sa(a.size()), sb(b.size());
    constexpr int kResamples = 2000;
    for (int k = 0; k < kResamples; ++k) {
        for (std::size_t i = 0; i < a.size(); ++i) {
            const std::size_t j = pick(random);
            sa[i] = a[j];
            sb[i] = b[j];
        }
        ratios.push_back(median(sa) / median(sb));
    }
    r.low = quantile(ratios, 0.025);
    r.high = quantile(ratios, 0.975);
    return r;
}

// Start-up as a user sees it: from just before the exec to the main window
// mapped by the X server, the program's start and the peer dialog's in
// turn, kMappedPairs of each after one unmeasured start of each.
constexpr int kMappedPairs = 30;

void BM_StartupToMappedX11(benchmark::State& state)
{
    PrivateXServer& x = xServer();
    if (!x.isRunning()) {
        state.SkipWithError(("not on this machine: " + x.whyNot()).c_str());
        return;
    }
    runChild("program", {}, Platform::kX11, &x);
    runChild("peer", {}, Platform::kX11, &x);
    std::vector<double> program, peer, paint, instrumentMap, plugin;
    for (auto _ : state) {
        for (int i = 0; i < kMappedPairs; ++i) {
            for (const bool ours : {true, false}) {
                const auto v = runChild(ours ? "program" : "peer", {}, Platform::kX11, &x);
                if (v.empty() || !v.count("map_ms") || v.at("map_ms") < 0) {
                    state.SkipWithError("the X server was not seen mapping the child's window");
                    return;
                }
                if (!ours) {
                    peer.push_back(v.at("map_ms"));
                    continue;
                }
                program.push_back(v.at("map_ms"));
                paint.push_back(v.at("paint_ms"));
                instrumentMap.push_back(v.count("instrument_map_ms") ? v.at("instrument_map_ms") : -1.0);
                plugin.push_back(v.count("plugin_ms") ? v.at("plugin_ms") : -1.0);
            }
        }
        state.SetIterationTime(median(program) * 1e-3);
    }
    const Ratio r = ratioOfMedians(program, peer);
    state.counters["map_ms"] = median(program);
    state.counters["map_p25_ms"] = quantile(program, 0.25);
    state.counters["map_p75_ms"] = quantile(program, 0.75);
    state.counters["peer_map_ms"] = median(peer);
    state.counters["peer_map_p25_ms"] = quantile(peer, 0.25);
    state.counters["peer_map_p75_ms"] = quantile(peer, 0.75);
    state.counters["ratio"] = r.value;
    state.counters["ratio_low"] = r.low;
    state.counters["ratio_high"] = r.high;
    state.counters["paint_ms"] = median(paint);
    state.counters["instrument_map_ms"] = median(instrumentMap);
    state.counters["plugin_ms"] = median(plugin);
    state.counters["runs"] = static_cast<double>(program.size());
    state.SetLabel("program main window against the peer dialog, interleaved");
}
BENCHMARK(BM_StartupToMappedX11)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The idle resident size of the program with n instruments, or of the peer
// dialog (n = 0).
void idleMemory(benchmark::State& state, Platform platform)
{
    PrivateXServer* x = nullptr;
    if (platform == Platform::kX11) {
        x = &xServer();
        if (!x->isRunning()) {
            state.SkipWithError(("not on this machine: " + x->whyNot()).c_str());
            return;
        }
    }
    const int n = static_cast<int>(state.range(0));
    const std::string instruments = std::to_string(n);
    std::map<std::string, double> v;
    for (auto _ : state) {
        v = n == 0 ? runChild("peer-idle", {}, platform, x) : runChild("idle", instruments, platform, x);
        if (v.empty() || v["instruments"] != static_cast<double>(n)) {
            state.SkipWithError("the child did not open the instruments");
            return;
        }
        state.SetIterationTime(v["settle_s"]);
    }
    state.counters["idle_rss_MB"] = v["idle_kb"] / 1024.0;
    if (n > 0)
        state.counters["plugins"] = v["loaded"];
    state.SetLabel(n == 0 ? "peer dialog" : instruments + (n == 1 ? " instrument" : " instruments"));
}

void BM_IdleMemory(benchmark::State& state) { idleMemory(state, Platform::kOffscreen); }
BENCHMARK(BM_IdleMemory)->Arg(0)->Arg(1)->Arg(4)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_IdleMemoryX11(benchmark::State& state) { idleMemory(state, Platform::kX11); }
BENCHMARK(BM_IdleMemoryX11)->Arg(0)->Arg(1)->Arg(4)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// ------------------------------------------------------------- MIDI files

using Bytes = std::vector<std::uint8_t>;

void putBe(Bytes& out, std::uint32_t v, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void putVarLen(Bytes& out, std::uint32_t v)
{
    std::uint8_t groups[5];
    int n = 0;
    do {
        groups[n++] = static_cast<std::uint8_t>(v & 0x7F);
        v >>= 7;
    } while (v != 0);
    while (n-- > 0)
        out.push_back(static_cast<std::uint8_t>(groups[n] | (n ? 0x80 : 0)));
}

Bytes header(int format, int tracks)
{
    Bytes file{'M', 'T', 'h', 'd', 0, 0, 0, 6};
    putBe(file, static_cast<std::uint32_t>(format), 2);
    putBe(file, static_cast<std::uint32_t>(tracks), 2);
    putBe(file, 480, 2);
    return file;
}

void appendTrack(Bytes& file, const Bytes& body)
{
    file.insert(file.end(), {'M', 'T', 'r', 'k'});
    putBe(file, static_cast<std::uint32_t>(body.size()), 4);
    file.insert(file.end(), body.begin(), body.end());
}

// Program changes with running status, two bytes an event, in `tracks`
// tracks, up to `size` bytes.
Bytes denseFile(int tracks, std::size_t size)
{
    Bytes file = header(1, tracks);
    const std::size_t perTrack = (size - 14) / static_cast<std::size_t>(tracks) - 8;
    for (int t = 0; t < tracks; ++t) {
        Bytes b{0x00, static_cast<std::uint8_t>(0xC0 | (t % 16)), 0x01};
        while (b.size() + 2 + 4 <= perTrack)
            b.insert(b.end(), {0x00, 0x05});
        b.insert(b.end(), {0x00, 0xFF, 0x2F, 0x00});
        appendTrack(file, b);
    }
    return file;
}

// As denseFile, but every track first runs up a distance of more than 2^31
// ticks through nine ends of track of the longest delta each. With `shortTracks`
// all tracks but the last hold only that distance and the last holds all
// the dense events.
Bytes distantDenseFile(int tracks, std::size_t size, bool shortTracks)
{
    Bytes file = header(1, tracks);
    const std::size_t perTrack = (size - 14) / static_cast<std::size_t>(tracks) - 8;
    for (int t = 0; t < tracks; ++t) {
        const auto program = static_cast<std::uint8_t>(0xC0 | (t % 16));
        Bytes b{0x00, program, 0x01};
        const bool last = t + 1 == tracks;
        if (!shortTracks || !last) {
            for (int k = 0; k < 9; ++k) {
                putVarLen(b, 0x0FFFFFFF);
                b.insert(b.end(), {0xFF, 0x2F, 0x00});
            }
            b.insert(b.end(), {0x00, program, 0x01});
        }
        if (!shortTracks) {
            while (b.size() + 2 + 4 <= perTrack)
                b.insert(b.end(), {0x00, 0x05});
        } else if (last) {
            while (file.size() + 8 + b.size() + 2 + 4 <= size)
                b.insert(b.end(), {0x00, 0x05});
        }
        b.insert(b.end(), {0x00, 0xFF, 0x2F, 0x00});
        appendTrack(file, b);
    }
    return file;
}

// Format 0: rounds of a program change on each of the 16 channels, each
// round closed by an end of track that every channel's track receives.
Bytes splitFile(std::size_t size)
{
    Bytes b;
    while (b.size() + 52 + 4 <= size - 22) {
        for (int c = 0; c < 16; ++c)
            b.insert(b.end(), {0x00, static_cast<std::uint8_t>(0xC0 | c), 0x05});
        b.insert(b.end(), {0x01, 0xFF, 0x2F, 0x00});
    }
    b.insert(b.end(), {0x00, 0xFF, 0x2F, 0x00});
    Bytes file = header(0, 1);
    appendTrack(file, b);
    return file;
}

// One track of notes on channel 1 (running status, now and then a chord).
Bytes musicalFile(std::size_t size)
{
    std::mt19937 rng(5);
    Bytes b{0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0x90};
    bool first = true;
    while (b.size() + 40 < size - 22) {
        const auto note = static_cast<std::uint8_t>(48 + rng() % 36);
        const int chord = rng() % 5 == 0 ? 3 : 1;
        for (int k = 0; k < chord; ++k) {
            if (!first)
                b.push_back(0x00);
            first = false;
            b.push_back(static_cast<std::uint8_t>(note + 4 * k));
            b.push_back(90);
        }
        const auto length = static_cast<std::uint32_t>(60 + rng() % 420);
        for (int k = 0; k < chord; ++k) {
            putVarLen(b, k == 0 ? length : 0);
            b.push_back(static_cast<std::uint8_t>(note + 4 * k));
            b.push_back(0);
        }
    }
    b.insert(b.end(), {0x00, 0xFF, 0x2F, 0x00});
    Bytes file = header(1, 1);
    appendTrack(file, b);
    return file;
}

constexpr std::size_t kDenseSize = 320 * 1024;  // the reader takes files below this size

Bytes fileOfKind(int kind)
{
    switch (kind) {
    case 0:
        return denseFile(1, kDenseSize);
    case 1:
        return denseFile(63, kDenseSize);
    case 2:
        return splitFile(kDenseSize);
    case 4:
        return distantDenseFile(63, kDenseSize, false);
    case 5:
        return distantDenseFile(63, kDenseSize, true);
    default:
        return musicalFile(300 * 1024);
    }
}

const char* kindName(int kind)
{
    static const char* const names[] = {"densest, 1 track",       "densest, 63 tracks",
                                        "format 0, split",        "musical",
                                        "densest, 63, far ends", "densest last of 63, far ends"};
    return names[std::clamp(kind, 0, 5)];
}

void BM_IdleAndImportMemory(benchmark::State& state)
{
    const int kind = static_cast<int>(state.range(0));
    const Bytes bytes = fileOfKind(kind);
    const std::string path =
        (std::filesystem::temp_directory_path() / ("tavimbo-startup-bench-" + std::to_string(::getpid()) + "-" +
                                                   std::to_string(kind) + ".mid"))
            .string();
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::map<std::string, double> v;
    for (auto _ : state) {
        v = runChild("memory", path);
        if (v.empty() || v["ok"] != 1.0 || v["instruments"] != kMaxInstruments) {
            std::filesystem::remove(path);
            state.SkipWithError("the child did not import the file with four instruments open");
            return;
        }
        state.SetIterationTime(v["import_ms"] * 1e-3);
    }
    std::filesystem::remove(path);
    constexpr double kMB = 1024.0;  // kB to MB
    state.counters["file_KB"] = static_cast<double>(bytes.size()) / 1024.0;
    state.counters["idle_rss_MB"] = v["idle_kb"] / kMB;
    state.counters["import_peak_MB"] = v["peak_kb"] / kMB;
    state.counters["import_rise_MB"] = (v["peak_kb"] - v["idle_kb"]) / kMB;
    state.counters["after_rss_MB"] = v["after_kb"] / kMB;
    state.counters["import_ms"] = v["import_ms"];
    state.counters["second_import_ms"] = v["again_ms"];
    state.counters["settle_s"] = v["settle_s"];
    state.counters["entries"] = v["entries"];
    state.SetLabel(kindName(kind));
}
BENCHMARK(BM_IdleAndImportMemory)
    ->DenseRange(0, 5)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    // A child draws where its parent chose.
    if (argc > 1 && std::strcmp(argv[1], "--child") == 0)
        return childMain(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
