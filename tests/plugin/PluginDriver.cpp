/*
 * Builds a plug-in on a minimal host callback and renders a performance from it into two float
 * channels. perform walks the frames block by block, handing over each block's messages before its
 * audio is rendered, so that they can take effect within that block.
 */
#include "PluginDriver.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace sorbilan::test {

namespace {

extern "C" std::intptr_t versionOnlyHost(vst::AEffect*, std::int32_t opcode, std::int32_t, std::intptr_t, void*,
                                         float)
{
    return opcode == vst::audioMasterVersion ? vst::kInterfaceVersion : 0;
}

}  // namespace

PluginPtr makePlugin(const std::filesystem::path& folder)
{
    return PluginPtr(new SamplerPlugin(&versionOnlyHost, folder.string()));
}

StereoRender perform(SamplerPlugin& plugin, const std::vector<TimedMidi>& messages, std::int64_t frames,
                     std::int32_t blockSize)
{
    StereoRender out;
    out.left.resize(static_cast<std::size_t>(frames));
    out.right.resize(static_cast<std::size_t>(frames));
    std::vector<vst::VstMidiEvent> records;
    std::size_t next = 0;
    for (std::int64_t start = 0; start < frames; start += blockSize) {
        // The last block may be shorter: 1000 frames in blocks of 512 give 512 and 488.
        const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(blockSize, frames - start));
        records.clear();
        // next carries on from block to block, which is why messages must be in time order. A
        // message at frame 600 falls in the block starting at 512 and gets offset 88.
        while (next < messages.size() && messages[next].frame < start + n) {
            const TimedMidi& m = messages[next++];
            records.push_back(vst::makeMidiEvent(m.status, m.d1, m.d2, static_cast<std::int32_t>(m.frame - start)));
        }
        if (records.size() > vst::kHostEventCapacity) {
            ADD_FAILURE() << "more messages in one block than an event list holds, frame " << start;
            records.resize(vst::kHostEventCapacity);
        }
        vst::VstEvents events{};
        events.numEvents = static_cast<std::int32_t>(records.size());
        // The list points into records, so the pointers are taken only once its size is final;
        // growing it could move the events.
        for (std::size_t i = 0; i < records.size(); ++i)
            events.events[i] = reinterpret_cast<vst::VstEvent*>(&records[i]);
        if (!records.empty())
            plugin.dispatch(vst::effProcessEvents, 0, 0, &events, 0.0f);
        float* outputs[] = {out.left.data() + start, out.right.data() + start};
        plugin.processReplacing(outputs, n);
    }
    return out;
}

}  // namespace sorbilan::test
