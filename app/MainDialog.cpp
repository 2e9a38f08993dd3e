#include "MainDialog.h"

namespace tavimbo {

MainDialog::MainDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Tavimbo"));
}

}  // namespace tavimbo
