#pragma once

#include <QObject>

class QWidget;

namespace tavimbo {

// Turns the arrow keys, the keypad plus and minus and the mouse wheel into
// application messages for the active window, whatever widget has the focus.
// Key releases of those keys are swallowed; every other key reaches its
// widget as usual. One filter on the application serves every window, so a
// key acts once however many instrument windows are open.
class InputHook : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The message a key press posts, or -1 for a key that is none of ours.
    static int messageForKey(int key, Qt::KeyboardModifiers modifiers);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// Leaves a window that is read, not played (the help), its own keys and
// wheel: they scroll and move through it as usual. UI thread.
void exemptFromInputHook(QWidget* window);

// Installs the one application-wide filter; later calls do nothing. UI thread.
void installInputHook();
// Removes it again (shutdown, tests).
void removeInputHook();
bool isInputHookInstalled();

}  // namespace tavimbo
