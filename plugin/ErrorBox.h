#pragma once

namespace sorbilan {

// Shows the plug-in's error box: the caption and text go to standard error
// and, when a display is present and zenity, kdialog or xmessage is on the
// PATH, into a box with one OK button from that tool; returns when it is
// confirmed. Called on the thread that builds the instance (the host's UI
// thread).
void showErrorBox(const char* text, const char* caption);

// Tests put a handler in the box's place; returns the previous one
// (nullptr: the real box).
using ErrorBoxHandler = void (*)(const char* text, const char* caption);
ErrorBoxHandler setErrorBoxHandler(ErrorBoxHandler handler);

}  // namespace sorbilan
