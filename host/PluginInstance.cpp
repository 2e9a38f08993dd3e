/*
 * Loads a plug-in library, obtains its effect record and drives it through the dispatcher and
 * processReplacing. open() builds up library, effect and buffers in that order; close() also runs
 * before each open and in the destructor. Between passes the event list collects pointers to
 * records owned elsewhere, and deliverAndProcess() drains its front before rendering.
 */
#include "host/PluginInstance.h"

#include "host/HostCallback.h"
#include "model/MessageSeam.h"

#include <dlfcn.h>

namespace tavimbo {

PluginInstance::PluginInstance(float sampleRate, int blockSize, int eventLimit)
    : sampleRate_(sampleRate), blockSize_(blockSize), eventLimit_(eventLimit)
{
}

PluginInstance::~PluginInstance() { close(); }

bool PluginInstance::open(const std::string& path)
{
    close();
    // RTLD_NOW makes an unresolved symbol fail here rather than in a later call; RTLD_LOCAL keeps
    // one plug-in's symbols from resolving another's.
    library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library_) {
        showMessage("プラグインのロードに失敗しました。");
        return false;
    }
    void* entry = dlsym(library_, "VSTPluginMain");
    if (!entry)
        entry = dlsym(library_, "main");
    if (!entry) {
        showMessage("プラグインのエントリ取得に失敗しました。");
        releaseLibrary();
        return false;
    }
    auto* effect = reinterpret_cast<vst::EntryProc>(entry)(&hostCallback);
    if (!effect) {
        showMessage("インスタンスの生成に失敗しました。");
        releaseLibrary();
        return false;
    }
    if (effect->magic != vst::kEffectMagic) {
        // Not an effect record we can talk to: nothing more is called in it.
        showMessage("VSTプラグインではありません。");
        releaseLibrary();
        return false;
    }
    // Must be set before the first dispatch, which dereferences it unchecked.
    effect_ = effect;
    dispatch(vst::effOpen);
    dispatch(vst::effSetSampleRate, 0, 0, nullptr, sampleRate_);
    dispatch(vst::effSetBlockSize, 0, blockSize_);
    numParams_ = effect_->numParams;
    numPrograms_ = effect_->numPrograms;
    numInputs_ = effect_->numInputs;
    numOutputs_ = effect_->numOutputs;
    canReplace_ = (effect_->flags & vst::effFlagsCanReplacing) != 0 && effect_->processReplacing != nullptr;
    allocateBuffers();
    return true;
}

void PluginInstance::close()
{
    releaseBuffers();
    // The effect's code lives in the library, so effClose has to run before dlclose.
    if (effect_) {
        dispatch(vst::effClose);
        effect_ = nullptr;
    }
    releaseLibrary();
    numParams_ = numPrograms_ = numInputs_ = numOutputs_ = 0;
    canReplace_ = false;
}

void PluginInstance::resume()
{
    if (effect_)
        dispatch(vst::effMainsChanged, 0, 1);
}

void PluginInstance::setProgram(int program)
{
    if (effect_)
        dispatch(vst::effSetProgram, 0, program);
}

void PluginInstance::deliverAndProcess(int frames, int due)
{
    if (!effect_)
        return;
    const int queued = events_.numEvents;
    if (due > queued)
        due = queued;
    if (due > 0) {
        // The plug-in reads numEvents, so the count is cut to the due part for the call. With 5
        // queued and 3 due it sees 3; then entries 3 and 4 move to 0 and 1, leaving a count of 2.
        events_.numEvents = due;
        dispatch(vst::effProcessEvents, 0, 0, &events_);
        for (int k = due; k < queued; ++k)
            events_.events[k - due] = events_.events[k];
        events_.numEvents = queued - due;
    }
    // The buffers hold blockSize_ frames, so a larger request is cut to that.
    if (canReplace_ && frames > 0)
        effect_->processReplacing(effect_, inputs(), outputs(), frames < blockSize_ ? frames : blockSize_);
}

std::intptr_t PluginInstance::dispatch(std::int32_t opcode, std::int32_t index, std::intptr_t value, void* ptr,
                                       float opt)
{
    return effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
}

void PluginInstance::allocateBuffers()
{
    const auto frames = static_cast<std::size_t>(blockSize_);
    for (int i = 0; i < numInputs_; ++i) {
        // The trailing () zeroes the samples, so inputs start silent. The stored pointer survives
        // vector growth, which moves only the owner.
        inputBuffers_.emplace_back(new float[frames]());
        inputPointers_.push_back(inputBuffers_.back().get());
    }
    for (int i = 0; i < numOutputs_; ++i) {
        outputBuffers_.emplace_back(new float[frames]());
        outputPointers_.push_back(outputBuffers_.back().get());
    }
    events_ = vst::VstEvents{};
}

void PluginInstance::releaseBuffers()
{
    inputPointers_.clear();
    outputPointers_.clear();
    inputBuffers_.clear();
    outputBuffers_.clear();
}

void PluginInstance::releaseLibrary()
{
    if (library_) {
        dlclose(library_);
        library_ = nullptr;
    }
}

}  // namespace tavimbo
