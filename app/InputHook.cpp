#include "app/InputHook.h"

#include "app/AppMessages.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>

namespace tavimbo {

namespace {

constexpr const char* kExemptProperty = "tavimboExemptFromInputHook";

// The top-level widget an event's receiver belongs to: the receiver is
// either a widget or, at first sight, the widget's native window.
QWidget* topLevelOf(QObject* receiver)
{
    if (auto* widget = qobject_cast<QWidget*>(receiver))
        return widget->window();
    if (auto* window = qobject_cast<QWindow*>(receiver))
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->windowHandle() == window)
                return top;
    return nullptr;
}

bool isExempt(const QWidget* window)
{
    return window && window->property(kExemptProperty).toBool();
}

}  // namespace

void exemptFromInputHook(QWidget* window)
{
    if (window)
        window->window()->setProperty(kExemptProperty, true);
}

int InputHook::messageForKey(int key, Qt::KeyboardModifiers modifiers)
{
    switch (key) {
    case Qt::Key_Left: return msg::kSemitoneUp;
    case Qt::Key_Up: return msg::kBendDown;
    case Qt::Key_Right: return msg::kSemitoneDown;
    case Qt::Key_Down: return msg::kBendUp;
    // Only the keypad's plus and minus: the main keyboard's keep typing.
    case Qt::Key_Plus: return modifiers.testFlag(Qt::KeypadModifier) ? msg::kKeypadPlus : -1;
    case Qt::Key_Minus: return modifiers.testFlag(Qt::KeypadModifier) ? msg::kKeypadMinus : -1;
    default: return -1;
    }
}

// Runs on the UI thread for every event of the application. A key or wheel
// event is seen first with its window as receiver and then with the widget;
// consuming it at the first sight is what makes one press post one message.
bool InputHook::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        const auto* key = static_cast<const QKeyEvent*>(event);
        const int message = messageForKey(key->key(), key->modifiers());
        if (message < 0 || isExempt(QApplication::activeWindow()))
            break;
        if (event->type() == QEvent::KeyPress)
            postAppMessage(QApplication::activeWindow(), message);
        return true;
    }
    case QEvent::Wheel: {
        const auto* wheel = static_cast<const QWheelEvent*>(event);
        const QPoint delta = wheel->angleDelta();
        // A purely sideways scroll is not the wheel this filter serves.
        if ((delta.y() == 0 && delta.x() != 0) || isExempt(topLevelOf(watched)))
            break;
        if (delta.y() > 0)
            postAppMessage(QApplication::activeWindow(), msg::kWheelUp);
        else if (delta.y() < 0)
            postAppMessage(QApplication::activeWindow(), msg::kWheelDown);
        return true;
    }
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

namespace {
QPointer<InputHook>& installedHook()
{
    static QPointer<InputHook> hook;
    return hook;
}
}  // namespace

void installInputHook()
{
    if (installedHook() || !qApp)
        return;
    auto* hook = new InputHook(qApp);
    qApp->installEventFilter(hook);
    installedHook() = hook;
}

void removeInputHook()
{
    if (InputHook* hook = installedHook()) {
        qApp->removeEventFilter(hook);
        delete hook;
    }
}

bool isInputHookInstalled() { return !installedHook().isNull(); }

}  // namespace tavimbo
