/*
 * Drives the channel selection dialog through its widgets and checks what it reports. The list's
 * index counts from 0 and the channel from 1, so index 9 gives channel 10. A list selection counts
 * only once OK is pressed; Escape or closing gives channel 1, whatever the list shows.
 */
#include "app/SelectChannelDialog.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace tavimbo {
namespace {

// Looks the button up by its object name, so renaming it in the dialog makes this return null.
QPushButton* okButton(const SelectChannelDialog& d)
{
    return d.findChild<QPushButton*>(QStringLiteral("ok"));
}

TEST(SelectChannelDialog, ListsSixteenChannelsWithTheFirstSelected)
{
    SelectChannelDialog d;
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Select Channel"));
    ASSERT_EQ(d.channelList()->count(), 16);
    EXPECT_EQ(d.channelList()->itemText(0), QStringLiteral("1"));
    EXPECT_EQ(d.channelList()->itemText(15), QStringLiteral("16"));
    EXPECT_EQ(d.channelList()->currentIndex(), 0);
    EXPECT_EQ(d.selectedIndex(), 0);
    const auto labels = d.findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels[0]->text(), QStringLiteral("抽出するチャネルを選択してください。"));
    ASSERT_NE(okButton(d), nullptr);
    EXPECT_TRUE(okButton(d)->isDefault());
}

TEST(SelectChannelDialog, OkTakesTheListSelection)
{
    SelectChannelDialog d;
    d.show();
    d.channelList()->setCurrentIndex(9);
    QTest::mouseClick(okButton(d), Qt::LeftButton);
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(d.selectedIndex(), 9);
    EXPECT_EQ(d.channel(), 10);
}

TEST(SelectChannelDialog, EscapeOrClosingLeavesChannelOne)
{
    {
        SelectChannelDialog d;
        d.show();
        // Moves off the first entry, so that channel 1 below can't simply be the list's current
        // selection.
        d.channelList()->setCurrentIndex(4);
        QTest::keyClick(&d, Qt::Key_Escape);
        EXPECT_FALSE(d.isVisible());
        EXPECT_EQ(d.channel(), 1);
    }
    {
        SelectChannelDialog d;
        d.show();
        d.channelList()->setCurrentIndex(4);
        d.close();
        EXPECT_EQ(d.channel(), 1);
    }
}

TEST(SelectChannelDialog, ChooseRunsModallyAndReturnsTheChannel)
{
    // Must be called before choose, which blocks until the dialog ends: the zero timer fires in
    // the dialog's own event loop, when it is already the active modal widget.
    auto answer = [](int index, bool pressOk) {
        QTimer::singleShot(0, [index, pressOk] {
            auto* d = qobject_cast<SelectChannelDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(d, nullptr);
            d->channelList()->setCurrentIndex(index);
            if (pressOk)
                QTest::mouseClick(okButton(*d), Qt::LeftButton);
            else
                QTest::keyClick(d, Qt::Key_Escape);
        });
    };
    answer(15, true);
    EXPECT_EQ(SelectChannelDialog::choose(nullptr), 16);
    // The same index 15 gave 16 with OK; with Escape it is dropped.
    answer(15, false);
    EXPECT_EQ(SelectChannelDialog::choose(nullptr), 1);
}

}  // namespace
}  // namespace tavimbo
