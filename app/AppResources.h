#pragma once

#include <QIcon>
#include <QImage>
#include <QString>

namespace tavimbo {

// Registers the pictures and the icon of the app library's resources (a
// static library must do so itself); repeated calls do nothing.
void initAppResources();

// The program's icon (resource 128).
QIcon appIcon();

// A PNG picture of the resources (a null image when there is none), read
// by Qt's own PNG reader without asking the image format plug-ins first:
// asking loads every one of them (the JPEG, GIF and icon readers and their
// libraries), though none of them reads PNG.
QImage readResourcePng(const QString& path);

}  // namespace tavimbo
