// The loader against an instrument plug-in that was not built here (from
// Debian's dpf-plugins-vst): it must open, take a note and sound.

#include "host/PluginHost.h"
#include "RecordingPrompts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace tavimbo {
namespace {

// Drives the effect directly, without starting the host: one note-on goes in, ten blocks are
// rendered, and the loudest sample decides.
constexpr const char* kForeignInstrument = "/usr/lib/vst/Kars-vst.so";

TEST(ForeignPluginTest, AnInstrumentFromAnotherMakerPlaysANote)
{
    if (!std::filesystem::exists(kForeignInstrument))
        GTEST_SKIP() << kForeignInstrument << " is not installed";
    test::MessageRecorder messages;
    PluginHost host;
    ASSERT_TRUE(host.loadPlugin(0, kForeignInstrument));
    EXPECT_TRUE(messages.texts().empty());
    PluginInstance* instance = host.instance(0);
    ASSERT_GE(instance->numOutputs(), 1);
    // The loop below calls processReplacing itself, so an effect without this flag must end the
    // test here.
    ASSERT_TRUE(instance->effect()->flags & vst::effFlagsCanReplacing);
    host.resumePlugin(0);

    // Note-on, channel 0, note 69 (440 Hz), velocity 110. The list holds only a pointer to this
    // local, which must outlive the dispatch.
    vst::VstMidiEvent noteOn = vst::makeMidiEvent(0x90, 69, 110);
    vst::VstEvents& list = instance->eventList();
    list.numEvents = 1;
    list.events[0] = reinterpret_cast<vst::VstEvent*>(&noteOn);
    vst::AEffect* effect = instance->effect();
    effect->dispatcher(effect, vst::effProcessEvents, 0, 0, &list, 0.0f);

    float peak = 0.0f;
    // The peak spans all ten blocks and every output, so a slow attack or one silent channel still
    // passes.
    for (int block = 0; block < 10; ++block) {
        effect->processReplacing(effect, instance->inputs(), instance->outputs(), PluginHost::kBlockSize);
        for (int c = 0; c < instance->numOutputs(); ++c)
            for (int i = 0; i < PluginHost::kBlockSize; ++i)
                peak = std::max(peak, std::fabs(instance->outputs()[c][i]));
        // Emptied so the note is not struck again in later blocks.
        list.numEvents = 0;
        effect->dispatcher(effect, vst::effProcessEvents, 0, 0, &list, 0.0f);
    }
    // 0.01 of full scale is -40 dB.
    EXPECT_GT(peak, 0.01f);
    host.unloadPlugin(0);
}

}  // namespace
}  // namespace tavimbo
