#pragma once

#include "host/PluginInstance.h"
#include "host/VstInterface.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace tavimbo {

// Keeps one plug-in instance per slot. Slots 0..3 belong to the instruments;
// the table and its checks cover all 16 MIDI channels. The slot operations
// run on the UI thread while rendering is stopped or before it starts.
class PluginHost {
public:
    static constexpr int kSlotCount = 16;
    static constexpr float kSampleRate = 44100.0f;
    static constexpr int kBlockSize = 882;  // most frames per render pass
    static constexpr int kEventLimit = vst::kHostEventCapacity;

    PluginHost();
    ~PluginHost();
    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    // Loads the plug-in library at path into slot, replacing what the slot
    // held. Shows a message and leaves the slot empty on failure.
    bool loadPlugin(int slot, const std::string& path);
    void unloadPlugin(int slot);
    void resumePlugin(int slot);
    void setProgram(int slot, int program);

    int loadedCount() const { return loadedCount_; }
    // The slot's instance, or null for an empty slot or one out of range.
    PluginInstance* instance(int slot) const;
    std::size_t eventPoolCapacity() const { return eventPool_.size(); }

private:
    static bool isValidSlot(int slot) { return slot >= 0 && slot < kSlotCount; }

    std::array<std::unique_ptr<PluginInstance>, kSlotCount> slots_;
    int loadedCount_ = 0;
    // Event records the instances' lists point into: room for kEventLimit
    // per loaded instance, sized only while rendering is stopped.
    std::vector<vst::VstMidiEvent> eventPool_;
    std::size_t eventPoolUsed_ = 0;
};

}  // namespace tavimbo
