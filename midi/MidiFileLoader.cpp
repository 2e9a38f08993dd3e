/*
 * Tells the format of a MIDI file from its header and builds the matching object. load reads the
 * file once for the format, then the MidiF0Data or MidiF1Data constructor reads it again by path.
 * The piece sits in unsplit_ or format1_, never in both: format1() splits an unsplit_ piece when
 * first asked, and toFormat0 merges whichever is set into format0_. fileLength_ doubles as the
 * success flag and is 0 after a failed load.
 */
#include "midi/MidiFileLoader.h"

#include "midi/ErrorTable.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace tavimbo {

MidiFileLoader::MidiFileLoader(const std::string& path, MidiReadState* reader) : reader_(reader)
{
    std::string chosen = path;
    if (path.find('*') != std::string::npos) {
        const auto picked = General::askOpenPath("mid", "指定種別のSMFファイル|" + path + "|");
        // When no file is picked, load does not run, so fileLength_ stays 0 and no piece exists.
        if (!picked)
            return;
        chosen = *picked;
    }
    load(chosen);
}

namespace {
constexpr ErrorRow kErrorRows[] = {
    {MidiFileLoader::kInternal, "MidiFileLoaderで内部エラーが発生しました。"},
    {MidiFileLoader::kCannotOpen, "Midiファイルが開けませんでした。"},
    {MidiFileLoader::kTooLarge, "MidiFileLoaderでデータが大きすぎてロードできませんでした。"},
    {MidiFileLoader::kNotMidi, "Midiファイルではありません。"},
};
static_assert(ErrorTable::hasDistinctCodes(kErrorRows));
constexpr ErrorTable kErrors(kErrorRows, "MidiFileLoaderでエラーが発生しました。");
}  // namespace

std::string MidiFileLoader::errorText(int code)
{
    return kErrors.text(code);
}

void MidiFileLoader::reportError(int code) const
{
    kErrors.report(code);
}

int MidiFileLoader::detectFormat(std::uint8_t* image, std::int32_t length)
{
    // Bytes a short file does not have read as 0.
    auto at = [&](std::int32_t i) -> std::uint8_t { return i < length ? image[i] : 0; };
    const bool headerAtFront = length >= 4 && std::memcmp(image, "MThd", 4) == 0;
    if (!headerAtFront)
        General::stripMacBinary(image, length);
    // Bytes 8 and 9 hold the format, high byte first: 00 00 gives 0, 00 01 gives 1, and 00 02 or
    // 01 00 gives -1. The tag is not compared again after the strip; the piece constructors check
    // it.
    if (at(8) != 0)
        return -1;
    if (at(9) == 0)
        return 0;
    if (at(9) == 1)
        return 1;
    return -1;
}

bool MidiFileLoader::load(const std::string& path)
{
    path_ = path;
    // The old piece goes first, so a load that fails to open the file leaves none behind. Pointers
    // got earlier from format1() or format0() end here.
    format1_.reset();
    unsplit_.reset();
    format0_.reset();
    fileLength_ = 0;

    // Only a regular file: a FIFO or a device node chosen as a MIDI file
    // would otherwise hold the window until something writes to it.
    const int fd = General::openRegularFile(path);
    if (fd < 0) {
        General::showMessage(errorText(kCannotOpen) + path);
        return false;
    }
    struct stat st {};
    const long size = ::fstat(fd, &st) == 0 ? static_cast<long>(st.st_size) : -1;
    ::close(fd);
    if (size < 0 || size >= General::kFileBlockSize) {
        reportError(kTooLarge);
        return false;
    }

    fileLength_ = static_cast<std::int32_t>(size);
    image_ = General::allocZeroed(static_cast<std::size_t>(fileLength_));
    if (!image_ || !General::readFileExact(path, image_.get(), fileLength_)) {
        fileLength_ = 0;
        return false;
    }

    const int format = detectFormat(image_.get(), fileLength_);
    // The image serves only to tell the format.
    image_.reset();
    switch (format) {
    case 0: {
        auto f0 = std::make_unique<MidiF0Data>(path, true, reader_);
        // Split now unless nothing of the split could tell or change what
        // merging it back gives.
        if (f0->state() == MidiF0Data::kReady && f0->track().splitMergesDirectly())
            unsplit_ = std::move(f0);
        else
            format1_ = std::make_unique<MidiF1Data>(std::move(*f0));
        break;
    }
    case 1:
        format1_ = std::make_unique<MidiF1Data>(path, true, reader_);
        // A header can announce no tracks, and a failed read can leave none; either counts as
        // nothing loaded.
        if (format1_->trackCount() == 0) {
            format1_.reset();
            fileLength_ = 0;
        }
        break;
    default:
        reportError(kNotMidi);
        fileLength_ = 0;
        break;
    }
    return fileLength_ != 0;
}

MidiF1Data* MidiFileLoader::format1()
{
    // Splitting moves the events out, so unsplit_ is dropped at once. After toFormat0 has
    // succeeded this method returns null.
    if (unsplit_) {
        format1_ = std::make_unique<MidiF1Data>(std::move(*unsplit_));
        unsplit_.reset();
    }
    return format1_.get();
}

void MidiFileLoader::toFormat0()
{
    if (unsplit_) {
        // What splitting and merging back would give, from the one track.
        format0_ = std::make_unique<MidiF0Data>(MidiF0Data::kReady);
        format0_->setDivision(unsplit_->division(), unsplit_->hasHeaderDivision());
        format0_->track().mergeSplitTaking(unsplit_->track());
        unsplit_.reset();
        return;
    }
    // A second call ends here too, as the first one used up the piece; format0_ then keeps its
    // earlier result.
    if (!format1_ || format1_->state() != MidiF1Data::kReady) {
        reportError(kInternal);
        return;
    }
    format0_ = std::make_unique<MidiF0Data>(MidiF0Data::kReady);
    format0_->setDivision(format1_->division(), format1_->hasHeaderDivision());
    // format1 goes right after: its events are moved, not copied.
    std::vector<MidiTrackData*> tracks;
    // The pointers lead into format1_, which must live until mergeAllTaking returns.
    tracks.reserve(static_cast<std::size_t>(format1_->trackCount()));
    for (std::int32_t i = 0; i < format1_->trackCount(); ++i)
        tracks.push_back(&format1_->track(i));
    format0_->track().mergeAllTaking(tracks);
    format1_.reset();
}

}  // namespace tavimbo
