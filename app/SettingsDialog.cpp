/*
 * Runs the small number dialogs: it parses what is typed, steps it with arrows and posts the
 * resulting number to the owner window. The edit's text is the state everything meets in.
 * UpDownControl writes it through setPosition, the edit's textChanged signal reaches editChanged,
 * and that posts the clamped number, so typing, arrow clicks and arrow keys take the same route.
 * Posting is held back until the constructor has put in the starting position.
 */
#include "app/SettingsDialog.h"

#include "app/AppMessages.h"
#include "app/DialogUnits.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cmath>

namespace tavimbo {

int leadingInteger(QStringView text)
{
    qsizetype i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+'))
        negative = text[i++] == u'-';
    long long magnitude = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        magnitude = magnitude * 10 + (text[i].unicode() - u'0');
        // The magnitude stops one above INT_MAX, at 2147483648, so that "-2147483648" still reads
        // exactly; without a minus sign the final clamp brings it down to 2147483647.
        if (magnitude > static_cast<long long>(INT_MAX) + 1)
            magnitude = static_cast<long long>(INT_MAX) + 1;
    }
    const long long v = negative ? -magnitude : magnitude;
    return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

int initialPosition(double value, double scale)
{
    // The small allowance keeps a stored 0.29 (29 %) from reading back as
    // 28.999... and opening one below what the player set.
    const double scaled = std::trunc(value * scale + 1e-7);
    // Clamped while still a double, because converting one beyond the int range is undefined.
    return static_cast<int>(std::clamp(scaled, double(INT_MIN), double(INT_MAX)));
}

UpDownControl::UpDownControl(QLineEdit* buddy, QWidget* parent)
    : QWidget(parent), buddy_(buddy), up_(new QToolButton(this)), down_(new QToolButton(this))
{
    for (QToolButton* b : {up_, down_}) {
        b->setAutoRepeat(true);
        // Clicking an arrow leaves the keyboard focus in the edit.
        b->setFocusPolicy(Qt::NoFocus);
    }
    up_->setArrowType(Qt::UpArrow);
    down_->setArrowType(Qt::DownArrow);
    connect(up_, &QToolButton::clicked, this, [this] { stepBy(1); });
    connect(down_, &QToolButton::clicked, this, [this] { stepBy(-1); });
    buddy_->installEventFilter(this);
}

void UpDownControl::setRange(int minimum, int maximum)
{
    // Limits given in reverse order are swapped. The position is pulled into the new range, but
    // the edit keeps its text until the next setPosition.
    minimum_ = std::min(minimum, maximum);
    maximum_ = std::max(minimum, maximum);
    position_ = std::clamp(position_, minimum_, maximum_);
}

void UpDownControl::setPosition(int position)
{
    position_ = std::clamp(position, minimum_, maximum_);
    buddy_->setText(QString::number(position_));
}

void UpDownControl::stepBy(int steps)
{
    const QString text = buddy_->text();
    QStringView digits = QStringView(text).trimmed();
    if (!digits.isEmpty() && (digits[0] == u'-' || digits[0] == u'+'))
        digits = digits.mid(1);
    // Without a number in the edit the control steps from where it was.
    if (!digits.isEmpty() && digits[0] >= u'0' && digits[0] <= u'9')
        position_ = std::clamp(leadingInteger(text), minimum_, maximum_);
    const int next = std::clamp(position_ + steps, minimum_, maximum_);
    // The text is compared too: with a range of 0 to 100 and "250" typed, a step up leaves the
    // position at 100, yet the edit still has to be rewritten to "100".
    if (next == position_ && text == QString::number(position_))
        return;  // at a limit: the edit keeps its number and nothing changes
    setPosition(next);
}

bool UpDownControl::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == buddy_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            stepBy(key == Qt::Key_Up ? 1 : -1);
            // The key is consumed here, so the edit does not act on it as well.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void UpDownControl::resizeEvent(QResizeEvent*)
{
    const int half = height() / 2;
    up_->setGeometry(0, 0, width(), half);
    // The lower arrow takes the spare row of an odd height: 35 rows split into 17 and 18.
    down_->setGeometry(0, half, width(), height() - half);
}

SettingsDialog::SettingsDialog(const SettingsDialogShape& shape, double value, InstrumentSlot slot, QWidget* owner)
    : QDialog(owner),
      shape_(shape),
      value_(value),
      slot_(slot),
      owner_(owner),
      edit_(new QLineEdit(this)),
      upDown_(new UpDownControl(edit_, this)),
      ok_(new QPushButton(QStringLiteral("OK"), this))
{
    setWindowTitle(QString::fromUtf8(shape.caption));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowModality(Qt::WindowModal);
    setFont(dialogFont());

    const DialogUnits du = DialogUnits::forFont(font());
    setFixedSize(du.x(83), du.y(shape.heightDu));
    edit_->setGeometry(du.rect(7, 7, 52, 17));
    upDown_->setGeometry(du.rect(61, 7, 15, 17));
    ok_->setGeometry(du.rect(shape.okLeftDu, shape.okTopDu, 50, 14));
    edit_->setObjectName(QStringLiteral("edit"));
    upDown_->setObjectName(QStringLiteral("upDown"));
    ok_->setDefault(true);
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    connect(edit_, &QLineEdit::textChanged, this, &SettingsDialog::editChanged);

    // Setting the starting position writes the edit; nothing is posted
    // until the dialog is initialised.
    upDown_->setRange(shape.minimum, shape.maximum);
    // The value is held to 16 bits before the cast, which would otherwise wrap it, and setPosition
    // then clamps it to the dialog's range.
    upDown_->setPosition(static_cast<std::int16_t>(std::clamp(initialPosition(value, shape.scale), -32768, 32767)));
    initialised_ = true;
    edit_->setFocus();
}

// Only the posted number is clamped; the typed text stays as it is. An emptied edit counts as 0,
// so with a range of 1 to 100 it posts 1.
void SettingsDialog::editChanged(const QString& text)
{
    if (!initialised_)
        return;
    // A typed number is held to the range: a tuning of 0 would divide by
    // zero in the pitch formula and a volume over 100 overflows the MIDI
    // volume controller.
    const int number = std::clamp(leadingInteger(QStringView(text).left(255)), shape_.minimum, shape_.maximum);
    postAppMessage(owner_, shape_.message, number, 0);
}

}  // namespace tavimbo
