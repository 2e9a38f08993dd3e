// Loading a MIDI file of about 300 KB: the time of a load (and of the whole
// import of one channel) and the memory it takes, side by side with portSMF
// reading the same file and merging its tracks into one.
//
// Two memory figures: peak_heap_MB, the peak of heap bytes in this process,
// counted by a replacement of the global allocation functions (reserved
// capacity included, touched or not); and peak_rss_MB, what one load adds to
// the resident peak of a fresh process that runs this program
// again for just that load (VmHWM after the load less VmHWM before it), with
// first_ms the time of that first load.
#include "midi/MidiFileLoader.h"
#include "midi/MidiImport.h"
#include "model/MessageSeam.h"

#include <benchmark/benchmark.h>

#ifdef TAVIMBO_BENCH_PORTSMF
#include <cstring>  // allegro.h uses memcpy without including it
#include <allegro.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <malloc.h>
#include <new>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

std::atomic<std::size_t> g_current{0};
std::atomic<std::size_t> g_peak{0};

void* counted(std::size_t n)
{
    void* p = std::malloc(n == 0 ? 1 : n);
    if (p) {
        const std::size_t now = g_current.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
        std::size_t peak = g_peak.load();
        while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
        }
    }
    return p;
}

// Kept out of line: inlined into the replaced operator delete, the compiler
// takes the pointer for one of operator new and warns about free().
[[gnu::noinline]] void uncounted(void* p)
{
    if (p) {
        g_current.fetch_sub(malloc_usable_size(p));
        std::free(p);
    }
}

}  // namespace

void* operator new(std::size_t n)
{
    if (void* p = counted(n))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return counted(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return counted(n); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { uncounted(p); }

namespace {

using Bytes = std::vector<std::uint8_t>;

class Silent : public tavimbo::MessagePresenter {
public:
    void present(const std::string&, const std::string&, tavimbo::MessageModality) override {}
};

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

void putBe(Bytes& out, std::uint32_t v, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A Format 1 file of `tracks` tracks, one channel each, of notes with
// running status and now and then a chord and a controller, grown until it
// is about `size` bytes.
Bytes makeFile(int tracks, std::size_t size)
{
    std::mt19937 rng(5);
    std::vector<Bytes> bodies(static_cast<std::size_t>(tracks));
    const std::size_t perTrack = (size - 14) / static_cast<std::size_t>(tracks) - 8 - 11;
    for (int t = 0; t < tracks; ++t) {
        Bytes& b = bodies[static_cast<std::size_t>(t)];
        const auto channel = static_cast<std::uint8_t>(t % 16);
        b.insert(b.end(), {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20});
        b.push_back(0x00);
        b.push_back(static_cast<std::uint8_t>(0x90 | channel));
        bool first = true;
        while (b.size() < perTrack) {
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
    }
    Bytes file{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1};
    putBe(file, static_cast<std::uint32_t>(tracks), 2);
    putBe(file, 480, 2);
    for (const Bytes& b : bodies) {
        file.insert(file.end(), {'M', 'T', 'r', 'k'});
        putBe(file, static_cast<std::uint32_t>(b.size()), 4);
        file.insert(file.end(), b.begin(), b.end());
    }
    return file;
}

// The densest file the reader meets: program changes with running status,
// two bytes an event, about 160,000 events in all, spread over `tracks`
// tracks: the most events a conversion to one track meets.
Bytes makeDenseFile(int tracks, std::size_t size)
{
    Bytes file{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1};
    putBe(file, static_cast<std::uint32_t>(tracks), 2);
    putBe(file, 480, 2);
    const std::size_t perTrack = (size - 14) / static_cast<std::size_t>(tracks) - 8;
    for (int t = 0; t < tracks; ++t) {
        Bytes b{0x00, static_cast<std::uint8_t>(0xC0 | (t % 16)), 0x01};
        while (b.size() + 2 + 4 <= perTrack)
            b.insert(b.end(), {0x00, 0x05});
        b.insert(b.end(), {0x00, 0xFF, 0x2F, 0x00});
        file.insert(file.end(), {'M', 'T', 'r', 'k'});
        putBe(file, static_cast<std::uint32_t>(b.size()), 4);
        file.insert(file.end(), b.begin(), b.end());
    }
    return file;
}

// As makeDenseFile, but every track first runs up a distance of more than
// 2^31 ticks through nine end-of-track events of the longest delta each,
// so that removing them during the merge holds a delta at its largest.
Bytes makeDistantDenseFile(int tracks, std::size_t size)
{
    Bytes file{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1};
    putBe(file, static_cast<std::uint32_t>(tracks), 2);
    putBe(file, 480, 2);
    const std::size_t perTrack = (size - 14) / static_cast<std::size_t>(tracks) - 8;
    for (int t = 0; t < tracks; ++t) {
        Bytes b{0x00, static_cast<std::uint8_t>(0xC0 | (t % 16)), 0x01};
        for (int k = 0; k < 9; ++k) {
            putVarLen(b, 0x0FFFFFFF);
            b.insert(b.end(), {0xFF, 0x2F, 0x00});
        }
        b.insert(b.end(), {0x00, static_cast<std::uint8_t>(0xC0 | (t % 16)), 0x01});
        while (b.size() + 2 + 4 <= perTrack)
            b.insert(b.end(), {0x00, 0x05});
        b.insert(b.end(), {0x00, 0xFF, 0x2F, 0x00});
        file.insert(file.end(), {'M', 'T', 'r', 'k'});
        putBe(file, static_cast<std::uint32_t>(b.size()), 4);
        file.insert(file.end(), b.begin(), b.end());
    }
    return file;
}

// The most work for a merge two tracks at a time: 62 short tracks of a
// distance run up by ends of track, so that no merge goes in one pass, and
// a last track holding all the rest of the densest events, merged first and
// then carried through every other merge.
Bytes makeDistantShortFile(int tracks, std::size_t size)
{
    Bytes file{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1};
    putBe(file, static_cast<std::uint32_t>(tracks), 2);
    putBe(file, 480, 2);
    for (int t = 0; t < tracks; ++t) {
        Bytes b{0x00, static_cast<std::uint8_t>(0xC0 | (t % 16)), 0x01};
        if (t + 1 < tracks) {
            for (int k = 0; k < 9; ++k) {
                putVarLen(b, 0x0FFFFFFF);
                b.insert(b.end(), {0xFF, 0x2F, 0x00});
            }
            b.insert(b.end(), {0x00, static_cast<std::uint8_t>(0xC0 | (t % 16)), 0x01});
        } else {
            while (file.size() + 8 + b.size() + 2 + 4 <= size)
                b.insert(b.end(), {0x00, 0x05});
        }
        b.insert(b.end(), {0x00, 0xFF, 0x2F, 0x00});
        file.insert(file.end(), {'M', 'T', 'r', 'k'});
        putBe(file, static_cast<std::uint32_t>(b.size()), 4);
        file.insert(file.end(), b.begin(), b.end());
    }
    return file;
}

// A Format 0 file that the split turns into the most events: rounds of one
// program change on each of the 16 channels, each round closed by an end of
// track, which every channel's track receives.
Bytes makeSplitFile(std::size_t size)
{
    Bytes b;
    while (b.size() + 52 + 4 <= size - 22) {
        for (int c = 0; c < 16; ++c)
            b.insert(b.end(), {0x00, static_cast<std::uint8_t>(0xC0 | c), 0x05});
        b.insert(b.end(), {0x01, 0xFF, 0x2F, 0x00});
    }
    b.insert(b.end(), {0x00, 0xFF, 0x2F, 0x00});
    Bytes file{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1};
    putBe(file, 480, 2);
    file.insert(file.end(), {'M', 'T', 'r', 'k'});
    putBe(file, static_cast<std::uint32_t>(b.size()), 4);
    file.insert(file.end(), b.begin(), b.end());
    return file;
}

// The files the benchmarks read, by range(1).
enum FileKind : int { kMusical = 0, kDense = 1, kDistantDense = 2, kSplit = 3, kDistantShort = 4 };

std::string writeFile(int tracks, int kind = kMusical)
{
    Bytes bytes;
    switch (kind) {
    case kDense:
        bytes = makeDenseFile(tracks, 320 * 1024);
        break;
    case kDistantDense:
        bytes = makeDistantDenseFile(tracks, 320 * 1024);
        break;
    case kSplit:
        bytes = makeSplitFile(320 * 1024);
        break;
    case kDistantShort:
        bytes = makeDistantShortFile(tracks, 320 * 1024);
        break;
    default:
        bytes = makeFile(tracks, 300 * 1024);
        break;
    }
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("tavimbo-bench-" + std::to_string(tracks) + "-" + std::to_string(kind) + ".mid"))
                                 .string();
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    return path;
}

// What one run does, in the benchmarks and in a fresh process.
enum class Run { kLoadAndMerge, kImport, kPeer };

const char* runName(Run run)
{
    switch (run) {
    case Run::kImport:
        return "import";
    case Run::kPeer:
        return "peer";
    default:
        return "load";
    }
}

std::size_t runOnce(Run run, const std::string& path, tavimbo::RecordBuffer* buffer)
{
    switch (run) {
    case Run::kImport: {
        // The instrument of a new program.
        tavimbo::InstrumentModel m;
        m.setMinimumTimerPeriod(1);
        tavimbo::importMidi(m, 0, path, *buffer, [] { return 1; });
        return static_cast<std::size_t>(buffer->count());
    }
    case Run::kPeer: {
#ifdef TAVIMBO_BENCH_PORTSMF
        Alg_seq seq(path.c_str(), true);
        seq.merge_tracks();
        return static_cast<std::size_t>(seq.track(0)->length());
#else
        return 0;
#endif
    }
    default: {
        tavimbo::MidiFileLoader loader(path);
        loader.toFormat0();
        return static_cast<std::size_t>(loader.format0()->track().count());
    }
    }
}

// The resident peak of this process's memory (VmHWM), in KB. Unlike
// ru_maxrss it starts afresh with the program, so a child run from this
// process does not inherit the parent's peak.
long peakResidentKb()
{
    long kb = -1;
    if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f)) {
            if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1)
                break;
        }
        std::fclose(f);
    }
    return kb;
}

// The child's side of a fresh-process measurement: one run, then what it
// added to the resident peak (KB) and how long it took (ms), on stdout.
int measureInFreshProcess(Run run, const std::string& path)
{
    Silent silent;
    tavimbo::installMessagePresenter(&silent);
    auto buffer = std::make_unique<tavimbo::RecordBuffer>();
    const long before = peakResidentKb();
    const auto start = std::chrono::steady_clock::now();
    const std::size_t n = runOnce(run, path, buffer.get());
    const auto elapsed = std::chrono::steady_clock::now() - start;
    benchmark::DoNotOptimize(n);
    std::printf("%ld %.3f\n", peakResidentKb() - before, std::chrono::duration<double, std::milli>(elapsed).count());
    return 0;
}

// Runs this program again for one run of the file: the added resident
// peak in MB and the time in ms, or negative figures when that failed.
std::pair<double, double> measureFresh(Run run, const std::string& path)
{
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        return {-1, -1};
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(pipeEnds[1], STDOUT_FILENO);
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        ::execl("/proc/self/exe", "midi_bench", "--fresh-process", runName(run), path.c_str(), nullptr);
        ::_exit(127);
    }
    ::close(pipeEnds[1]);
    char text[128] = {};
    std::size_t got = 0;
    ssize_t r;
    while (got + 1 < sizeof text && (r = ::read(pipeEnds[0], text + got, sizeof text - 1 - got)) > 0)
        got += static_cast<std::size_t>(r);
    ::close(pipeEnds[0]);
    int status = 0;
    if (child > 0)
        ::waitpid(child, &status, 0);
    long kb = -1;
    double ms = -1;
    if (child < 0 || std::sscanf(text, "%ld %lf", &kb, &ms) != 2)
        return {-1, -1};
    return {static_cast<double>(kb) / 1024.0, ms};
}

void report(benchmark::State& state, Run run, const std::string& path, std::size_t before)
{
    state.counters["file_KB"] = static_cast<double>(std::filesystem::file_size(path)) / 1024.0;
    if (run != Run::kPeer)
        state.counters["peak_heap_MB"] = static_cast<double>(g_peak.load() - before) / (1024.0 * 1024.0);
    const auto [rssMb, firstMs] = measureFresh(run, path);
    state.counters["peak_rss_MB"] = rssMb;
    state.counters["first_ms"] = firstMs;
}

// Every file the loads are measured on, as (tracks, FileKind).
void everyFile(benchmark::internal::Benchmark* b)
{
    for (const auto& [tracks, kind] :
         {std::pair{1, kMusical}, {16, kMusical}, {63, kMusical}, {1, kDense}, {63, kDense}, {63, kDistantDense},
          {1, kSplit}, {63, kDistantShort}})
        b->Args({tracks, kind});
}

// Load and merge into one track: what the import does before it asks for a
// channel. range(0) is the number of tracks.
// range(1) is the kind of file (FileKind): musical, densest, densest with
// distant ends, a Format 0 file split into many events, or the densest
// events in the last track behind short tracks with distant ends.
void BM_LoadAndMerge(benchmark::State& state)
{
    Silent silent;
    tavimbo::installMessagePresenter(&silent);
    const std::string path = writeFile(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const std::size_t before = g_current.load();
    g_peak.store(before);
    std::size_t notes = 0;
    for (auto _ : state) {
        notes = runOnce(Run::kLoadAndMerge, path, nullptr);
        benchmark::DoNotOptimize(notes);
    }
    report(state, Run::kLoadAndMerge, path, before);
    state.counters["events"] = static_cast<double>(notes);
    tavimbo::installMessagePresenter(nullptr);
    std::filesystem::remove(path);
}
BENCHMARK(BM_LoadAndMerge)->Apply(everyFile)->Unit(benchmark::kMillisecond);

// The whole import of channel 1 into a record buffer; the ranges as for
// BM_LoadAndMerge.
void BM_ImportChannel(benchmark::State& state)
{
    Silent silent;
    tavimbo::installMessagePresenter(&silent);
    const std::string path = writeFile(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    auto buffer = std::make_unique<tavimbo::RecordBuffer>();
    const std::size_t before = g_current.load();
    g_peak.store(before);
    for (auto _ : state) {
        benchmark::DoNotOptimize(runOnce(Run::kImport, path, buffer.get()));
    }
    report(state, Run::kImport, path, before);
    state.counters["entries"] = static_cast<double>(buffer->count());
    tavimbo::installMessagePresenter(nullptr);
    std::filesystem::remove(path);
}
BENCHMARK(BM_ImportChannel)
    ->Args({1, 0})
    ->Args({16, 0})
    ->Args({1, 1})
    ->Args({63, 1})
    ->Args({63, 2})
    ->Args({1, 3})
    ->Args({63, 4})
    ->Unit(benchmark::kMillisecond);

#ifdef TAVIMBO_BENCH_PORTSMF
// The peer on the same files: portSMF reads the file and merges all its
// tracks into one (Alg_seq::merge_tracks).
void BM_PeerLoadAndMerge(benchmark::State& state)
{
    const std::string path = writeFile(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    std::size_t events = 0;
    for (auto _ : state) {
        events = runOnce(Run::kPeer, path, nullptr);
        benchmark::DoNotOptimize(events);
    }
    report(state, Run::kPeer, path, 0);
    state.counters["events"] = static_cast<double>(events);
    std::filesystem::remove(path);
}
BENCHMARK(BM_PeerLoadAndMerge)->Apply(everyFile)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

// "--fresh-process RUN PATH" makes this run the child of a fresh-process
// measurement; anything else runs the benchmarks.
int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--fresh-process") == 0) {
        for (Run run : {Run::kLoadAndMerge, Run::kImport, Run::kPeer}) {
            if (std::strcmp(argv[2], runName(run)) == 0)
                return measureInFreshProcess(run, argv[3]);
        }
        return 2;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
