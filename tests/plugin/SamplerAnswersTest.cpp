// What the sampler answers a host for every dispatcher opcode, the way a
// host asks: a zeroed buffer behind ptr, the index and value it names.

#include "PluginDriver.h"
#include "WaveFixture.h"

#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <string>

namespace sorbilan {
namespace {

// One row of the table: a single dispatcher call and the number it must return. Rows are
// independent, as the test makes a new instance for each of them.
struct AnswerCase {
    // Becomes the last part of the test's name through the lambda at the end of the table, so it
    // must be unique there and hold letters, digits or underscores only, as GoogleTest requires of
    // parameter names.
    const char* label;
    std::int32_t opcode;
    std::int32_t index;
    std::intptr_t value;
    // The whole return value, compared for equality. It is as wide as a pointer, so an opcode that
    // hands its value back can be checked without narrowing.
    std::intptr_t answer;
};

// GoogleTest finds this by argument-dependent lookup and prints the label for a failing row.
// Without it the struct would be shown as raw bytes, pointer included.
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.label; }

// GoogleTest constructs the fixture anew for every row, so state that one opcode leaves behind
// can't change the answer to another.
class DispatcherAnswerTest : public ::testing::TestWithParam<AnswerCase> {
protected:
    void SetUp() override
    {
        // The files must be in place before makePlugin is given the folder. With one sample
        // listed, the program and parameter opcodes are asked of an instance that has something to
        // play.
        folder_.writeWave("s.wav", test::constantWave(100, 100));
        folder_.writeList("s.wav,One,60\n");
    }

    // Lives in the fixture and so outlasts the plug-in, which is a local of the test body.
    test::TempFolder folder_;
};

TEST_P(DispatcherAnswerTest, AnswersAsAnInstrumentWithoutEditorOrChunks)
{
    const AnswerCase& c = GetParam();
    test::PluginPtr plugin = test::makePlugin(folder_.path());
    // Opcodes that read through ptr see zeros. For effProcessEvents that is a list whose event
    // count is 0, and the answer is still 1.
    std::array<char, 256> buffer{};
    // effClose destroys the instance: the closer must not close it again.
    SamplerPlugin* target = c.opcode == vst::effClose ? plugin.release() : plugin.get();
    // The return value alone is checked; text that an opcode writes into the buffer is not looked
    // at here. The last argument stays 0.0f for every row, so effSetSampleRate is asked with a
    // rate of 0 and must still answer 0.
    EXPECT_EQ(target->dispatch(c.opcode, c.index, c.value, buffer.data(), 0.0f), c.answer);
}

// Sent with effSetTotalSampleToProcess, which must return the value it was given. A number unlike
// the other answers in the table keeps a fixed 0 or 1 from passing for an echo.
constexpr std::intptr_t kAnyValue = 12345;

// Covers opcodes 0 to 79 without a gap, then 80 and -1 for numbers outside the interface, which
// must answer 0. An opcode has several rows where its answer could hang on index or value: 26 says
// 1 for parameters 0 to 2 and 0 for 3 and -1, and 29 says 1 for program 3, though one sample is
// listed, but 0 for 128, the first index past the last program. A new opcode needs its own row
// here, with a label not yet used.
INSTANTIATE_TEST_SUITE_P(
    EveryOpcode, DispatcherAnswerTest,
    ::testing::Values(AnswerCase{"effOpen", 0, 0, 0, 0},
                      AnswerCase{"effClose", 1, 0, 0, 0},
                      AnswerCase{"effSetProgram", 2, 0, 0, 0},
                      AnswerCase{"effGetProgram", 3, 0, 0, 0},
                      AnswerCase{"effSetProgramName", 4, 0, 0, 0},
                      AnswerCase{"effGetProgramName", 5, 0, 0, 0},
                      AnswerCase{"effGetParamLabel", 6, 1, 0, 0},
                      AnswerCase{"effGetParamDisplay", 7, 1, 0, 0},
                      AnswerCase{"effGetParamName", 8, 1, 0, 0},
                      AnswerCase{"effGetVu", 9, 0, 0, 0},
                      AnswerCase{"effSetSampleRate", 10, 0, 0, 0},
                      AnswerCase{"effSetBlockSize", 11, 0, 512, 0},
                      AnswerCase{"effMainsChangedOff", 12, 0, 0, 0},
                      AnswerCase{"effMainsChangedOn", 12, 0, 1, 0},
                      AnswerCase{"effEditGetRect", 13, 0, 0, 0},
                      AnswerCase{"effEditOpen", 14, 0, 0, 0},
                      AnswerCase{"effEditClose", 15, 0, 0, 0},
                      AnswerCase{"effEditDraw", 16, 0, 0, 0},
                      AnswerCase{"effEditMouse", 17, 0, 0, 0},
                      AnswerCase{"effEditKey", 18, 0, 0, 0},
                      AnswerCase{"effEditIdle", 19, 0, 0, 0},
                      AnswerCase{"effEditTop", 20, 0, 0, 0},
                      AnswerCase{"effEditSleep", 21, 0, 0, 0},
                      AnswerCase{"effIdentify", 22, 0, 0, 0},
                      AnswerCase{"effGetChunk", 23, 0, 0, 0},
                      AnswerCase{"effGetChunkOfProgram", 23, 1, 0, 0},
                      AnswerCase{"effSetChunk", 24, 0, 16, 0},
                      AnswerCase{"effProcessEventsEmptyList", 25, 0, 0, 1},
                      AnswerCase{"effCanBeAutomatedSample", 26, 0, 0, 1},
                      AnswerCase{"effCanBeAutomatedVolume", 26, 1, 0, 1},
                      AnswerCase{"effCanBeAutomatedBendRange", 26, 2, 0, 1},
                      AnswerCase{"effCanBeAutomatedPastTheLast", 26, 3, 0, 0},
                      AnswerCase{"effCanBeAutomatedNegative", 26, -1, 0, 0},
                      AnswerCase{"effString2Parameter", 27, 1, 0, 0},
                      AnswerCase{"effGetNumProgramCategories", 28, 0, 0, 0},
                      AnswerCase{"effGetProgramNameIndexed", 29, 3, 0, 1},
                      AnswerCase{"effGetProgramNameIndexedPastTheLast", 29, 128, 0, 0},
                      AnswerCase{"effCopyProgram", 30, 1, 0, 0},
                      AnswerCase{"effConnectInput", 31, 0, 1, 0},
                      AnswerCase{"effConnectOutput", 32, 0, 1, 0},
                      AnswerCase{"effGetInputProperties", 33, 0, 0, 0},
                      AnswerCase{"effGetOutputProperties", 34, 0, 0, 0},
                      AnswerCase{"effGetPlugCategory", 35, 0, 0, 2},
                      AnswerCase{"effGetCurrentPosition", 36, 0, 0, 0},
                      AnswerCase{"effGetDestinationBuffer", 37, 0, 0, 0},
                      AnswerCase{"effOfflineNotify", 38, 0, 0, 0},
                      AnswerCase{"effOfflinePrepare", 39, 0, 0, 0},
                      AnswerCase{"effOfflineRun", 40, 0, 0, 0},
                      AnswerCase{"effProcessVarIo", 41, 0, 0, 0},
                      AnswerCase{"effSetSpeakerArrangement", 42, 0, 0, 0},
                      AnswerCase{"effSetBlockSizeAndSampleRate", 43, 0, 512, 0},
                      AnswerCase{"effSetBypassOn", 44, 0, 1, 0},
                      AnswerCase{"effGetEffectName", 45, 0, 0, 1},
                      AnswerCase{"effGetErrorText", 46, 0, 0, 0},
                      AnswerCase{"effGetVendorString", 47, 0, 0, 1},
                      AnswerCase{"effGetProductString", 48, 0, 0, 1},
                      AnswerCase{"effGetVendorVersion", 49, 0, 0, 0x010000},
                      AnswerCase{"effVendorSpecific", 50, 0, 0, 0},
                      AnswerCase{"effCanDoEmptyText", 51, 0, 0, -1},
                      AnswerCase{"effGetTailSize", 52, 0, 0, 0},
                      AnswerCase{"effIdle", 53, 0, 0, 0},
                      AnswerCase{"effGetIcon", 54, 0, 0, 0},
                      AnswerCase{"effSetViewPosition", 55, 0, 0, 0},
                      AnswerCase{"effGetParameterProperties", 56, 1, 0, 0},
                      AnswerCase{"effKeysRequired", 57, 0, 0, 0},
                      AnswerCase{"effGetVstVersion", 58, 0, 0, 2400},
                      AnswerCase{"effEditKeyDown", 59, 0, 0, 0},
                      AnswerCase{"effEditKeyUp", 60, 0, 0, 0},
                      AnswerCase{"effSetEditKnobMode", 61, 0, 1, 0},
                      AnswerCase{"effGetMidiProgramName", 62, 0, 0, 0},
                      AnswerCase{"effGetCurrentMidiProgram", 63, 0, 0, -1},
                      AnswerCase{"effGetMidiProgramCategory", 64, 0, 0, 0},
                      AnswerCase{"effHasMidiProgramsChanged", 65, 0, 0, 0},
                      AnswerCase{"effGetMidiKeyName", 66, 0, 0, 0},
                      AnswerCase{"effBeginSetProgram", 67, 0, 0, 0},
                      AnswerCase{"effEndSetProgram", 68, 0, 0, 0},
                      AnswerCase{"effGetSpeakerArrangement", 69, 0, 0, 0},
                      AnswerCase{"effShellGetNextPlugin", 70, 0, 0, 0},
                      AnswerCase{"effStartProcess", 71, 0, 0, 0},
                      AnswerCase{"effStopProcess", 72, 0, 0, 0},
                      AnswerCase{"effSetTotalSampleToProcess", 73, 0, kAnyValue, kAnyValue},
                      AnswerCase{"effSetPanLaw", 74, 0, 0, 0},
                      AnswerCase{"effBeginLoadBank", 75, 0, 0, 0},
                      AnswerCase{"effBeginLoadProgram", 76, 0, 0, 0},
                      AnswerCase{"effSetProcessPrecisionDouble", 77, 0, 1, 0},
                      AnswerCase{"effGetNumMidiInputChannels", 78, 0, 0, 1},
                      AnswerCase{"effGetNumMidiOutputChannels", 79, 0, 0, 0},
                      AnswerCase{"AnOpcodeBeyondTheInterface", 80, 0, 0, 0},
                      AnswerCase{"ANegativeOpcode", -1, 0, 0, 0}),
    [](const ::testing::TestParamInfo<AnswerCase>& p) { return std::string(p.param.label); });

// The category follows the synth flag, which only a record built for a
// host carries.
TEST(DispatcherCategoryTest, WithoutAHostTheRecordIsOfNoCategory)
{
    // Stays empty: the category has to come out the same with no sample list to read.
    test::TempFolder folder;
    // Held by a bare pointer, because the instance is destroyed by the effClose at the end and not
    // by delete. The null first argument stands where the host callback would go.
    SamplerPlugin* plugin = new SamplerPlugin(nullptr, folder.path().string());
    // An EXPECT rather than an ASSERT matters here: a failed ASSERT would return from the test
    // before effClose and leak the instance.
    EXPECT_EQ(plugin->effect()->flags, 0);
    // The same opcode answers 2 in the table above, where the instance comes from makePlugin. With
    // flags at 0 it must fall back to the unknown category.
    EXPECT_EQ(plugin->dispatch(vst::effGetPlugCategory, 0, 0, nullptr, 0.0f), vst::kPlugCategUnknown);
    // Frees the instance, so it has to stay the last use of the pointer.
    plugin->dispatch(vst::effClose, 0, 0, nullptr, 0.0f);
}

}  // namespace
}  // namespace sorbilan
