/*
 * Asks which of 16 channels to extract, in a small fixed-size modal dialog. The choice is copied
 * from the list only when OK is clicked, and choose reads it back once the dialog has closed.
 */
#include "app/SelectChannelDialog.h"

#include "app/DialogUnits.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

namespace tavimbo {

SelectChannelDialog::SelectChannelDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Select Channel"));
    setFont(dialogFont());
    // Measured after setFont, since the units scale with the dialog's font.
    const DialogUnits du = DialogUnits::forFont(font());

    auto* prompt = new QLabel(QStringLiteral("抽出するチャネルを選択してください。"), this);
    prompt->setGeometry(du.rect(7, 7, 117, 14));

    list_ = new QComboBox(this);
    list_->setObjectName(QStringLiteral("channel"));
    for (int i = 1; i <= 16; ++i)
        list_->addItem(QString::number(i));
    list_->setCurrentIndex(0);
    list_->setMaxVisibleItems(8);
    list_->setGeometry(du.x(7), du.y(27), du.x(117), list_->sizeHint().height());

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("ok"));
    ok->setGeometry(du.rect(42, 69, 50, 14));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, [this] {
        // Indexes count from 0, so the entry "5" is stored as 4; no selection (-1) is stored as 0.
        selectedIndex_ = list_->currentIndex() < 0 ? 0 : list_->currentIndex();
        accept();
    });

    setFixedSize(du.x(131), du.y(90));
}

int SelectChannelDialog::choose(QWidget* parent)
{
    SelectChannelDialog dialog(parent);
    // The result is not looked at: a dismissed dialog still returns a channel, untouched by the
    // list.
    dialog.exec();
    return dialog.channel();
}

}  // namespace tavimbo
