#pragma once

#include <QDialog>

class QComboBox;

namespace tavimbo {

// Asks which MIDI channel of a file to import: a list of "1" to "16" and OK.
// Closing the dialog any other way (Escape, the close button) leaves the
// first channel.
class SelectChannelDialog : public QDialog {
    Q_OBJECT
public:
    explicit SelectChannelDialog(QWidget* parent = nullptr);

    // 0..15: the index of the list taken when OK was pressed.
    int selectedIndex() const { return selectedIndex_; }
    // The channel as shown, 1..16.
    int channel() const { return selectedIndex_ + 1; }
    QComboBox* channelList() const { return list_; }

    // Shows the dialog modally and returns the chosen channel, 1..16; fits
    // the MIDI import's channel chooser.
    static int choose(QWidget* parent);

private:
    QComboBox* list_ = nullptr;
    int selectedIndex_ = 0;
};

}  // namespace tavimbo
