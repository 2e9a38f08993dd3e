/*
 * Draws a take into a picture file for the command line, checking the cheap things first: the
 * arguments and the output name are judged before any input is read, so a bad name costs no
 * loading. The input then fills a record buffer, the buffer becomes a curve, and the curve is
 * painted and saved. Each failure ends the run.
 */
#include "app/PlotCommand.h"

#include "app/ExportCommand.h"
#include "app/TakeImage.h"
#include "model/MessageSeam.h"

#include <memory>

namespace tavimbo {

int runPlotCommand(const CommandLine& command)
{
    if (refuseCommand(command, kPlotUsage, "画像ファイルを作成できませんでした"))
        return 2;
    if (!isPictureFileName(command.output)) {
        showMessage(unknownPictureFormatText(command.output));
        return 2;
    }
    InstrumentModel instrument;
    auto buffer = std::make_unique<RecordBuffer>();
    if (!readCommandInput(command, instrument, *buffer))
        return 1;
    if (buffer->isEmpty()) {
        showMessage("演奏データが記録されていません。");
        return 1;
    }
    // The tuning comes from slot 0, and is taken after the input has been read.
    TakeCurve curve(TakeTuning{instrument.range(0), instrument.fineTuning(0), instrument.minimumTimerPeriod()});
    curve.append(buffer->data(), buffer->count());
    QSize size = defaultPictureSize(curve);
    // Each side is replaced on its own: width 800 with height 0 keeps the default height.
    if (command.width > 0)
        size.setWidth(command.width);
    if (command.height > 0)
        size.setHeight(command.height);
    const ImageSaveResult saved =
        saveTakeImage(pictureOfTake(curve, size, takeColourOf(0)), command.output, command.input);
    if (saved != ImageSaveResult::Written) {
        showMessage(std::string(imageSaveMessage(saved)) + " " + command.output);
        return 1;
    }
    return 0;
}

}  // namespace tavimbo
