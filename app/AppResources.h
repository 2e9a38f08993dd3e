#pragma once

#include <QIcon>

namespace tavimbo {

// Registers the pictures and the icon of the app library's resources (a
// static library must do so itself); repeated calls do nothing.
void initAppResources();

// The program's icon (resource 128).
QIcon appIcon();

}  // namespace tavimbo
