#pragma once

// Drives a SamplerPlugin object as a host would: built with a host
// callback, fed timed MIDI, rendered block by block, closed by effClose.

#include "plugin/SamplerPlugin.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace sorbilan::test {

// An effect destroyed through effClose, as hosts destroy it.
struct PluginCloser {
    void operator()(SamplerPlugin* p) const { p->dispatch(vst::effClose, 0, 0, nullptr, 0.0f); }
};
using PluginPtr = std::unique_ptr<SamplerPlugin, PluginCloser>;

// A plug-in over <folder>/SampleData with a host that only tells its version.
PluginPtr makePlugin(const std::filesystem::path& folder);

// A MIDI message at a frame counted from the start of a performance.
struct TimedMidi {
    std::int64_t frame;
    unsigned char status, d1, d2;
};

struct StereoRender {
    std::vector<float> left, right;
};

// Renders frames in blocks of blockSize; before each block the messages
// that fall inside it go to effProcessEvents with their offsets in it.
// messages must be in time order, at most 16 in one block.
StereoRender perform(SamplerPlugin& plugin, const std::vector<TimedMidi>& messages, std::int64_t frames,
                     std::int32_t blockSize = 512);

}  // namespace sorbilan::test
