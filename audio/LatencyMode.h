#pragma once

#include "audio/OutputStream.h"
#include "audio/WaveBackend.h"

namespace tavimbo {

// How close to the hand the streams play. Standard renders far ahead of the
// play position (the sine synthesizer 90 ms, the plug-in host 60 ms) and lets
// the sound card buffer as it likes; Low renders a few milliseconds ahead,
// wakes its render thread more often and asks the sound card for small
// buffers, so that a move is heard sooner at the cost of more wake-ups.
enum class LatencyMode { Standard, Low };

// The stream timing of Low, the same for both sound paths: the sound
// card's callback renders every block itself (a JACK server's period, else
// 64-frame callbacks asked to hold 10 ms), its thread scheduled in real
// time where that is granted. Where the device cannot call back, and for a
// clocked run (the export), a render thread keeps 12 ms rendered ahead (529
// frames), a pass every 2 ms that may fill all of them (the sound card
// takes its frames in bursts of up to three 128-frame blocks, and a pass of
// two periods would leave the rest unwritten).
namespace lowlatency {
constexpr int kLeadMs = 10;
constexpr int kPeriodMs = 2;
constexpr PassLength kPassLength = PassLength::RenderAhead;
constexpr RenderIn kRenderIn = RenderIn::DeviceCallback;
constexpr WaveBuffering kBuffering{0.010, 64, true};
}  // namespace lowlatency

// A stream's standard options in the given mode: Low replaces the timing
// and the sound card's buffering, and keeps the rest.
inline StreamOptions inLatencyMode(StreamOptions options, LatencyMode mode)
{
    if (mode == LatencyMode::Low) {
        options.leadMs = lowlatency::kLeadMs;
        options.periodMs = lowlatency::kPeriodMs;
        options.passLength = lowlatency::kPassLength;
        options.renderIn = lowlatency::kRenderIn;
        options.buffering = lowlatency::kBuffering;
    }
    return options;
}

}  // namespace tavimbo
