/*
 * Renders a whole take into an image and writes images out as PNG files. pictureOfTake sets up the
 * layout, time frame and scene and leaves the painting to drawTake; saveTakeImage encodes the
 * result and puts it on disk through ReplacingFile. The remaining functions check file names and
 * word the messages.
 */
#include "app/TakeImage.h"

#include "app/WaveExport.h"
#include "midi/General.h"
#include "midi/ReplacingFile.h"

#include <QBuffer>
#include <QByteArray>
#include <algorithm>

namespace tavimbo {

QSize defaultPictureSize(const TakeCurve& curve)
{
    const double lengthMs = static_cast<double>(curve.lastTime()) + kExportTailMs;
    // The clamp applies to the grid alone and the name column is added after it. A take too long
    // for 1560 columns is later squeezed in by the fitted frame.
    const int grid = static_cast<int>(std::clamp(lengthMs / TakeFrame::kDefaultMsPerPixel, 600.0, 1560.0));
    return QSize(grid + TakeLayout::kNameWidth, 480);
}

QImage pictureOfTake(const TakeCurve& curve, QSize size, QRgb colour, bool volumeLane,
                     const std::vector<VoiceReading>* voice)
{
    const bool lane = volumeLane || curve.isEverQuiet();
    const TakeLayout layout = TakeLayout::of(size, curve, lane);
    const double lengthMs = static_cast<double>(curve.lastTime()) + kExportTailMs;
    TakeScene scene;
    scene.frame = TakeFrame::fitting(lengthMs, layout.grid().width());
    // The last entry has no successor to end it, so its hold runs to the picture's right end.
    scene.holdUntilMs = lengthMs;
    scene.volumeLane = lane;
    scene.curveColour = colour;
    scene.voice = voice;
    QImage image(size, QImage::Format_RGB32);
    image.fill(takecolours::kBackground);
    drawTake(image, layout, curve, scene);
    return image;
}

ImageSaveResult saveTakeImage(const QImage& image, const std::string& path, const std::string& input)
{
    // Encoding into memory comes first, so an encoder failure leaves the destination unopened.
    QByteArray bytes;
    QBuffer encoded(&bytes);
    encoded.open(QIODevice::WriteOnly);
    if (!image.save(&encoded, "PNG"))
        return ImageSaveResult::Failed;
    ReplacingFile out("png");
    switch (out.open(path, input)) {
    case DestinationStatus::Usable:
        break;
    case DestinationStatus::CannotCreate:
        return ImageSaveResult::CannotCreate;
    default:
        return ImageSaveResult::Refused;
    }
    // The commit is tried only after a complete write.
    if (!out.writeAll(bytes.constData(), static_cast<std::size_t>(bytes.size())) || !out.commit())
        return ImageSaveResult::Failed;
    return ImageSaveResult::Written;
}

bool isPictureFileName(const std::string& path)
{
    return General::fileExtension(path) == "png";
}

std::string unknownPictureFormatText(const std::string& path)
{
    return "この名前の形式には書き出せません: " + path + "\n書き出せる形式の拡張子: .png";
}

const char* imageSaveMessage(ImageSaveResult result)
{
    return result == ImageSaveResult::CannotCreate ? "画像ファイルを作成できませんでした。"
                                                   : "画像ファイルに書き出せませんでした。";
}

}  // namespace tavimbo
