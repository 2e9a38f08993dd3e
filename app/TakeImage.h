#pragma once

#include "app/TakePicture.h"

#include <QImage>
#include <QSize>
#include <string>

namespace tavimbo {

// The picture of a whole take as a file shows it: 0 to the last entry and
// the export's tail after it, fitted to the width, the last entry held to
// the end. The volume lane is drawn when asked for or when the take is
// ever below full expression; the voice's readings as dots when given.
QImage pictureOfTake(const TakeCurve& curve, QSize size, QRgb colour, bool volumeLane = false,
                     const std::vector<VoiceReading>* voice = nullptr);

// The size a take's picture gets when none is asked for: 100 pixels a
// second up to 1600 pixels wide (a longer take is fitted into that), at
// least 640; 480 high.
QSize defaultPictureSize(const TakeCurve& curve);

// Where a picture's file may go, and what writing it gave.
enum class ImageSaveResult { Written, Refused, CannotCreate, Failed };

// Writes image as a PNG file at path by the export's rules: the file
// replaces its destination only once it is complete (a temporary file
// beside it, renamed over it), never the file named by input, only a
// regular file or a new name the user may write. Shows no message. UI
// thread (or a program without one).
ImageSaveResult saveTakeImage(const QImage& image, const std::string& path, const std::string& input = {});

// Whether a name is one a picture file is written under: its extension is
// .png (in capitals too). The file is always PNG.
bool isPictureFileName(const std::string& path);
// What is said of another name.
std::string unknownPictureFormatText(const std::string& path);

// The message a window shows for a result other than Written.
const char* imageSaveMessage(ImageSaveResult result);

}  // namespace tavimbo
