/*
 * Builds a fixed-size box by hand in dialog-template units, so the labels and the button scale
 * with the font while the icon keeps its 32 pixels.
 */
#include "app/AboutDialog.h"

#include "app/AppResources.h"
#include "app/DialogUnits.h"

#include <QLabel>
#include <QPushButton>

namespace tavimbo {

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Tavimboのﾊﾞｰｼﾞｮﾝ情報"));
    // The font has to be set before the units are taken, because they are measured from font().
    setFont(dialogFont());
    const DialogUnits du = DialogUnits::forFont(font());
    auto* icon = new QLabel(this);
    icon->setPixmap(appIcon().pixmap(32, 32));
    icon->setGeometry(QRect(du.x(11), du.y(17), 32, 32));
    auto* text = new QLabel(QStringLiteral("Tavimbo Version 1.0"), this);
    text->setObjectName(QStringLiteral("version"));
    text->setGeometry(du.rect(40, 10, 119, 8));
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setGeometry(du.rect(178, 7, 50, 14));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    setFixedSize(du.x(235), du.y(55));
}

}  // namespace tavimbo
