#pragma once

#include "audio/WaveBackend.h"

#include <memory>

namespace tavimbo {

// The sound card: a PortAudio stream on the default (or the numbered)
// device that plays the queued buffers or records into them.
std::unique_ptr<WaveBackend> makePortAudioWaveBackend(WaveDirection direction);

// Whether a format describes PCM this program can hand to a stream: 8- or
// 16-bit, 1 or 2 channels, a block of channels * bits / 8 bytes.
bool isPlayablePcm(const WaveFormat& format);

}  // namespace tavimbo
