// The sampler plug-in from its sources: a sample folder written from the
// input, then a script of what a host does to the effect record.
//
// Input:
//   flags (1 byte): bit 0 gives the plug-in a host callback;
//   samples.txt: 16-bit little-endian length, then its bytes;
//   wave count (1 byte, % 5), then each wave: 16-bit length and its bytes,
//   written as SampleData/w0.wav, w1.wav, ... (the list may name them);
//   then operations, each an opcode byte and its arguments, to the end:
//     0 events:  16-bit count (% 600), 8 bytes each: status, data 1, data 2,
//                kind (bit 7: not a MIDI event), 32-bit frame offset
//     1 process: 16-bit frame count (% 4097)
//     2 setParameter: index byte (as signed), 32-bit float bits
//     3 effSetProgram: 32-bit value
//     4 a text opcode: selector byte, 32-bit index
//     5 effSetProgramName: 25 bytes as the host's buffer
//     6 effSetSampleRate: 32-bit float bits
//     7 effCanDo: length byte, text
//     8 any other opcode: opcode byte (bit 7: a null pointer instead of a
//                buffer), 32-bit index, 32-bit value, float bits
//   and effClose at the end.
//
// Checks:
//   [text]   every text opcode writes a NUL-terminated text that fits the
//            buffer size the interface gives for it (exact-size buffers, so
//            the address sanitizer sees a write beyond), but an indexed
//            program name answered 0;
//   [output] processReplacing writes finite samples, each at most the sum
//            of 16 voices at full scale;
//   [param]  getParameter answers a finite value in 0..1;
//   [roundtrip] a value getParameter answered, set again as a host restores
//            it, changes nothing;
//   [program] effGetProgram answers 0..127.
// FUZZ_IGNORE=param,... mutes checks by name.

#include "FuzzSupport.h"

#include "host/VstInterface.h"
#include "plugin/ErrorBox.h"
#include "plugin/SamplerPlugin.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kMaxWaves = 4;
constexpr int kMaxOperations = 400;
constexpr int kMaxFrames = 4096;
constexpr int kMaxEvents = 600;
// 16 voices, each at most full scale (velocity and loudness at most 1).
constexpr float kOutputLimit = 16.0f * 1.0001f;

std::filesystem::path g_folder;
int g_errorBoxes = 0;

class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return position_ >= size_; }
    std::uint8_t u8() { return position_ < size_ ? data_[position_++] : 0; }
    std::uint16_t u16()
    {
        const std::uint16_t lo = u8();
        return static_cast<std::uint16_t>(lo | (u8() << 8));
    }
    std::uint32_t u32()
    {
        const std::uint32_t lo = u16();
        return lo | (std::uint32_t{u16()} << 16);
    }
    std::string bytes(std::size_t n)
    {
        n = std::min(n, size_ - std::min(position_, size_));
        std::string s(reinterpret_cast<const char*>(data_ + position_), n);
        position_ += n;
        return s;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

std::intptr_t hostCallback(vst::AEffect*, std::int32_t opcode, std::int32_t, std::intptr_t, void*, float)
{
    return opcode == vst::audioMasterVersion ? vst::kInterfaceVersion : 0;
}

void writeText(const std::filesystem::path& path, const std::string& text)
{
    fuzzsupport::writeFile(path, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

struct TextOpcode {
    std::int32_t opcode;
    std::size_t room;  // characters without the NUL
    const char* name;
};

constexpr TextOpcode kTextOpcodes[] = {
    {vst::effGetProgramName, vst::kMaxProgNameLen, "effGetProgramName"},
    {vst::effGetProgramNameIndexed, vst::kMaxProgNameLen, "effGetProgramNameIndexed"},
    {vst::effGetParamLabel, vst::kMaxParamStrLen, "effGetParamLabel"},
    {vst::effGetParamDisplay, vst::kMaxParamStrLen, "effGetParamDisplay"},
    {vst::effGetParamName, vst::kMaxParamStrLen, "effGetParamName"},
    {vst::effGetEffectName, vst::kMaxEffectNameLen, "effGetEffectName"},
    {vst::effGetVendorString, vst::kMaxVendorStrLen, "effGetVendorString"},
    {vst::effGetProductString, vst::kMaxProductStrLen, "effGetProductString"},
};

void textOpcode(vst::AEffect* e, const TextOpcode& t, std::int32_t index)
{
    const std::size_t size = t.room + 1;
    std::unique_ptr<char[]> buffer(new char[size]);
    std::memset(buffer.get(), 0x7F, size);
    const std::intptr_t answer = e->dispatcher(e, t.opcode, index, 0, buffer.get(), 0.0f);
    // An indexed name the plug-in does not have is answered 0, untouched.
    if (t.opcode == vst::effGetProgramNameIndexed && answer == 0)
        return;
    const void* nul = std::memchr(buffer.get(), 0, size);
    FUZZ_CHECK_NAMED("text", nul != nullptr, "%s(%d) left no NUL in its %zu bytes", t.name, index, size);
}

void checkParameter(vst::AEffect* e, std::int32_t index)
{
    const float v = e->getParameter(e, index);
    FUZZ_CHECK_NAMED("param", std::isfinite(v) && v >= 0.0f && v <= 1.0f, "getParameter(%d) gave %.9g", index,
                     static_cast<double>(v));
}

void roundTrip(vst::AEffect* e, std::int32_t index)
{
    const float v = e->getParameter(e, index);
    if (!(v >= 0.0f && v <= 1.0f))
        return;  // [param]
    e->setParameter(e, index, v);
    const float again = e->getParameter(e, index);
    FUZZ_CHECK_NAMED("roundtrip", again == v, "getParameter(%d) gave %.9g; set again, it gives %.9g", index,
                     static_cast<double>(v), static_cast<double>(again));
}

void process(vst::AEffect* e, std::int32_t frames)
{
    // Exact sizes, so a write beyond them is seen.
    const std::size_t n = static_cast<std::size_t>(std::max(frames, 1));
    std::unique_ptr<float[]> left(new float[n]);
    std::unique_ptr<float[]> right(new float[n]);
    std::fill(left.get(), left.get() + n, 1234.0f);
    std::fill(right.get(), right.get() + n, 1234.0f);
    float* outputs[2] = {left.get(), right.get()};
    e->processReplacing(e, nullptr, outputs, frames);
    for (std::int32_t i = 0; i < frames; ++i) {
        for (const float* channel : outputs) {
            const float v = channel[i];
            FUZZ_CHECK_NAMED("output", std::isfinite(v) && std::fabs(v) <= kOutputLimit,
                             "frame %d of %d is %.9g", i, frames, static_cast<double>(v));
        }
    }
}

void events(vst::AEffect* e, Reader& in)
{
    const int count = in.u16() % kMaxEvents;
    std::vector<vst::VstMidiEvent> records(static_cast<std::size_t>(count));
    for (vst::VstMidiEvent& r : records) {
        const std::uint8_t status = in.u8();
        const std::uint8_t d1 = in.u8();
        const std::uint8_t d2 = in.u8();
        const std::uint8_t kind = in.u8();
        const auto delta = static_cast<std::int32_t>(in.u32());
        r = vst::makeMidiEvent(status, d1, d2, delta);
        if (kind & 0x80)
            r.type = 6;  // some other event type
        r.detune = static_cast<char>(kind);
    }
    // A list of any length: the header, then count pointers.
    const std::size_t bytes = offsetof(vst::VstEvents, events) + sizeof(vst::VstEvent*) * std::max<std::size_t>(records.size(), 1);
    std::unique_ptr<std::uint8_t[]> storage(new std::uint8_t[bytes]());
    auto* list = reinterpret_cast<vst::VstEvents*>(storage.get());
    list->numEvents = count;
    auto** pointers = reinterpret_cast<vst::VstEvent**>(storage.get() + offsetof(vst::VstEvents, events));
    for (int i = 0; i < count; ++i)
        pointers[i] = reinterpret_cast<vst::VstEvent*>(&records[static_cast<std::size_t>(i)]);
    e->dispatcher(e, vst::effProcessEvents, 0, 0, list, 0.0f);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    sorbilan::setErrorBoxHandler([](const char*, const char*) { ++g_errorBoxes; });
    g_folder = fuzzsupport::scratchFolder();
    std::filesystem::create_directories(g_folder / "SampleData");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Reader in(data, size);
    const std::uint8_t flags = in.u8();
    const std::filesystem::path sampleData = g_folder / "SampleData";
    writeText(sampleData / "samples.txt", in.bytes(in.u16()));
    const int waves = in.u8() % (kMaxWaves + 1);
    for (int i = 0; i < kMaxWaves; ++i) {
        const std::filesystem::path wave = sampleData / ("w" + std::to_string(i) + ".wav");
        if (i < waves)
            writeText(wave, in.bytes(in.u16()));
        else
            std::filesystem::remove(wave);
    }

    auto* plugin = new sorbilan::SamplerPlugin((flags & 1) ? &hostCallback : nullptr, g_folder.string());
    vst::AEffect* e = plugin->effect();
    FUZZ_CHECK(e->magic == vst::kEffectMagic && e->object == plugin, "a broken effect record");

    for (int op = 0; op < kMaxOperations && !in.empty(); ++op) {
        switch (in.u8() % 9) {
        case 0:
            events(e, in);
            break;
        case 1:
            process(e, in.u16() % (kMaxFrames + 1));
            break;
        case 2: {
            const auto index = static_cast<std::int32_t>(static_cast<std::int8_t>(in.u8()));
            e->setParameter(e, index, std::bit_cast<float>(in.u32()));
            for (std::int32_t k = 0; k < sorbilan::SamplerPlugin::kParameterCount; ++k)
                checkParameter(e, k);
            for (std::int32_t k = 0; k < sorbilan::SamplerPlugin::kParameterCount; ++k)
                roundTrip(e, k);
            break;
        }
        case 3: {
            e->dispatcher(e, vst::effSetProgram, 0, static_cast<std::int32_t>(in.u32()), nullptr, 0.0f);
            const std::intptr_t program = e->dispatcher(e, vst::effGetProgram, 0, 0, nullptr, 0.0f);
            FUZZ_CHECK_NAMED("program", program >= 0 && program < 128, "effGetProgram gave %ld",
                             static_cast<long>(program));
            break;
        }
        case 4: {
            const TextOpcode& t = kTextOpcodes[in.u8() % std::size(kTextOpcodes)];
            textOpcode(e, t, static_cast<std::int32_t>(in.u32()));
            break;
        }
        case 5: {
            std::string name = in.bytes(vst::kMaxProgNameLen + 1);
            name.resize(vst::kMaxProgNameLen + 1, '\0');
            std::unique_ptr<char[]> buffer(new char[name.size()]);
            std::memcpy(buffer.get(), name.data(), name.size());
            e->dispatcher(e, vst::effSetProgramName, 0, 0, buffer.get(), 0.0f);
            textOpcode(e, kTextOpcodes[0], 0);
            break;
        }
        case 6:
            e->dispatcher(e, vst::effSetSampleRate, 0, 0, nullptr, std::bit_cast<float>(in.u32()));
            break;
        case 7: {
            const std::string text = in.bytes(in.u8());
            e->dispatcher(e, vst::effCanDo, 0, 0, const_cast<char*>(text.c_str()), 0.0f);
            break;
        }
        case 8: {
            const std::uint8_t selector = in.u8();
            std::int32_t opcode = selector & 0x7F;
            if (opcode == vst::effClose || opcode == vst::effProcessEvents)
                opcode = vst::effOpen;  // the script's own operations do these
            const auto index = static_cast<std::int32_t>(in.u32());
            const auto value = static_cast<std::int32_t>(in.u32());
            const float opt = std::bit_cast<float>(in.u32());
            // Room for any text an opcode writes, or no buffer at all.
            std::vector<char> scratch(256, '\0');
            e->dispatcher(e, opcode, index, value, (selector & 0x80) ? nullptr : scratch.data(), opt);
            break;
        }
        }
    }
    e->dispatcher(e, vst::effClose, 0, 0, nullptr, 0.0f);
    return 0;
}
