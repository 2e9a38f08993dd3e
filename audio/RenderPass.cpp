#include "audio/RenderPass.h"

namespace tavimbo {

StreamSettings StreamSettings::make(int bytesPerBuffer, int bufferCount, int leadMs, int periodMs, int sampleRate)
{
    StreamSettings s{bytesPerBuffer, bufferCount, leadMs, periodMs, 0, 0};
    s.renderAhead = static_cast<int>((periodMs + leadMs) * 0.001 * sampleRate);
    s.maxPass = static_cast<int>(periodMs * sampleRate * 0.002);
    return s;
}

void convertToPcm(float* mix, double gain, std::int16_t* pcm, int n)
{
    for (int i = 0; i < n; ++i) {
        float x = static_cast<float>(gain * mix[i]);
        mix[i] = x;
        if (x > 1.0f)
            x = 1.0f;
        if (x < -1.0f)
            x = -1.0f;
        pcm[i] = static_cast<std::int16_t>(x * 32767.0f);
    }
}

}  // namespace tavimbo
