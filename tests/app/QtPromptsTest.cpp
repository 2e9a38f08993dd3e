#include "app/QtPrompts.h"

#include <gtest/gtest.h>

namespace tavimbo {
namespace {

TEST(QtPrompts, BarSeparatedFiltersBecomeQtFilters)
{
    EXPECT_EQ(qtFilterFromBarList("data files|*.qnl|midi files|*.mid|"),
              QStringLiteral("data files (*.qnl);;midi files (*.mid)"));
    EXPECT_EQ(qtFilterFromBarList("waves|*.wav;*.aif|"), QStringLiteral("waves (*.wav *.aif)"));
    EXPECT_EQ(qtFilterFromBarList(""), QString());
}

TEST(QtPrompts, FileDialogsOpenWhereThePlayerCanSave)
{
    EXPECT_EQ(startFolderFor(QStringLiteral("/home/me/takes"), true, QStringLiteral("/home/me")),
              QStringLiteral("/home/me/takes"));
    // The install folder of an installed program is not the player's to write.
    EXPECT_EQ(startFolderFor(QStringLiteral("/usr/lib/tavimbo"), false, QStringLiteral("/home/me")),
              QStringLiteral("/home/me"));
}

}  // namespace
}  // namespace tavimbo
