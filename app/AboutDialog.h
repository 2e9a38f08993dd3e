#pragma once

#include <QDialog>

namespace tavimbo {

// The program's version box: icon, "Tavimbo Version 1.0" and OK.
class AboutDialog : public QDialog {
    Q_OBJECT
public:
    explicit AboutDialog(QWidget* parent = nullptr);
};

}  // namespace tavimbo
