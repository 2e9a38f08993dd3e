/*
 * Works out how far ahead and how much at a time a stream renders, and turns float blocks into
 * 16-bit samples while measuring their peak.
 */
#include "audio/RenderPass.h"

#include <cmath>

namespace tavimbo {

StreamSettings StreamSettings::make(int bytesPerBuffer, int bufferCount, int leadMs, int periodMs, int sampleRate)
{
    StreamSettings s{bytesPerBuffer, bufferCount, leadMs, periodMs, 0, 0};
    // A 10 ms period with an 80 ms lead at 44100 Hz gives 3969 frames ahead and passes of at most
    // 882.
    s.renderAhead = static_cast<int>((periodMs + leadMs) * 0.001 * sampleRate);
    s.maxPass = static_cast<int>(periodMs * sampleRate * 0.002);
    return s;
}

float convertToPcm(float* mix, double gain, std::int16_t* pcm, int n)
{
    float peak = 0.0f;
    for (int i = 0; i < n; ++i) {
        float x = static_cast<float>(gain * mix[i]);
        mix[i] = x;
        const float magnitude = std::fabs(x);
        // False for NaN, so NaN never becomes the peak.
        if (magnitude > peak)
            peak = magnitude;
        if (x > 1.0f)
            x = 1.0f;
        else if (x < -1.0f)
            x = -1.0f;
        else if (std::isnan(x))
            x = 0.0f;  // no sample value to convert: silence
        pcm[i] = static_cast<std::int16_t>(x * 32767.0f);
    }
    return peak;
}

}  // namespace tavimbo
