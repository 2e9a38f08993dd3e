/*
 * Checks the test doubles for messages and path questions. Each takes the place of the real
 * interface while it lives, so showMessage and askPath reach it without being handed it.
 */
#include "RecordingPrompts.h"

#include <gtest/gtest.h>

namespace tavimbo {
namespace {

TEST(Seams, RecorderKeepsTextsAndRestoresThePreviousPresenter)
{
    {
        test::MessageRecorder outer;
        {
            test::MessageRecorder inner;
            showMessage("メモリが足りません。");
            EXPECT_EQ(inner.texts(), std::vector<std::string>{"メモリが足りません。"});
            EXPECT_EQ(inner.entries()[0].caption, "Tavimbo");
        }
        // Sent after inner is gone, so it must reach outer; a single entry there shows that the
        // earlier message went to inner alone.
        showMessage("error", "Tavimbo", MessageModality::SystemModal);
        ASSERT_EQ(outer.entries().size(), 1u);
        EXPECT_EQ(outer.entries()[0].modality, MessageModality::SystemModal);
    }
    EXPECT_EQ(installMessagePresenter(nullptr), nullptr);
}

TEST(Seams, ScriptedPathAnswersInOrderThenCancels)
{
    test::ScriptedPathAsker asker;
    asker.answer("/tmp/a.qnl");
    PathRequest r{PathRequest::Kind::Save, "qnl", "data files|*.qnl|"};
    EXPECT_EQ(askPath(r), std::optional<std::string>("/tmp/a.qnl"));
    EXPECT_EQ(askPath(r), std::nullopt);
    // The unanswered request is recorded too.
    EXPECT_EQ(asker.requests().size(), 2u);
}

}  // namespace
}  // namespace tavimbo
