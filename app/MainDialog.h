#pragma once

#include <QDialog>

namespace tavimbo {

// The launcher column: adds instruments, starts and stops them together.
class MainDialog : public QDialog {
    Q_OBJECT
public:
    explicit MainDialog(QWidget* parent = nullptr);
};

}  // namespace tavimbo
