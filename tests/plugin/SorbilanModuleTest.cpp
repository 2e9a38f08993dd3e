// The built Sorbilan.so, opened through the program's own loader with the
// sample set the build places beside it.

#include "host/PluginHost.h"
#include "RecordingPrompts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <set>
#include <string>

namespace tavimbo {
namespace {

// Each test gets its own host with the plug-in loaded in slot 0; a failed load in SetUp keeps the
// test body from running. messages_ is declared before host_, so it exists before the host is
// built and outlasts it.
class SorbilanModuleTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(host_.loadPlugin(0, SORBILAN_PATH)); }

    vst::AEffect* effect(int slot = 0) { return host_.instance(slot)->effect(); }

    std::intptr_t dispatch(std::int32_t opcode, std::int32_t index, void* ptr, int slot = 0)
    {
        return effect(slot)->dispatcher(effect(slot), opcode, index, 0, ptr, 0.0f);
    }

    // Hands one batch of three-byte MIDI messages to a slot. The list holds pointers into events_,
    // a member so that the events outlive this call; the next send, to whichever slot, overwrites
    // them, so render a block in between.
    void send(int slot, std::initializer_list<std::array<unsigned char, 3>> messages)
    {
        PluginInstance* instance = host_.instance(slot);
        vst::VstEvents& list = instance->eventList();
        events_.clear();
        for (const auto& m : messages)
            events_.push_back(vst::makeMidiEvent(m[0], m[1], m[2]));
        list.numEvents = static_cast<std::int32_t>(events_.size());
        // The addresses are taken only once events_ is full, since a push_back may move the
        // elements.
        for (std::size_t i = 0; i < events_.size(); ++i)
            list.events[i] = reinterpret_cast<vst::VstEvent*>(&events_[i]);
        dispatch(vst::effProcessEvents, 0, &list, slot);
    }

    // Returns the largest absolute value on either output over the given blocks. Each block
    // overwrites the buffers, so they are scanned inside the loop; pure silence gives exactly 0.
    float renderPeak(int slot, int blocks)
    {
        PluginInstance* instance = host_.instance(slot);
        float peak = 0.0f;
        for (int b = 0; b < blocks; ++b) {
            effect(slot)->processReplacing(effect(slot), instance->inputs(), instance->outputs(),
                                           PluginHost::kBlockSize);
            for (int i = 0; i < PluginHost::kBlockSize; ++i)
                peak = std::max({peak, std::fabs(instance->outputs()[0][i]), std::fabs(instance->outputs()[1][i])});
        }
        return peak;
    }

    test::MessageRecorder messages_;
    PluginHost host_;
    std::vector<vst::VstMidiEvent> events_;
};

TEST_F(SorbilanModuleTest, AnnouncesAStereoSynthWith128ProgramsAndThreeParameters)
{
    // Checked first: loading in SetUp must not have raised a message.
    EXPECT_TRUE(messages_.texts().empty());
    const vst::AEffect* e = effect();
    EXPECT_EQ(e->magic, 0x56737450);
    EXPECT_EQ(e->numPrograms, 128);
    EXPECT_EQ(e->numParams, 3);
    EXPECT_EQ(e->numInputs, 0);
    EXPECT_EQ(e->numOutputs, 2);
    // The whole word is compared, so an additional flag fails as surely as a missing one.
    EXPECT_EQ(e->flags, 0x110);
    EXPECT_EQ(e->uniqueID, ('Q' << 24) | ('V' << 16) | ('0' << 8) | '2');
    EXPECT_EQ(host_.instance(0)->numOutputs(), 2);
    EXPECT_EQ(dispatch(vst::effGetPlugCategory, 0, nullptr), vst::kPlugCategSynth);
}

TEST_F(SorbilanModuleTest, NamesItsProgramsAfterTheSampleSetAndAnswersCanDo)
{
    char name[64];
    // ASSERT rather than EXPECT, because name is uninitialised until a call has filled it.
    ASSERT_EQ(dispatch(vst::effGetProgramNameIndexed, 0, name), 1);
    EXPECT_STREQ(name, "Pigeon Coo");
    ASSERT_EQ(dispatch(vst::effGetProgramNameIndexed, 5, name), 1);
    EXPECT_STREQ(name, "Cat Meow");
    ASSERT_EQ(dispatch(vst::effGetEffectName, 0, name), 1);
    EXPECT_STREQ(name, "VST Sampler 1.0");
    ASSERT_EQ(dispatch(vst::effGetVendorString, 0, name), 1);
    EXPECT_STREQ(name, "Quorvis");

    // In this protocol 1 means yes and -1 a definite no, which differs from 0 for "don't know".
    const std::pair<const char*, std::intptr_t> canDo[] = {
        {"receiveVstEvents", 1}, {"receiveVstMidiEvent", 1}, {"sendVstEvents", -1}, {"receiveVstTimeInfo", -1}};
    for (const auto& [text, answer] : canDo)
        EXPECT_EQ(dispatch(vst::effCanDo, 0, const_cast<char*>(text)), answer) << text;
}

TEST_F(SorbilanModuleTest, ProgramFiveSoundsAfterTheProgramsStartUp)
{
    host_.resumePlugin(0);
    host_.setProgram(0, 5);
    send(0, {{0x90, 72, 100}});
    EXPECT_GT(renderPeak(0, 20), 0.05f);
    send(0, {{0x80, 72, 0}});
    // These ten blocks give the release time to run out; their peak is of no interest.
    renderPeak(0, 10);
    EXPECT_EQ(renderPeak(0, 1), 0.0f) << "the release has ended";
}

TEST_F(SorbilanModuleTest, InstancesInOneProcessKeepTheirOwnRpnState)
{
    ASSERT_TRUE(host_.loadPlugin(1, SORBILAN_PATH));
    // Events take effect as the next block renders.
    send(0, {{0xB0, 101, 0}, {0xB0, 100, 0}});
    renderPeak(0, 1);
    // Instance 1 has selected nothing, so its data entry must leave both ranges at 2 of 12
    // semitones.
    send(1, {{0xB1, 6, 12}, {0xB1, 38, 0}});
    renderPeak(1, 1);
    EXPECT_FLOAT_EQ(effect(1)->getParameter(effect(1), 2), 2.0f / 12.0f);
    EXPECT_FLOAT_EQ(effect(0)->getParameter(effect(0), 2), 2.0f / 12.0f);
    // Without a new selection, instance 0 must still remember its own: 12 of 12 semitones reads as
    // 1.0.
    send(0, {{0xB0, 6, 12}, {0xB0, 38, 0}});
    renderPeak(0, 1);
    EXPECT_FLOAT_EQ(effect(0)->getParameter(effect(0), 2), 1.0f);
}

// Hosts read the version as major, minor and patch, a byte each.
TEST_F(SorbilanModuleTest, TellsItsVersion)
{
    // Version 1.0.0 is 0x010000, which the shifts below split into 1, 0 and 0.
    const auto version = effect(0)->dispatcher(effect(0), vst::effGetVendorVersion, 0, 0, nullptr, 0.0f);
    EXPECT_EQ((version >> 16) & 0xFF, 1);
    EXPECT_EQ((version >> 8) & 0xFF, 0);
    EXPECT_EQ(version & 0xFF, 0);
}

TEST(SorbilanExportsTest, OnlyTheTwoEntryPointsAreExported)
{
    // -D lists the dynamic symbols and --defined-only drops those the module merely imports.
    const std::string command = std::string("nm -D --defined-only '") + SORBILAN_PATH + "'";
    // pclose runs on each way out of the test, and is not called for a null pipe.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    ASSERT_TRUE(pipe);
    std::set<std::string> names;
    char line[512];
    while (std::fgets(line, sizeof line, pipe.get())) {
        // The scan widths are one less than the buffers, leaving room for the terminator.
        char address[64], kind[8], symbol[400];
        if (std::sscanf(line, "%63s %7s %399s", address, kind, symbol) == 3)
            names.insert(symbol);
    }
    EXPECT_EQ(names, (std::set<std::string>{"VSTPluginMain", "main"}));
}

}  // namespace
}  // namespace tavimbo
