/*
 * Reads a MIDI file into a single track, or merges a piece of several tracks into one. The
 * constructor loads the whole file, checks the header and reads the one track chunk, while state_
 * moves from kFileRead through kTrackRead to kReady. When the header check fails and the fallback
 * is on, it builds a MidiF1Data from the same path, and mergeAll weaves its tracks together by
 * delta time.
 */
#include "midi/MidiF0Data.h"

#include "midi/ErrorTable.h"
#include "midi/MidiF1Data.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace tavimbo {

MidiF0Data::MidiF0Data(std::int32_t s) : ChunkReader(0), state_(s), track_(std::make_unique<MidiTrackData>()) {}

MidiF0Data::MidiF0Data(const std::string& path, bool withFallback, MidiReadState* reader)
    : ChunkReader(General::kFileBlockSize), track_(std::make_unique<MidiTrackData>())
{
    MidiReadState fresh;
    MidiReadState& read = reader ? *reader : fresh;
    readWholeFile(path);
    state_ = kFileRead;
    if (checkHeader()) {
        if (state_ == kFileRead) {
            track_ = MidiTrackData::readChunk(length(), position(), *this, read);
            advance(track_->length());
            // The track holds its events now; the file's bytes can go.
            letGoOfBytes();
            state_ = kTrackRead;
        } else {
            reportError(kInternal);
        }
        if (state_ == kTrackRead) {
            track_->pairNotes();
            state_ = kReady;
        } else {
            reportError(kInternal);
        }
    } else if (withFallback) {
        // Passing false keeps the two classes from falling back on each other without end. f1
        // reads the file anew, so the position reached here and any bytes dropped do not matter to
        // it.
        MidiF1Data f1(path, false, &read);
        mergeAll(f1);
        setDivision(f1.division(), f1.hasHeaderDivision());
        state_ = kReady;
    }
}

namespace {
constexpr ErrorRow kErrorRows[] = {
    {MidiF0Data::kInternal, "MidiF0Dataで内部エラーが発生しました。"},
};
constexpr ErrorTable kErrors(kErrorRows, "MidiF0Dataでエラーが発生しました。");
}  // namespace

std::string MidiF0Data::errorText(int code)
{
    return kErrors.text(code);
}

void MidiF0Data::reportError(int code) const
{
    kErrors.report(code);
}

bool MidiF0Data::checkHeader()
{
    if (length() == 0)
        return false;
    if (!tagAt(position(), "MThd")) {
        if (!tagAt(std::int64_t{position()} + 128, "MThd"))
            return false;
        dropFront(128);
    }
    advance(8);
    if (be16At(position()) != 0x0000)
        return false;
    advance(2);
    if (be16At(position()) != 1)
        return false;
    advance(2);
    setDivision(static_cast<std::int32_t>(be16At(position())), true);
    advance(2);
    return true;
}

void MidiF0Data::mergeAll(const MidiF1Data& f1)
{
    if (f1.state() != MidiF1Data::kReady) {
        f1.reportError(MidiF1Data::kInternal);
        return;
    }
    setDivision(f1.division(), f1.hasHeaderDivision());
    const std::int32_t n = f1.trackCount();
    if (n == 0) {
        track_->reportError(MidiTrackData::kGeneral);
        return;
    }
    // f1 is const while the loop below lowers deltas in place, so it works on copies.
    std::vector<std::unique_ptr<MidiTrackData>> copies;
    for (std::int32_t i = 0; i < n; ++i) {
        copies.push_back(std::make_unique<MidiTrackData>());
        copies.back()->copyFrom(f1.track(i));
    }
    MidiTrackData& out = *track_;
    out.clear();
    if (const auto name = copies[0]->metaText(metatype::kTrackName))
        out.insertMetaText(metatype::kTrackName, *name);

    std::vector<std::int32_t> next(static_cast<std::size_t>(n), 0);
    auto hasLeft = [&](std::size_t k) { return next[k] < copies[k]->count(); };
    // Each pass finds the smallest waiting delta m, appends the events that have it and takes m
    // off the others. Deltas 10, 5 in one track and 4, 20 in another come out as 4, 6, 5, 9, that
    // is at times 4, 10, 15 and 24.
    for (;;) {
        std::int32_t left = 0;
        std::size_t only = 0;
        std::int32_t m = std::numeric_limits<std::int32_t>::max();
        for (std::size_t k = 0; k < copies.size(); ++k) {
            if (hasLeft(k)) {
                ++left;
                only = k;
                m = std::min(m, copies[k]->event(next[k]).delta);
            }
        }
        if (left == 0)
            break;
        // Earlier passes have already lowered the waiting delta of the last track left, so its
        // events follow as they are.
        if (left == 1) {
            out.append(copies[only]->event(next[only]++));
            continue;
        }
        bool first = true;
        for (std::size_t k = 0; k < copies.size(); ++k) {
            if (!hasLeft(k))
                continue;
            MidiEvent& e = copies[k]->event(next[k]);
            if (e.delta == m) {
                MidiEvent copy = e;
                // Events due together share one step of time: the lowest track index carries m and
                // the others get 0, or the time would count twice.
                copy.delta = first ? m : 0;
                first = false;
                out.append(std::move(copy));
                ++next[k];
            } else {
                e.delta -= m;
            }
        }
    }
    out.closeTrack();
}

}  // namespace tavimbo
