#include "app/InstrumentView.h"

#include <QMouseEvent>
#include <QPainter>

namespace tavimbo {

InstrumentView::InstrumentView(QWidget* parent) : QWidget(parent)
{
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void InstrumentView::setCallbacks(MouseCallback onButtonDown, MouseCallback onButtonUp, MouseCallback onMouseMove)
{
    onButtonDown_ = std::move(onButtonDown);
    onButtonUp_ = std::move(onButtonUp);
    onMouseMove_ = std::move(onMouseMove);
}

void InstrumentView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    buttonDown_ = true;
    const QPoint p = event->position().toPoint();
    if (onButtonDown_)
        onButtonDown_(p.x(), p.y(), slot_);
}

void InstrumentView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    // Qt sends the release to the view that took the press, wherever the
    // cursor is; a press that already ended by leaving reports nothing more.
    if (!buttonDown_)
        return;
    buttonDown_ = false;
    const QPoint p = event->position().toPoint();
    const bool inside = rect().contains(p);
    if (onButtonUp_)
        onButtonUp_(inside ? p.x() : -1, inside ? p.y() : -1, slot_);
}

void InstrumentView::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    if (!rect().contains(p)) {
        // Qt keeps sending moves to the view while the button is held.
        endPressByLeaving();
        return;
    }
    if (onMouseMove_)
        onMouseMove_(p.x(), p.y(), slot_);
}

void InstrumentView::leaveEvent(QEvent* event)
{
    endPressByLeaving();
    QWidget::leaveEvent(event);
}

void InstrumentView::endPressByLeaving()
{
    if (!buttonDown_)
        return;
    buttonDown_ = false;
    if (onButtonUp_)
        onButtonUp_(-1, -1, slot_);
}

void InstrumentView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (onPaint_)
        onPaint_(painter, slot_);
    else
        painter.fillRect(rect(), Qt::white);
}

}  // namespace tavimbo
