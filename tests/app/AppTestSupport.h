/*
 * Sends left-button mouse events and leave events to a widget under test. QApplication::sendEvent
 * runs the handlers before it returns, so a test can check the widget straight afterwards.
 */
#pragma once

#include "model/InstrumentModel.h"
#include "tests/support/FakeVoices.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>
#include <array>

namespace tavimbo::test {

// held is the state after the event: a release names the left button but holds none, and held
// alone tells dragTo from hover.
inline void sendMouse(QWidget* w, QEvent::Type type, QPoint p, Qt::MouseButton button, Qt::MouseButtons held)
{
    QMouseEvent e(type, QPointF(p), w->mapToGlobal(QPointF(p)), button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}
inline void press(QWidget* w, QPoint p) { sendMouse(w, QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton); }
inline void release(QWidget* w, QPoint p) { sendMouse(w, QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton); }
inline void dragTo(QWidget* w, QPoint p) { sendMouse(w, QEvent::MouseMove, p, Qt::NoButton, Qt::LeftButton); }
inline void hover(QWidget* w, QPoint p) { sendMouse(w, QEvent::MouseMove, p, Qt::NoButton, Qt::NoButton); }
inline void leave(QWidget* w)
{
    QEvent e(QEvent::Leave);
    QApplication::sendEvent(w, &e);
}

}  // namespace tavimbo::test
