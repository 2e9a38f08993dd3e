#include "app/WaveExport.h"

#include "app/MainDialog.h"
#include "audio/OscillatorEngine.h"
#include "audio/OutputStream.h"
#include "audio/SineSynth.h"
#include "audio/VirtualWaveOutBackend.h"
#include "audio/WaveFileWriter.h"
#include "host/PluginHost.h"
#include "midi/ReplacingFile.h"
#include "model/MessageSeam.h"
#include "model/PlayEngine.h"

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
constexpr std::int64_t kVibratoFrames = kRate * 20 / 1000;  // the vibrato thread's 20 ms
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

// The model's voice control for the export's one voice, as the synthesizer
// is the program's.
class SlotVoice final : public VoiceControl {
public:
    explicit SlotVoice(OscillatorEngine& voices) : voices_(voices) {}
    void setVoiceFrequency(InstrumentSlot slot, double hz) override
    {
        if (slot == kSlot)
            voices_.setVoiceFrequency(0, hz);
    }
    void setVoiceAmplitude(InstrumentSlot slot, double amplitude) override
    {
        if (slot == kSlot)
            voices_.setVoiceAmplitude(0, amplitude);
    }

private:
    OscillatorEngine& voices_;
};

// Hands every buffer the device has played back to the stream at once, as
// the main dialog does with the done notices.
class Requeue final : public NoticeTarget {
public:
    OutputStream* stream = nullptr;
    void postNotice(int, WaveHeader* header) override
    {
        if (stream)
            stream->onBufferDone(header);
    }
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
    const std::int64_t total = exportFrames(performance, settings);
    if (total <= 0 || static_cast<std::uint64_t>(total) > WaveFileWriter::kMaxFrames) {
        showMessage("演奏が長すぎて音声ファイルに書き出せません。");
        return ExportResult::Failed;
    }
    // The destination first: a refused one loads no plug-in.
    ReplacingFile out("wav");
    const DestinationStatus destination = out.open(outPath);
    if (destination != DestinationStatus::Usable) {
        showMessage(destination == DestinationStatus::CannotCreate ? "音声ファイルを作成できませんでした。"
                                                                   : "音声ファイルに書き出せませんでした。");
        return ExportResult::Failed;
    }
    WaveFileWriter file;
    if (!file.start(out.descriptor())) {
        showMessage("音声ファイルに書き出せませんでした。");
        return ExportResult::Failed;
    }
    const bool plugin = isPluginPath(settings.source);

    // The instrument, on a model and an engine of the export's own.
    auto buffer = std::make_unique<RecordBuffer>();
    std::copy(performance.data(), performance.data() + performance.count(), buffer->data());
    buffer->setCount(performance.count());
    InstrumentModel m;
    m.setMinimumTimerPeriod(1);
    m.createSlot(kSlot, settings.range);
    m.setFineTuning(kSlot, static_cast<std::int32_t>(std::lround(settings.fineTuning * 1000.0)));
    m.setVolume(kSlot, settings.volume * 100.0);
    m.setExpression(kSlot, settings.expression);
    m.setVolumeHandY(kSlot, settings.volumeHandY);
    m.setAutoVibrato(kSlot, settings.autoVibrato);
    m.setOutputMode(settings.source);
    PlayEngine engine(m);
    ReplayWindow window(*buffer, settings.standardBody);
    engine.attachWindow(kSlot, &window);
    std::int64_t played = 0;  // the virtual clock: frames the device has played
    engine.setClock([&played] { return static_cast<std::int32_t>(played * 1000 / kRate); });

    // The device: a virtual one that plays only when the clock moves it.
    auto device = std::make_shared<std::unique_ptr<VirtualWaveOutBackend>>(std::make_unique<VirtualWaveOutBackend>());
    VirtualWaveOutBackend* const clockDevice = device->get();
    StreamOptions options = streamOptionsFor(settings);
    options.backend = [device](WaveDirection) -> std::unique_ptr<WaveBackend> { return std::move(*device); };

    Requeue owner;
    std::unique_ptr<OscillatorEngine> voices;
    std::unique_ptr<SlotVoice> voiceControl;
    std::unique_ptr<OutputStream> synthStream;
    std::unique_ptr<PluginHost> host;
    OutputStream* stream = nullptr;
    if (plugin) {
        host = std::make_unique<PluginHost>(&owner, options.backend);
        host->setLatencyMode(settings.latency);
        if (!host->loadPlugin(kSlot, settings.pluginPath))
            return ExportResult::Failed;
        host->resumePlugin(kSlot);
        host->setProgram(kSlot, MainDialog::pluginProgramFor(settings.source));
        host->setMasterGain(1.0);
        engine.setMidiOutput(host.get());
        stream = &host->stream();
    } else {
        voices = std::make_unique<OscillatorEngine>();
        if (!voices->addVoice())
            return ExportResult::Failed;
        // Long past its fade-in, as in a program that has been running, and
        // silent until the first entry.
        voices->setVoiceFrequency(0, m.frequency(kSlot));
        voices->setVoiceAmplitude(0, 0.0);
        voiceControl = std::make_unique<SlotVoice>(*voices);
        m.setVoiceControl(voiceControl.get());
        synthStream = std::make_unique<OutputStream>(&owner, options, *voices);
        if (!synthStream->isUsable())
            return ExportResult::Failed;
        synthStream->setGain(SineSynth::kGain);
        stream = synthStream.get();
    }
    owner.stream = stream;

    // As the main dialog starts: the replay is armed, the stream starts (a
    // pass and a vibrato step at once), the instrument starts.
    const int firstDelay = engine.startReplay(kSlot, settings.speed);
    if (plugin)
        host->startClocked();
    else
        stream->startClocked();
    if (!stream->isRunning())
        return ExportResult::Failed;
    engine.startInstrument(kSlot);

    const std::int64_t periodMs = stream->settings().periodMs;
    std::int64_t passes = 0;
    std::int64_t vibratoSteps = 0;
    std::int64_t tickMs = firstDelay;
    bool replaying = firstDelay >= 0;
    std::int64_t end = -1;
    std::int64_t nextProgress = kProgressFrames;
    std::vector<std::int16_t> chunk(kChunkFrames);
    ExportResult result = ExportResult::Written;
    for (;;) {
        const std::int64_t passAt = frameAtMs(passes * periodMs);
        const std::int64_t vibratoAt = vibratoSteps * kVibratoFrames;
        const std::int64_t tickAt = frameAtMs(tickMs);
        std::int64_t next = passAt;
        if (!plugin)
            next = std::min(next, vibratoAt);
        if (replaying)
            next = std::min(next, tickAt);
        if (end >= 0)
            next = std::min(next, end);
        // The device plays up to the next event of the clock.
        while (played < next) {
            const auto n = static_cast<std::size_t>(std::min<std::int64_t>(next - played, kChunkFrames));
            clockDevice->advance(n, chunk.data());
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
        // What happens at one moment: the replay tick (the UI thread), the
        // vibrato step, the render pass.
        if (replaying && tickAt <= played) {
            const int delay = engine.replayTick(kSlot, true);
            if (delay < 0) {
                replaying = false;
                end = endFrame(tickMs, stream->renderAhead(), settings.speed);
            } else {
                tickMs += delay;
            }
        }
        if (!plugin && vibratoAt <= played) {
            m.vibratoTick(kSlot + 1);
            ++vibratoSteps;
        }
        if (passAt <= played) {
            stream->renderPass();
            ++passes;
        }
    }
    engine.stopInstrument(kSlot);
    stream->stop();
    engine.setMidiOutput(nullptr);
    m.setVoiceControl(nullptr);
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
