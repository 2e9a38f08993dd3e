#pragma once

#include "host/VstInterface.h"

#include <memory>
#include <string>
#include <vector>

namespace tavimbo {

// One loaded plug-in: its library, its effect record, the event list handed
// to it and the sample buffers it reads and writes. The buffers are sized
// when the instance opens and never grow afterwards.
class PluginInstance {
public:
    PluginInstance(float sampleRate, int blockSize, int eventLimit);
    ~PluginInstance();
    PluginInstance(const PluginInstance&) = delete;
    PluginInstance& operator=(const PluginInstance&) = delete;

    // Loads the library at path and opens its effect. On failure shows the
    // reason, releases the library and returns false. UI thread.
    bool open(const std::string& path);
    // Closes the effect (which destroys it) and releases the library.
    void close();
    void resume();
    void setProgram(int program);
    // Render thread, with the host's pool lock held: hands the first `due`
    // queued events over and keeps the rest at the front of the list, then,
    // when the plug-in processes replacing, lets it write frames (at most
    // the block size) into the output buffers.
    void deliverAndProcess(int frames, int due);

    bool isOpen() const { return effect_ != nullptr; }
    vst::AEffect* effect() const { return effect_; }
    int numParams() const { return numParams_; }
    int numPrograms() const { return numPrograms_; }
    int numInputs() const { return numInputs_; }
    int numOutputs() const { return numOutputs_; }
    int blockSize() const { return blockSize_; }
    int eventLimit() const { return eventLimit_; }

    // Arrays of blockSize floats, one per input and output (empty lists
    // for none), valid while the instance is open.
    float** inputs() { return inputPointers_.data(); }
    float** outputs() { return outputPointers_.data(); }
    vst::VstEvents& eventList() { return events_; }

private:
    std::intptr_t dispatch(std::int32_t opcode, std::int32_t index = 0, std::intptr_t value = 0,
                           void* ptr = nullptr, float opt = 0.0f);
    void allocateBuffers();
    void releaseBuffers();
    void releaseLibrary();

    float sampleRate_;
    int blockSize_;
    int eventLimit_;
    void* library_ = nullptr;
    vst::AEffect* effect_ = nullptr;
    int numParams_ = 0;
    int numPrograms_ = 0;
    int numInputs_ = 0;
    int numOutputs_ = 0;
    bool canReplace_ = false;
    vst::VstEvents events_{};
    std::vector<std::unique_ptr<float[]>> inputBuffers_;
    std::vector<std::unique_ptr<float[]>> outputBuffers_;
    std::vector<float*> inputPointers_;
    std::vector<float*> outputPointers_;
};

}  // namespace tavimbo
