/*
 * Runs the export without a window and holds the checks and the reading step it is built from.
 * runExportCommand() refuses bad arguments and an unusable output first, then reads the take into
 * slot 0 of a fresh instrument, and finally writes the sound with that instrument's settings
 * overridden by the command's. Problems found here are reported through showMessage(), and the
 * return value tells them apart: 2 for the arguments or the output's name, 1 for reading or
 * writing, 0 for success.
 */
#include "app/ExportCommand.h"

#include "app/WaveExport.h"
#include "audio/SoundFileWriter.h"
#include "host/PluginHost.h"
#include "midi/General.h"
#include "midi/MidiImport.h"
#include "midi/PerformanceFile.h"
#include "midi/ReplacingFile.h"
#include "model/MessageSeam.h"

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavimbo {

namespace {
// The program's plug-in file: the current directory's, else the one beside
// the program.
std::string pluginPathFor(const std::string& programDir)
{
    // When the file is in neither folder, the path beside the program is returned all the same;
    // with no programDir it is the current folder's.
    const std::string here = pluginFilePath(QDir::currentPath().toStdString());
    if (programDir.empty() || QFileInfo::exists(QString::fromStdString(here)))
        return here;
    return pluginFilePath(programDir);
}

}  // namespace

std::string inputProblem(const std::string& input)
{
    struct stat st {};
    if (::stat(input.c_str(), &st) != 0)
        return (errno == ENOENT ? "演奏ファイルがありません: " : "演奏ファイルを開けません: ") + input +
               (errno == ENOENT ? "" : std::string(" (") + std::strerror(errno) + ")");
    if (!S_ISREG(st.st_mode))
        return "演奏ファイルが通常のファイルではありません: " + input;
    // Opening the file is the real test of read access. O_NONBLOCK keeps the call from waiting
    // should the path have become a FIFO since the stat.
    const int fd = ::open(input.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return "演奏ファイルを読めません: " + input + " (" + std::strerror(errno) + ")";
    ::close(fd);
    return {};
}

namespace {

// On a terminal, the export's progress on one line of standard error,
// rewritten as the percentage grows; elsewhere (a log, a pipe) nothing.
class TerminalProgress {
public:
    TerminalProgress() : shown_(::isatty(STDERR_FILENO) == 1) {}
    ~TerminalProgress()
    {
        // Ends the progress line, but only if one was printed.
        if (shown_ && percent_ >= 0)
            std::fputs("\n", stderr);
    }
    ExportProgress callback()
    {
        if (!shown_)
            return {};
        // The callback holds this, so the object must outlive the export that calls it.
        return [this](std::int64_t done, std::int64_t total) {
            // Integer division rounds down: 1 of 3 gives 33. Calls with an unchanged percentage
            // print nothing, and a total of 0 counts as finished.
            const int percent = total > 0 ? static_cast<int>(100 * done / total) : 100;
            if (percent != percent_) {
                percent_ = percent;
                std::fprintf(stderr, "\rTavimbo: 書き出しています... %3d%% (%.1f / %.1f 秒)", percent,
                             static_cast<double>(done) / SoundFileWriter::kRate,
                             static_cast<double>(total) / SoundFileWriter::kRate);
                std::fflush(stderr);
            }
            return true;
        };
    }

private:
    bool shown_;
    int percent_ = -1;
};

}  // namespace

std::string whyNotRead(const std::string& input)
{
    // The path is checked first so that a missing or unreadable file is named as such; the
    // contents are blamed only when it opens.
    if (std::string problem = inputProblem(input); !problem.empty())
        return problem;
    if (General::fileExtension(input) == "mid")
        return "MIDI ファイルを読み込めませんでした: " + input;
    return "演奏ファイルとして読めませんでした: " + input + " (件数か記録の値が演奏ファイルの形ではありません)";
}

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
    const bool read = readPerformanceOrMidi(instrument, 0, command.input, buffer, [channel] { return channel; });
    // After the loader's own message: which file, and why.
    if (!read)
        showMessage(whyNotRead(command.input));
    return read;
}

bool refuseCommand(const CommandLine& command, const char* usage, const std::string& cannotCreate)
{
    // An error is shown with the usage below it; an empty input or output without an error shows
    // just the usage.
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
    // Checked before the take is read, so an extension that names no format costs no work.
    if (!soundFormatOf(command.output)) {
        showMessage(unknownSoundFormatText(command.output));
        return 2;
    }
    InstrumentModel instrument;
    auto buffer = std::make_unique<RecordBuffer>();
    if (!readCommandInput(command, instrument, *buffer))
        return 1;
    // The instrument's values go in first and the command's after, so the command's source, speed
    // and latency win.
    ExportSettings settings = withInstrumentOf(instrument, 0, ExportSettings{});
    settings.source = command.source;
    settings.speed = command.speed;
    // Without --latency on the command line, the mode passed in by the caller is used.
    settings.latency = command.latency.value_or(latency);
    settings.pluginPath = pluginPathFor(programDir);
    TerminalProgress progress;
    return exportPerformance(*buffer, settings, command.output, progress.callback()) == ExportResult::Written ? 0 : 1;
}

}  // namespace tavimbo
