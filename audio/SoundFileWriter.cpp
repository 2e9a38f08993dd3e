/*
 * Encodes 16-bit mono samples into a sound file through libsndfile, and translates between formats
 * and file extensions with one table. start() opens the encoder, write() appends samples and
 * finish() flushes and closes; for Opus the samples pass as floats through a soxr resampler on
 * their way to the file. A failure sets failed_, after which write() and finish() refuse until
 * start() is called again. The destructor releases the handles but does not drain the resampler,
 * so finish() must come first.
 */
#include "audio/SoundFileWriter.h"

#include <sndfile.h>
#include <soxr.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace tavimbo {

namespace {

// The lookups in both directions and the extension list all read this table. A new format needs a
// row here, a larger array size and a case in libsndfileFormat().
constexpr std::array<SoundFormatName, 5> kFormats{{
    {SoundFormat::Wav, "wav", "WAV"},
    {SoundFormat::Flac, "flac", "FLAC"},
    {SoundFormat::OggVorbis, "ogg", "Ogg Vorbis"},
    {SoundFormat::Opus, "opus", "Opus"},
    {SoundFormat::Mp3, "mp3", "MP3"},
}};

// Opus takes 8, 12, 16, 24 or 48 kHz.
constexpr int kOpusRate = 48000;
// Frames resampled at a time.
constexpr std::size_t kBlockFrames = 4096;

int libsndfileFormat(SoundFormat format)
{
    switch (format) {
    case SoundFormat::Wav: return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    case SoundFormat::Flac: return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    case SoundFormat::OggVorbis: return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    case SoundFormat::Opus: return SF_FORMAT_OGG | SF_FORMAT_OPUS;
    case SoundFormat::Mp3: return SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    }
    return 0;
}

}  // namespace

std::span<const SoundFormatName> soundFormats()
{
    return kFormats;
}

std::optional<SoundFormat> soundFormatOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a directory: "/a.b/tune" has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return std::nullopt;
    std::string extension = path.substr(dot + 1);
    // tolower() is undefined for negative values, which a plain char of a non-ASCII name may have,
    // hence the unsigned char.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    for (const SoundFormatName& f : kFormats)
        if (extension == f.extension)
            return f.format;
    return std::nullopt;
}

const char* extensionOf(SoundFormat format)
{
    for (const SoundFormatName& f : kFormats)
        if (f.format == format)
            return f.extension;
    return "";
}

std::string soundExtensionList()
{
    std::string list;
    for (const SoundFormatName& f : kFormats)
        list += (list.empty() ? "." : " .") + std::string(f.extension);
    return list;
}

SoundFileWriter::~SoundFileWriter()
{
    close();
}

// Clears each handle after releasing it, so start(), finish() and the destructor can call this in
// whatever state the writer is.
void SoundFileWriter::close()
{
    if (file_)
        sf_close(file_);
    file_ = nullptr;
    if (resampler_)
        soxr_delete(resampler_);
    resampler_ = nullptr;
}

bool SoundFileWriter::fail()
{
    // A text the caller has already set, such as "too long", is kept in favour of libsndfile's.
    if (file_ && error_.empty())
        error_ = sf_strerror(file_);
    failed_ = true;
    return false;
}

bool SoundFileWriter::start(int fd, SoundFormat format)
{
    close();
    failed_ = false;
    frames_ = 0;
    error_.clear();
    fileRate_ = format == SoundFormat::Opus ? kOpusRate : kRate;
    SF_INFO info{};
    info.samplerate = fileRate_;
    info.channels = 1;
    info.format = libsndfileFormat(format);
    // SF_FALSE keeps sf_close() from closing fd, which belongs to the caller.
    file_ = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
    if (!file_) {
        // There is no handle to ask after a failed open; nullptr reads libsndfile's global error
        // instead.
        error_ = sf_strerror(nullptr);
        failed_ = true;
        return false;
    }
    if (format == SoundFormat::Opus) {
        soxr_error_t problem = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        resampler_ = soxr_create(kRate, fileRate_, 1, &problem, &io, &quality, nullptr);
        if (!resampler_ || problem) {
            error_ = problem ? problem : "soxr_create";
            return fail();
        }
        // in_ holds one block; out_ comes to 4096 * 48000 / 44100 + 64 = 4522 frames.
        in_.resize(kBlockFrames);
        // The resampler gives at most ratio x input, and a few frames of
        // what it held back.
        out_.resize(kBlockFrames * static_cast<std::size_t>(kOpusRate) / static_cast<std::size_t>(kRate) + 64);
    }
    return true;
}

bool SoundFileWriter::writeResampled(const float* in, std::size_t frames)
{
    // in == nullptr drains what the resampler holds.
    std::size_t taken = 0;
    // One call may take only part of the input or produce more than one round's worth, so taken
    // moves on by what was really used.
    for (;;) {
        std::size_t used = 0;
        std::size_t made = 0;
        if (soxr_process(resampler_, in ? in + taken : nullptr, in ? frames - taken : 0, &used, out_.data(),
                         out_.size(), &made)) {
            error_ = "soxr_process";
            return fail();
        }
        taken += used;
        if (made > 0 && sf_writef_float(file_, out_.data(), static_cast<sf_count_t>(made)) !=
                            static_cast<sf_count_t>(made))
            return fail();
        // With input, the end is reached once all of it is taken, though the resampler may hold
        // some back for the next block. When draining, it is the first call that makes nothing.
        if (in ? taken >= frames : made == 0)
            return true;
    }
}

bool SoundFileWriter::write(const std::int16_t* samples, std::size_t frames)
{
    if (failed_ || !file_)
        return false;
    // frames_ never exceeds kMaxFrames, so the subtraction cannot wrap, whereas frames_ + frames
    // could.
    if (frames > kMaxFrames - frames_) {
        error_ = "too long";
        return fail();
    }
    if (resampler_) {
        for (std::size_t done = 0; done < frames;) {
            const std::size_t n = std::min(frames - done, kBlockFrames);
            // Dividing by 32768 maps -32768 to exactly -1.0 and 32767 to just below 1.0.
            for (std::size_t i = 0; i < n; ++i)
                in_[i] = static_cast<float>(samples[done + i]) / 32768.0f;
            if (!writeResampled(in_.data(), n))
                return false;
            done += n;
        }
    } else if (sf_writef_short(file_, samples, static_cast<sf_count_t>(frames)) != static_cast<sf_count_t>(frames)) {
        return fail();
    }
    // Counts input frames at kRate, not the resampled ones, and only after the whole call has
    // succeeded.
    frames_ += frames;
    return true;
}

bool SoundFileWriter::finish()
{
    if (failed_ || !file_)
        return false;
    // Must come before the file is closed, or the end of the sound that the resampler still holds
    // would be lost.
    if (resampler_ && !writeResampled(nullptr, 0))
        return false;
    sf_write_sync(file_);
    if (sf_error(file_) != SF_ERR_NO_ERROR)
        return fail();
    const int closed = sf_close(file_);
    // The handle is gone even when sf_close() reports an error, so it is cleared before close()
    // could release it again, and the text is looked up by number.
    file_ = nullptr;
    if (closed != 0) {
        error_ = sf_error_number(closed);
        failed_ = true;
        return false;
    }
    close();
    return true;
}

}  // namespace tavimbo
