// sorbilan_render_note PROGRAM NOTE SECONDS OUT.wav
// Plays one note of a program through the built plug-in (loaded by the
// program's own loader) and writes the left channel as a 16-bit mono wave
// file, for listening to and analysing the sample set.

#include "host/PluginHost.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Writes the lowest byte first, as wave files need, whatever the machine's own order: 44100 is
// 0xAC44 and goes out as 44 AC 00 00.
void put(std::FILE* f, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        std::fputc(static_cast<int>((value >> (8 * i)) & 0xFF), f);
}

bool writeWave(const char* path, const std::vector<std::int16_t>& pcm)
{
    std::FILE* f = std::fopen(path, "wb");
    if (!f)
        return false;
    const auto bytes = static_cast<std::uint32_t>(pcm.size() * 2);
    std::fputs("RIFF", f);
    // The RIFF size counts what follows it: 4 bytes for WAVE, 24 for the fmt chunk and 8 for the
    // data header, then the samples.
    put(f, 36 + bytes, 4);
    std::fputs("WAVEfmt ", f);
    put(f, 16, 4);
    // PCM, one channel, 44100 Hz, 88200 bytes a second, 2 bytes a frame, 16 bits. These are fixed,
    // so pcm must hold just that format.
    put(f, 1, 2);
    put(f, 1, 2);
    put(f, 44100, 4);
    put(f, 88200, 4);
    put(f, 2, 2);
    put(f, 16, 2);
    std::fputs("data", f);
    put(f, bytes, 4);
    for (std::int16_t s : pcm)
        put(f, static_cast<std::uint16_t>(s), 2);
    return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s PROGRAM NOTE SECONDS OUT.wav\n", argv[0]);
        return 2;
    }
    const int program = std::atoi(argv[1]);
    const auto note = static_cast<unsigned char>(std::atoi(argv[2]));
    const double seconds = std::atof(argv[3]);

    tavimbo::PluginHost host;
    if (!host.loadPlugin(0, SORBILAN_PATH))
        return 1;
    host.resumePlugin(0);
    host.setProgram(0, program);
    tavimbo::PluginInstance* instance = host.instance(0);
    vst::AEffect* effect = instance->effect();

    // Kept outside send because the list stores a pointer to it, which would dangle once the
    // lambda returned.
    vst::VstMidiEvent event{};
    vst::VstEvents& list = instance->eventList();
    auto send = [&](unsigned char status, unsigned char d1, unsigned char d2) {
        event = vst::makeMidiEvent(status, d1, d2);
        list.numEvents = 1;
        list.events[0] = reinterpret_cast<vst::VstEvent*>(&event);
        effect->dispatcher(effect, vst::effProcessEvents, 0, 0, &list, 0.0f);
    };

    std::vector<std::int16_t> pcm;
    auto renderBlocks = [&](int blocks) {
        for (int b = 0; b < blocks; ++b) {
            effect->processReplacing(effect, instance->inputs(), instance->outputs(), tavimbo::PluginHost::kBlockSize);
            for (int i = 0; i < tavimbo::PluginHost::kBlockSize; ++i) {
                // The clamp must precede the cast: an output of 1.5 gives 49150.5, which does not
                // fit 16 bits and is held at 32767.
                const double v = std::clamp(instance->outputs()[0][i] * 32767.0, -32768.0, 32767.0);
                pcm.push_back(static_cast<std::int16_t>(std::lround(v)));
            }
        }
    };
    send(0x90, note, 100);
    // Counts 50 blocks to a second and drops fractions: 1.99 seconds gives 99 blocks.
    renderBlocks(static_cast<int>(seconds * 50.0));
    send(0x80, note, 0);
    // Another 25 blocks after the note off catch the release.
    renderBlocks(25);
    return writeWave(argv[4], pcm) ? 0 : 1;
}
