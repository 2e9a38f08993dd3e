#include "app/ExportCommand.h"

#include "app/WaveExport.h"
#include "host/PluginHost.h"
#include "midi/General.h"
#include "midi/MidiImport.h"
#include "midi/PerformanceFile.h"
#include "midi/ReplacingFile.h"
#include "model/MessageSeam.h"

#include <QDir>
#include <QFileInfo>
#include <memory>

namespace tavimbo {

namespace {
// The program's plug-in file: the current directory's, else the one beside
// the program.
std::string pluginPathFor(const std::string& programDir)
{
    const std::string here = pluginFilePath(QDir::currentPath().toStdString());
    if (programDir.empty() || QFileInfo::exists(QString::fromStdString(here)))
        return here;
    return pluginFilePath(programDir);
}

}  // namespace

std::string destinationRefusal(DestinationStatus status, const std::string& output, const std::string& cannotCreate)
{
    switch (status) {
    case DestinationStatus::SameAsInput:
        return "出力ファイルが演奏ファイルと同じファイルです: " + output;
    case DestinationStatus::NotRegularFile:
        return "出力ファイルが通常のファイルではありません: " + output;
    case DestinationStatus::NotWritable:
        return "出力ファイルに書き込む権限がありません: " + output;
    case DestinationStatus::FolderNotWritable:
        return "出力ファイルのフォルダがないか、書き込む権限がありません: " + output;
    case DestinationStatus::CannotCreate:
    case DestinationStatus::Usable:
        break;
    }
    return cannotCreate + ": " + output;
}

bool readCommandInput(const CommandLine& command, InstrumentModel& instrument, RecordBuffer& buffer)
{
    // The instrument of a new program: slot 0 with its defaults, which the
    // import places the notes for.
    instrument.setMinimumTimerPeriod(1);
    instrument.createSlot(0, kDefaultRange);
    const int channel = command.channel;
    return General::fileExtension(command.input) == "mid"
               ? importMidi(instrument, 0, command.input, buffer, [channel] { return channel; })
               : loadPerformance(command.input, buffer);
}

bool refuseCommand(const CommandLine& command, const char* usage, const std::string& cannotCreate)
{
    if (!command.error.empty() || command.input.empty() || command.output.empty()) {
        showMessage(command.error.empty() ? usage : command.error + "\n" + usage);
        return true;
    }
    // Before anything is read: the output must not be the input, nor
    // anything else the command would not replace.
    if (const Destination d = checkDestination(command.output, command.input);
        d.status != DestinationStatus::Usable) {
        showMessage(destinationRefusal(d.status, command.output, cannotCreate));
        return true;
    }
    return false;
}

int runExportCommand(const CommandLine& command, const std::string& programDir, LatencyMode latency)
{
    if (refuseCommand(command, kExportUsage, "音声ファイルを作成できませんでした"))
        return 2;
    InstrumentModel instrument;
    auto buffer = std::make_unique<RecordBuffer>();
    if (!readCommandInput(command, instrument, *buffer))
        return 1;
    ExportSettings settings = withInstrumentOf(instrument, 0, ExportSettings{});
    settings.source = command.source;
    settings.speed = command.speed;
    settings.latency = command.latency.value_or(latency);
    settings.pluginPath = pluginPathFor(programDir);
    return exportPerformance(*buffer, settings, command.output) == ExportResult::Written ? 0 : 1;
}

}  // namespace tavimbo
