/*
 * Adds the samples of up to sixteen sine voices into a float buffer the caller has cleared. Each
 * voice is built in its own zeroed block, and the pointers sit without gaps at the front of a
 * fixed array, so the atomic count alone tells which slots are valid. Setters look a voice up
 * through voiceAt, while render walks the array directly.
 */
#include "audio/OscillatorEngine.h"

#include "audio/AudioMemory.h"
#include "model/MessageSeam.h"

#include <new>

namespace tavimbo {

OscillatorEngine::OscillatorEngine(int sampleRate) : sampleRate_(sampleRate) {}

OscillatorEngine::~OscillatorEngine()
{
    removeAllVoices();
}

bool OscillatorEngine::addVoice()
{
    const int count = voiceCount();
    void* block = count < kMaxVoices ? allocateZeroed(sizeof(OscillatorVoice)) : nullptr;
    if (!block) {
        showMessage("メモリが足りません。");
        return false;
    }
    voices_[static_cast<std::size_t>(count)] = new (block) OscillatorVoice(sampleRate_);
    // Stored after the pointer and with release order, so a thread whose acquire load in voiceAt
    // sees the new count also finds the finished voice in its slot.
    voiceCount_.store(count + 1, std::memory_order_release);
    return true;
}

void OscillatorEngine::removeVoice(int index)
{
    OscillatorVoice* v = voiceAt(index);
    if (!v)
        return;
    // Placement new built the voice, so its destructor runs by hand before the block is given
    // back.
    v->~OscillatorVoice();
    releaseZeroed(v);
    const int count = voiceCount();
    // Later voices change number: removing 1 of 0..3 moves 2 to 1 and 3 to 2.
    for (int i = index; i + 1 < count; ++i)
        voices_[static_cast<std::size_t>(i)] = voices_[static_cast<std::size_t>(i + 1)];
    voices_[static_cast<std::size_t>(count - 1)] = nullptr;
    voiceCount_.store(count - 1, std::memory_order_release);
}

void OscillatorEngine::removeAllVoices()
{
    while (voiceCount() > 0)
        removeVoice(voiceCount() - 1);
}

OscillatorVoice* OscillatorEngine::voiceAt(int index) const
{
    if (index < 0 || index >= voiceCount_.load(std::memory_order_acquire))
        return nullptr;
    return voices_[static_cast<std::size_t>(index)];
}

const OscillatorVoice* OscillatorEngine::voice(int index) const
{
    return voiceAt(index);
}

void OscillatorEngine::setVoiceFrequency(int index, double hz)
{
    if (OscillatorVoice* v = voiceAt(index))
        v->setFrequency(hz);
}

void OscillatorEngine::setVoiceAmplitude(int index, double amplitude)
{
    if (OscillatorVoice* v = voiceAt(index))
        v->setAmplitude(amplitude);
}

void OscillatorEngine::trigger(int index)
{
    if (OscillatorVoice* v = voiceAt(index))
        v->trigger();
}

void OscillatorEngine::render(float* mix, int n)
{
    const int count = voiceCount();
    for (int i = 0; i < count; ++i)
        voices_[static_cast<std::size_t>(i)]->render(mix, n);
}

}  // namespace tavimbo
