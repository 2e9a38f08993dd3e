#pragma once

#include "audio/WaveBackend.h"

#include <memory>

namespace tavimbo {

// The sound card: a PortAudio output stream that plays the queued buffers.
std::unique_ptr<WaveOutBackend> makePortAudioWaveOutBackend();

// Whether a format describes PCM this program can hand to a stream: 8- or
// 16-bit, 1 or 2 channels, a block of channels * bits / 8 bytes.
bool isPlayablePcm(const WaveFormat& format);

}  // namespace tavimbo
