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

}  // namespace
}  // namespace tavimbo
