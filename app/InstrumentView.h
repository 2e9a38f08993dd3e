#pragma once

#include "model/InstrumentModel.h"

#include <QWidget>
#include <functional>

namespace tavimbo {

// The picture control of an instrument window. It only reports the mouse
// (client pixels) to its callbacks and paints what its paint callback draws;
// the view manager gives it both. It sees the mouse only while the cursor is
// over it: leaving it with the button held ends the press.
class InstrumentView : public QWidget {
    Q_OBJECT
public:
    using MouseCallback = std::function<void(int x, int y, InstrumentSlot slot)>;
    using PaintCallback = std::function<void(QPainter& painter, InstrumentSlot slot)>;

    explicit InstrumentView(QWidget* parent = nullptr);

    InstrumentSlot slot() const { return slot_; }
    void setSlot(InstrumentSlot slot) { slot_ = slot; }

    void setCallbacks(MouseCallback onButtonDown, MouseCallback onButtonUp, MouseCallback onMouseMove);
    void setPaintCallback(PaintCallback onPaint) { onPaint_ = std::move(onPaint); }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void endPressByLeaving();

    InstrumentSlot slot_ = -1;
    bool buttonDown_ = false;
    MouseCallback onButtonDown_;
    MouseCallback onButtonUp_;
    MouseCallback onMouseMove_;
    PaintCallback onPaint_;
};

}  // namespace tavimbo
