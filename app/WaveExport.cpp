#include "app/WaveExport.h"

#include "app/Session.h"
#include "audio/OutputStream.h"
#include "audio/SineSynth.h"
#include "audio/VirtualWaveOutBackend.h"
#include "audio/SoundFileWriter.h"
#include "host/PluginHost.h"
#include "midi/ReplacingFile.h"
#include "model/MessageSeam.h"
#include "model/PlayEngine.h"
#include "model/ReplayTimers.h"
#include "model/SteppedScheduler.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace tavimbo {

namespace {

// The export plays its instrument in slot 0 of a model of its own: voice 0,
// plug-in slot 0, MIDI channel 1.
constexpr InstrumentSlot kSlot = 0;
constexpr std::int64_t kRate = 44100;
constexpr std::int64_t kProgressFrames = kRate / 4;
constexpr std::size_t kChunkFrames = 4096;

// The first frame at or after ms milliseconds of the clock.
std::int64_t frameAtMs(std::int64_t ms)
{
    return (ms * kRate + 999) / 1000;
}

// A window that replays: never records, shows nothing.
class ReplayWindow final : public InstrumentWindowPort {
public:
    ReplayWindow(RecordBuffer& buffer, bool standardBody) : buffer_(buffer), standardBody_(standardBody) {}
    bool isMicInputTicked() const override { return false; }
    bool isRecordMode() const override { return false; }
    bool isStarted() const override { return started_; }
    bool isStandardBody() const override { return standardBody_; }
    void showNote(const std::string&, int) override {}
    void showVolume(int) override {}
    void redrawCanvas() override {}
    void repaintWindow() override {}
    void setStarted(bool started) override { started_ = started; }
    void setModeControlsEnabled(bool) override {}
    void setMicInputEnabled(bool) override {}
    void switchToPlayMode() override {}
    RecordBuffer& recordBuffer() override { return buffer_; }

private:
    RecordBuffer& buffer_;
    bool standardBody_;
    bool started_ = false;
};

// Hands every buffer the device has played back to the sound path.
class Requeue final : public NoticeTarget {
public:
    explicit Requeue(SoundPath& path) : path_(path) {}
    void postNotice(int, WaveHeader* header) override { path_.onBufferDone(header); }

private:
    SoundPath& path_;
};

StreamOptions streamOptionsFor(const ExportSettings& s)
{
    return isPluginPath(s.source) ? PluginHost::streamOptions(s.latency) : SineSynth::streamOptions(s.latency);
}

int renderAheadOf(const StreamOptions& o)
{
    return StreamSettings::make(o.bytesPerBuffer, o.bufferCount, o.leadMs, o.periodMs, static_cast<int>(kRate))
        .renderAhead;
}

// The last frame of an export whose last replay tick came at lastTickMs.
std::int64_t endFrame(std::int64_t lastTickMs, int renderAhead, double speed)
{
    const auto tail = static_cast<std::int64_t>(std::llround(kExportTailMs / speed * static_cast<double>(kRate) / 1000.0));
    return frameAtMs(lastTickMs) + renderAhead + tail;
}

}  // namespace

std::string unknownSoundFormatText(const std::string& path)
{
    return "この名前の形式には書き出せません: " + path + "\n書き出せる形式の拡張子: " + soundExtensionList();
}

std::string soundFileFilter()
{
    std::string all;
    std::string each;
    for (const SoundFormatName& f : soundFormats()) {
        all += (all.empty() ? "*." : ";*.") + std::string(f.extension);
        each += std::string(f.description) + "|*." + f.extension + "|";
    }
    return "音声ファイル|" + all + "|" + each;
}

ExportSettings withInstrumentOf(const InstrumentModel& m, InstrumentSlot slot, ExportSettings base)
{
    base.range = m.range(slot);
    base.fineTuning = m.fineTuning(slot);
    base.volume = m.volume(slot);
    base.expression = m.expression(slot);
    base.volumeHandY = m.volumeHandY(slot);
    base.autoVibrato = m.autoVibrato(slot);
    return base;
}

std::int64_t exportFrames(const RecordBuffer& performance, const ExportSettings& settings)
{
    if (performance.isEmpty())
        return 0;
    // The delays the play engine gives the replay timers.
    InstrumentModel m;
    m.setMinimumTimerPeriod(1);
    PlayEngine engine(m);
    std::int64_t ms = std::max<std::int32_t>(performance[0].dt, m.minimumTimerPeriod());
    for (std::int32_t i = 1; i < performance.count(); ++i)
        ms += engine.replayDelay(performance[i].dt, settings.speed);
    return endFrame(ms, renderAheadOf(streamOptionsFor(settings)), settings.speed);
}

ExportResult exportPerformance(const RecordBuffer& performance, const ExportSettings& settings,
                               const std::string& outPath, const ExportProgress& progress)
{
    if (performance.isEmpty()) {
        showMessage("演奏データが記録されていません。");
        return ExportResult::Failed;
    }
    // A name of no format: said unless the destination rules refuse it
    // anyway (a folder, a FIFO), which they say as for any export.
    const std::optional<SoundFormat> format = soundFormatOf(outPath);
    if (!format && checkDestination(outPath).status == DestinationStatus::Usable) {
        showMessage(unknownSoundFormatText(outPath));
        return ExportResult::Failed;
    }
    const std::int64_t total = exportFrames(performance, settings);
    if (total <= 0 || static_cast<std::uint64_t>(total) > SoundFileWriter::kMaxFrames) {
        showMessage("演奏が長すぎて音声ファイルに書き出せません。");
        return ExportResult::Failed;
    }
    // The destination first: a refused one loads no plug-in.
    ReplacingFile out(format ? extensionOf(*format) : "wav");
    const DestinationStatus destination = out.open(outPath);
    if (destination != DestinationStatus::Usable || !format) {
        showMessage(destination == DestinationStatus::CannotCreate ? "音声ファイルを作成できませんでした。"
                                                                   : "音声ファイルに書き出せませんでした。");
        return ExportResult::Failed;
    }
    SoundFileWriter file;
    if (!file.start(out.descriptor(), *format)) {
        showMessage("音声ファイルに書き出せませんでした。");
        return ExportResult::Failed;
    }

    // The program's parts on a session of the export's own: a clock that
    // moves only as far as the device has played, and virtual devices that
    // play only when the clock moves them.
    SteppedScheduler clock;
    std::vector<VirtualWaveOutBackend*> devices;  // one a sound path, owned by its stream
    Session session({.scheduler = &clock, .backend = [&devices](WaveDirection direction) {
                         auto device = std::make_unique<VirtualWaveOutBackend>(direction);
                         devices.push_back(device.get());
                         return std::unique_ptr<WaveBackend>(std::move(device));
                     }});
    InstrumentModel& m = session.model();
    PlayEngine& engine = session.engine();
    engine.setClock([&clock] { return static_cast<std::int32_t>(clock.now()); });
    // The instrument, long past its voice's fade-in as in a program that has
    // been running, silent until the first entry.
    if (!session.synth().addInstrument(settings.range, SineSynth::Onset::Settled))
        return ExportResult::Failed;
    m.setFineTuning(kSlot, static_cast<std::int32_t>(std::lround(settings.fineTuning * 1000.0)));
    m.setVolume(kSlot, settings.volume * 100.0);
    m.setExpression(kSlot, settings.expression);
    m.setVolumeHandY(kSlot, settings.volumeHandY);
    m.setAutoVibrato(kSlot, settings.autoVibrato);
    m.setOutputMode(settings.source);
    StreamedSoundPath& path = session.chosenSoundPath();
    if (!path.stream().isUsable())
        return ExportResult::Failed;
    if (isPluginPath(settings.source)) {
        PluginHost& host = session.host();
        if (!host.loadPlugin(kSlot, settings.pluginPath))
            return ExportResult::Failed;
        host.resumePlugin(kSlot);
        host.setProgram(kSlot, pluginProgramFor(settings.source));
    }
    path.setLatencyMode(settings.latency);
    // Every buffer the device has played goes back to the stream at once, as
    // the main dialog hands back the done notices.
    Requeue requeue(path);
    session.setNoticeTarget(&requeue);

    auto buffer = std::make_unique<RecordBuffer>();
    std::copy(performance.data(), performance.data() + performance.count(), buffer->data());
    buffer->setCount(performance.count());
    ReplayWindow window(*buffer, settings.standardBody);
    engine.attachWindow(kSlot, &window);

    // As the main dialog starts: the replay is armed, the sound path starts
    // (its first pass and vibrato step due at once), the instrument starts.
    ReplayTimers replay(engine, clock, [] { return true; });
    replay.start(kSlot, settings.speed);
    path.startClocked();
    if (!path.isRunning()) {
        engine.detachWindow(kSlot, &window);
        return ExportResult::Failed;
    }
    engine.startInstrument(kSlot);
    OutputStream& stream = path.stream();
    // The device of the path that plays: the one open.
    VirtualWaveOutBackend& device =
        **std::find_if(devices.begin(), devices.end(), [](const VirtualWaveOutBackend* d) { return d->isOpen(); });
    // The render passes, at each moment after the replay tick and the
    // vibrato step, as the stream's render thread would run them.
    const Scheduler::TaskId passes =
        clock.every(std::chrono::milliseconds(stream.settings().periodMs), [&stream] { stream.renderPass(); });

    std::int64_t played = 0;  // frames the device has played
    std::int64_t end = -1;
    std::int64_t nextProgress = kProgressFrames;
    std::vector<std::int16_t> chunk(kChunkFrames);
    ExportResult result = ExportResult::Written;
    for (;;) {
        const std::int64_t dueMs = clock.nextDue().value_or(clock.now());
        const std::int64_t next = end >= 0 ? std::min(frameAtMs(dueMs), end) : frameAtMs(dueMs);
        // The device plays up to the next moment of the clock.
        while (played < next) {
            const auto n = static_cast<std::size_t>(std::min<std::int64_t>(next - played, kChunkFrames));
            device.advance(n, chunk.data());
            if (!file.write(chunk.data(), n)) {
                result = ExportResult::Failed;
                break;
            }
            played += static_cast<std::int64_t>(n);
            if (progress && played >= nextProgress) {
                nextProgress += kProgressFrames;
                if (!progress(played, total)) {
                    result = ExportResult::Cancelled;
                    break;
                }
            }
        }
        if (result != ExportResult::Written || (end >= 0 && played >= end))
            break;
        clock.runUntil(dueMs);
        // The tick that found no next entry was the last.
        if (end < 0 && !replay.isArmed(kSlot))
            end = endFrame(clock.now(), stream.renderAhead(), settings.speed);
    }
    clock.cancel(passes);
    engine.stopInstrument(kSlot);
    path.stop();
    session.setNoticeTarget(nullptr);
    engine.detachWindow(kSlot, &window);

    if (result == ExportResult::Written && !(file.finish() && out.commit()))
        result = ExportResult::Failed;
    if (result == ExportResult::Failed)
        showMessage("音声ファイルに書き出せませんでした。");
    if (result != ExportResult::Written)
        out.discard();
    if (progress && result == ExportResult::Written)
        progress(total, total);
    return result;
}

}  // namespace tavimbo
