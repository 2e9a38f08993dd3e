#include "host/PluginHost.h"

#include "model/MessageSeam.h"

namespace tavimbo {

PluginHost::PluginHost() = default;

PluginHost::~PluginHost()
{
    for (int slot = 0; slot < kSlotCount; ++slot)
        unloadPlugin(slot);
}

bool PluginHost::loadPlugin(int slot, const std::string& path)
{
    if (!isValidSlot(slot)) {
        showMessage("MIDIチャンネルの指定が正しくありません。");
        return false;
    }
    if (slots_[slot])
        unloadPlugin(slot);

    auto instance = std::make_unique<PluginInstance>(kSampleRate, kBlockSize, kEventLimit);
    if (!instance->open(path))
        return false;
    slots_[slot] = std::move(instance);
    ++loadedCount_;
    eventPool_.assign(static_cast<std::size_t>(kEventLimit * loadedCount_), vst::VstMidiEvent{});
    eventPoolUsed_ = 0;
    return true;
}

void PluginHost::unloadPlugin(int slot)
{
    if (!isValidSlot(slot) || !slots_[slot])
        return;
    slots_[slot]->close();
    slots_[slot].reset();
    --loadedCount_;
}

void PluginHost::resumePlugin(int slot)
{
    if (PluginInstance* p = instance(slot))
        p->resume();
}

void PluginHost::setProgram(int slot, int program)
{
    if (PluginInstance* p = instance(slot))
        p->setProgram(program);
}

PluginInstance* PluginHost::instance(int slot) const
{
    return isValidSlot(slot) ? slots_[slot].get() : nullptr;
}

}  // namespace tavimbo
