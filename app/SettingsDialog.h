#pragma once

#include "model/InstrumentModel.h"

#include <QDialog>
#include <QPointer>
#include <QStringView>
#include <QWidget>

class QLineEdit;
class QPushButton;
class QToolButton;

namespace tavimbo {

// The leading integer of text, as the settings edits read it: leading blanks,
// an optional sign, then digits; text without one gives 0. Saturates at the
// int limits instead of overflowing.
int leadingInteger(QStringView text);

// The up-down position a dialog opens at for a setting value: the value
// times scale, truncated.
int initialPosition(double value, double scale);

// An up-down control bound to a number edit: its two arrows step the
// position between the range limits (stopping there) and write it into the
// edit as a plain integer. Before a step it takes up the number typed into
// the edit, so a click continues from what the player sees. The up and down
// arrow keys in the edit step it too.
class UpDownControl : public QWidget {
    Q_OBJECT
public:
    UpDownControl(QLineEdit* buddy, QWidget* parent);

    void setRange(int minimum, int maximum);
    int minimum() const { return minimum_; }
    int maximum() const { return maximum_; }
    // Clamps to the range and writes the number into the edit.
    void setPosition(int position);
    int position() const { return position_; }
    void stepBy(int steps);

    QToolButton* upButton() const { return up_; }
    QToolButton* downButton() const { return down_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QLineEdit* buddy_;
    QToolButton* up_;
    QToolButton* down_;
    int minimum_ = 0;
    int maximum_ = 100;
    int position_ = 0;
};

// What tells the volume, tuning and fine tuning dialogs apart.
struct SettingsDialogShape {
    const char* caption;
    int minimum;
    int maximum;
    int message;        // posted to the owner on every change
    double scale;       // setting value x scale = up-down position
    int heightDu;       // client height in dialog units (all are 83 wide)
    int okLeftDu;       // "OK" button position in dialog units
    int okTopDu;
};

// A small modal dialog with a number edit, its up-down control and "OK".
// Every change of the edit after the dialog has set its starting position is
// posted to the owner window with the number, held to the dialog's range, as
// wParam; "OK" and Escape close it and what was posted stays applied.
class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    SettingsDialog(const SettingsDialogShape& shape, double value, InstrumentSlot slot, QWidget* owner);

    double value() const { return value_; }
    InstrumentSlot slot() const { return slot_; }
    bool isInitialised() const { return initialised_; }
    QLineEdit* edit() const { return edit_; }
    UpDownControl* upDown() const { return upDown_; }
    QPushButton* okButton() const { return ok_; }

private:
    void editChanged(const QString& text);

    SettingsDialogShape shape_;
    double value_;
    InstrumentSlot slot_;
    QPointer<QWidget> owner_;
    bool initialised_ = false;
    QLineEdit* edit_;
    UpDownControl* upDown_;
    QPushButton* ok_;
};

}  // namespace tavimbo
