#include "audio/OscillatorEngine.h"

#include "audio/AudioMemory.h"
#include "model/MessageSeam.h"

#include <chrono>
#include <cstring>
#include <new>

namespace tavimbo {

namespace {
constexpr const char* kOutOfMemory = "メモリが足りません。";
}

OscillatorEngine::OscillatorEngine(NoticeTarget* owner, unsigned deviceId, int bytesPerBuffer, int bufferCount,
                                   int leadMs, int periodMs)
    : owner_(owner),
      settings_(StreamSettings::make(bytesPerBuffer, bufferCount, leadMs, periodMs,
                                     static_cast<int>(kStreamFormat.samplesPerSecond))),
      format_(kStreamFormat),
      device_(deviceId, &format_, bytesPerBuffer, bufferCount),
      writePos_(bytesPerBuffer, bufferCount, &format_),
      targetPos_(bytesPerBuffer, bufferCount, &format_)
{
    const auto frames = static_cast<std::size_t>(settings_.maxPass > 0 ? settings_.maxPass : 0);
    mix_ = static_cast<float*>(allocateZeroed(frames * sizeof(float)));
    pcm_ = static_cast<std::int16_t*>(allocateZeroed(frames * sizeof(std::int16_t)));
    usable_ = mix_ && pcm_;
    if (!usable_)
        showMessage(kOutOfMemory);
}

OscillatorEngine::~OscillatorEngine()
{
    stop();
    removeAllVoices();
    releaseZeroed(mix_);
    releaseZeroed(pcm_);
}

void OscillatorEngine::start()
{
    if (isRunning() || !usable_)
        return;
    if (!device_.queryFormat() || !device_.open(owner_) || !device_.queueAll())
        return;
    device_.restart();
    running_.store(true, std::memory_order_relaxed);
    writePos_.set(0);
    renderThread_.start(std::chrono::milliseconds(settings_.periodMs), AudioThread::Pacing::SleepAfterStep,
                        ThreadPriority::AboveNormal, [this] { renderPass(); });
}

void OscillatorEngine::stop()
{
    running_.store(false, std::memory_order_relaxed);
    renderThread_.stop();
    device_.reset();
    device_.close();
}

void OscillatorEngine::onBufferDone(WaveHeader* header)
{
    if (isRunning())
        device_.requeue(header);
}

bool OscillatorEngine::addVoice()
{
    const int count = voiceCount();
    if (isRunning())
        return false;
    void* block = count < kMaxVoices ? allocateZeroed(sizeof(OscillatorVoice)) : nullptr;
    if (!block) {
        showMessage(kOutOfMemory);
        return false;
    }
    voices_[static_cast<std::size_t>(count)] =
        new (block) OscillatorVoice(static_cast<int>(format_.samplesPerSecond));
    voiceCount_.store(count + 1, std::memory_order_release);
    return true;
}

void OscillatorEngine::removeVoice(int index)
{
    OscillatorVoice* v = voiceAt(index);
    if (!v || isRunning())
        return;
    v->~OscillatorVoice();
    releaseZeroed(v);
    const int count = voiceCount();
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

void OscillatorEngine::renderSamples(std::int16_t* pcm, int n)
{
    if (!usable_ || n <= 0)
        return;
    if (n > settings_.maxPass)
        n = settings_.maxPass;
    std::memset(mix_, 0, static_cast<std::size_t>(n) * sizeof(float));
    const int count = voiceCount();
    for (int i = 0; i < count; ++i)
        voices_[static_cast<std::size_t>(i)]->render(mix_, n);
    convertToPcm(mix_, gain_, pcm, n);
}

int OscillatorEngine::renderPass()
{
    if (!usable_)
        return 0;
    passes_.fetch_add(1, std::memory_order_relaxed);
    return runRenderPass(device_, writePos_, targetPos_, settings_, pcm_,
                         [this](std::int16_t* pcm, int n) { renderSamples(pcm, n); });
}

}  // namespace tavimbo
