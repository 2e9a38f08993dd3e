/*
 * Loads small test plug-ins into the host's slots and checks the calls that reach them, the
 * messages shown and the state left behind. Each test makes its own host after the fixture has
 * published log_, and the host is gone before the fixture withdraws it, so closing calls are
 * logged too. The opcodes in log_ prove the order of calls, while messages_ holds the texts of
 * refused loads. The host callback is tested directly, with no host or plug-in.
 */
#include "host/HostCallback.h"
#include "host/PluginHost.h"
#include "PluginLogFixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace tavimbo {
namespace {

using PluginHostTest = test::PluginLogFixture;

TEST_F(PluginHostTest, OpensALibraryThatExportsOnlyMainInOrder)
{
    PluginHost host;
    ASSERT_TRUE(host.loadPlugin(0, TEST_PLUGIN_MAIN_ONLY));
    EXPECT_TRUE(messages_.texts().empty());
    EXPECT_EQ(host.loadedCount(), 1);
    // The pool grows with the loaded plug-ins: 16 records for one, 32 for two.
    EXPECT_EQ(host.eventPoolCapacity(), 16u);

    EXPECT_EQ(opcodes(), (std::vector<std::int32_t>{vst::effOpen, vst::effSetSampleRate, vst::effSetBlockSize}));
    // Index 1 is the sample rate call, which carries its value in the float argument; index 2 is
    // the block size call, which uses the integer one.
    EXPECT_FLOAT_EQ(log_.opts[1], 44100.0f);
    EXPECT_EQ(log_.values[2], 882);

    PluginInstance* instance = host.instance(0);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->numPrograms(), 4);
    EXPECT_EQ(instance->numParams(), 5);
    ASSERT_EQ(instance->numInputs(), 1);
    ASSERT_EQ(instance->numOutputs(), 2);
    // The buffers must hold silence before anything has been rendered into them.
    for (float* buffer : {instance->inputs()[0], instance->outputs()[0], instance->outputs()[1]})
        for (int i = 0; i < PluginHost::kBlockSize; ++i)
            ASSERT_EQ(buffer[i], 0.0f);

    // Opening took log entries 0 to 2, so these two calls land at 3 and 4. Program 5 is passed on
    // unchanged although the plug-in reports only 4 programs.
    host.resumePlugin(0);
    host.setProgram(0, 5);
    ASSERT_EQ(log_.count, 5);
    EXPECT_EQ(log_.opcodes[3], vst::effMainsChanged);
    EXPECT_EQ(log_.values[3], 1);
    EXPECT_EQ(log_.opcodes[4], vst::effSetProgram);
    EXPECT_EQ(log_.values[4], 5);

    host.unloadPlugin(0);
    EXPECT_EQ(host.loadedCount(), 0);
    EXPECT_EQ(host.instance(0), nullptr);
    EXPECT_EQ(opcodes().back(), vst::effClose);
}

struct FailureCase {
    const char* label;
    std::string path;
    const char* message;
    // How often the library's entry point runs: 0 if loading fails before it can be called, 1 if
    // its result is what gets refused.
    int entryCalls;
};

class PluginLoadFailureTest : public PluginHostTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(PluginLoadFailureTest, ShowsItsMessageAndLeavesTheSlotEmpty)
{
    const FailureCase& c = GetParam();
    PluginHost host;
    EXPECT_FALSE(host.loadPlugin(3, c.path));
    EXPECT_EQ(messages_.texts(), std::vector<std::string>{c.message});
    EXPECT_EQ(host.instance(3), nullptr);
    EXPECT_EQ(host.loadedCount(), 0);
    EXPECT_EQ(log_.entries, c.entryCalls);
    EXPECT_EQ(log_.count, 0) << "no call may go into a refused plug-in";
}

// The cases follow the stages of a load, from opening the library to checking the instance it
// returns; the first two fail at the same stage and share a message.
INSTANTIATE_TEST_SUITE_P(
    Failures, PluginLoadFailureTest,
    ::testing::Values(FailureCase{"MissingFile", "/nonexistent/Sorbilan.so", "プラグインのロードに失敗しました。", 0},
                      FailureCase{"NotALibrary", TEST_NOT_A_LIBRARY, "プラグインのロードに失敗しました。", 0},
                      FailureCase{"NoEntryPoint", TEST_PLUGIN_NO_ENTRY, "プラグインのエントリ取得に失敗しました。", 0},
                      FailureCase{"NoInstance", TEST_PLUGIN_NO_INSTANCE, "インスタンスの生成に失敗しました。", 1},
                      FailureCase{"WrongMagic", TEST_PLUGIN_WRONG_MAGIC, "VSTプラグインではありません。", 1}),
    [](const ::testing::TestParamInfo<FailureCase>& p) { return std::string(p.param.label); });

TEST_F(PluginHostTest, ReloadingAnOccupiedSlotClosesTheOldInstanceFirst)
{
    PluginHost host;
    ASSERT_TRUE(host.loadPlugin(2, TEST_PLUGIN_MAIN_ONLY));
    ASSERT_TRUE(host.loadPlugin(2, TEST_PLUGIN_MAIN_ONLY));
    EXPECT_EQ(host.loadedCount(), 1);
    EXPECT_NE(host.instance(2), nullptr);
    // open, rate, block of the first; its close; then the second's opening.
    EXPECT_EQ(opcodes(), (std::vector<std::int32_t>{0, 10, 11, vst::effClose, 0, 10, 11}));

    // A different slot adds an instance instead of replacing one, so count and pool both grow.
    ASSERT_TRUE(host.loadPlugin(5, TEST_PLUGIN_MAIN_ONLY));
    EXPECT_EQ(host.loadedCount(), 2);
    EXPECT_EQ(host.eventPoolCapacity(), 32u);
}

TEST_F(PluginHostTest, SlotsOutsideTheTableAreRefusedOrIgnored)
{
    PluginHost host;
    // Valid slots are 0 to 15, so 16 and -1 lie just outside. Each refusal shows the message once,
    // and no entry point runs.
    EXPECT_FALSE(host.loadPlugin(16, TEST_PLUGIN_MAIN_ONLY));
    EXPECT_FALSE(host.loadPlugin(-1, TEST_PLUGIN_MAIN_ONLY));
    EXPECT_EQ(messages_.texts(), std::vector<std::string>(2, "MIDIチャンネルの指定が正しくありません。"));
    EXPECT_EQ(log_.entries, 0);
    EXPECT_EQ(host.loadedCount(), 0);

    ASSERT_TRUE(host.loadPlugin(15, TEST_PLUGIN_MAIN_ONLY));
    // Taken after the load, so its opening calls don't count against the ignored ones below.
    const int calls = log_.count;
    host.resumePlugin(7);  // empty
    host.setProgram(7, 1);
    host.resumePlugin(16);
    host.setProgram(-1, 1);
    host.unloadPlugin(16);
    host.unloadPlugin(7);
    EXPECT_EQ(log_.count, calls);
    EXPECT_EQ(host.loadedCount(), 1);
}

TEST_F(PluginHostTest, DestroyingTheHostClosesEveryInstance)
{
    {
        // The inner scope destroys the host while log_ can still be read.
        PluginHost host;
        ASSERT_TRUE(host.loadPlugin(0, TEST_PLUGIN_MAIN_ONLY));
        ASSERT_TRUE(host.loadPlugin(3, TEST_PLUGIN_MAIN_ONLY));
    }
    int closes = 0;
    for (std::int32_t op : opcodes())
        closes += op == vst::effClose;
    EXPECT_EQ(closes, 2);
}

TEST(HostCallbackTest, AnswersTheFiveRequestsItKnows)
{
    EXPECT_EQ(hostCallback(nullptr, vst::audioMasterVersion, 0, 0, nullptr, 0.0f), 2400);
    EXPECT_EQ(hostCallback(nullptr, vst::audioMasterIdle, 0, 0, nullptr, 0.0f), 0);
    EXPECT_EQ(hostCallback(nullptr, vst::audioMasterGetLanguage, 0, 0, nullptr, 0.0f), 6);
    EXPECT_EQ(hostCallback(nullptr, vst::audioMasterWantMidi, 0, 1, nullptr, 0.0f), 0);
    EXPECT_EQ(hostCallback(nullptr, 7, 0, 0, nullptr, 0.0f), 0);

    // Texts must match whole and in case: "sendVstEvent" lacks just the final s and gets 0.
    struct {
        const char* text;
        std::intptr_t answer;
    } canDo[] = {{"sendVstEvents", 1}, {"sendVstMidiEvent", 1}, {"supplyIdle", 1},
                 {"sendVstEvent", 0},  {"SupplyIdle", 0},       {"receiveVstEvents", 0}};
    for (const auto& c : canDo)
        EXPECT_EQ(hostCallback(nullptr, vst::audioMasterCanDo, 0, 0, const_cast<char*>(c.text), 0.0f), c.answer)
            << c.text;
    EXPECT_EQ(hostCallback(nullptr, vst::audioMasterCanDo, 0, 0, nullptr, 0.0f), 0);
}

}  // namespace
}  // namespace tavimbo
