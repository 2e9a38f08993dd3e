/*
 * Reads a file of several tracks, or splits a single-track piece into 17 tracks by channel. The
 * path constructor checks the header, reads the chunks in turn with one shared read state, pairs
 * the notes and sets kReady; with the fallback on, a failed header check leads to a MidiF0Data
 * read from the same path and split. It ends with checkMasterVolume, which the constructors taking
 * a MidiF0Data do not call. Copying and moving splits both run through split.
 */
#include "midi/MidiF1Data.h"

#include "midi/ErrorTable.h"
#include "midi/MidiF0Data.h"
#include "midi/TrackMergeParts.h"

#include <algorithm>

namespace tavimbo {

MidiF1Data::MidiF1Data(const std::string& path, bool withFallback, MidiReadState* reader)
    : ChunkReader(General::kFileBlockSize)
{
    MidiReadState fresh;
    MidiReadState& read = reader ? *reader : fresh;
    readWholeFile(path);
    state_ = kFileRead;
    std::int32_t announced = 0;
    if (checkHeader(announced)) {
        if (state_ == kFileRead) {
            tracks_.reserve(static_cast<std::size_t>(std::max(announced, 0)));
            // Each chunk starts where advance left the position, so the tracks must be read in
            // file order; read carries its state from one to the next.
            for (std::int32_t i = 0; i < announced; ++i) {
                tracks_.push_back(MidiTrackData::readChunk(length(), position(), *this, read));
                advance(tracks_.back()->length());
            }
            // Every track holds its events now; the file's bytes can go.
            letGoOfBytes();
            state_ = kTracksRead;
        } else {
            reportError(kInternal);
        }
        if (state_ == kTracksRead) {
            for (auto& t : tracks_)
                t->pairNotes();
            state_ = kReady;
        } else {
            reportError(kInternal);
        }
    } else if (withFallback) {
        // As f0 may not fall back in turn, the two constructors cannot call each other forever. If
        // f0 does not get ready, split reports kInternal and tracks_ stays empty.
        const MidiF0Data f0(path, false, &read);
        splitByChannel(f0);
    }
    checkMasterVolume(read);
}

MidiF1Data::MidiF1Data(const MidiF0Data& f0) : ChunkReader(0)
{
    splitByChannel(f0);
}

MidiF1Data::MidiF1Data(MidiF0Data&& f0) : ChunkReader(0)
{
    split(f0, true);
}

namespace {
constexpr ErrorRow kErrorRows[] = {
    {MidiF1Data::kNoHeader, "Midiファイルではないか、ファイルにマックバイナリがついています。"},
    {MidiF1Data::kNotFormat1, "フォーマット１ではありません。"},
    {MidiF1Data::kTrackError, "Track Error"},
    {MidiF1Data::kInternal, "MidiF1Dataで内部エラーが発生しました。"},
    {MidiF1Data::kMultipleMasterVolume, "マスターボリュームが複数設定されています。"},
    {MidiF1Data::kNoMasterVolume, "マスターボリュームが設定されていませんでしたので127を設定しました。"},
};
static_assert(ErrorTable::hasDistinctCodes(kErrorRows));
constexpr ErrorTable kErrors(kErrorRows, "MidiF1Dataでエラーが発生しました。");
}  // namespace

std::string MidiF1Data::errorText(int code)
{
    return kErrors.text(code);
}

void MidiF1Data::reportError(int code) const
{
    kErrors.report(code);
}

bool MidiF1Data::checkHeader(std::int32_t& announcedTracks)
{
    announcedTracks = 0;
    if (length() == 0)
        return false;
    if (!tagAt(position(), "MThd") && !stripMacBinary()) {
        reportError(kNoHeader);
        return false;
    }
    advance(8);
    if (be16At(position()) != 0x0001) {
        reportError(kNotFormat1);
        return false;
    }
    advance(2);
    announcedTracks = static_cast<std::int32_t>(be16At(position()));
    advance(2);
    // 63 is the largest count taken as announced; 64 or more is reported, and reading goes on with
    // 32 tracks.
    if (announcedTracks >= kMaxTracks) {
        reportError(kTrackError);
        announcedTracks = 32;
    }
    division_ = static_cast<std::int32_t>(be16At(position()));
    headerDivision_ = true;
    advance(2);
    return true;
}

void MidiF1Data::splitByChannel(const MidiF0Data& f0)
{
    // Taking is asked for only of an object the caller holds as its own.
    split(const_cast<MidiF0Data&>(f0), false);
}

void MidiF1Data::split(MidiF0Data& f0, bool take)
{
    if (f0.state() != MidiF0Data::kReady) {
        reportError(kInternal);
        return;
    }
    division_ = f0.division();
    headerDivision_ = f0.hasHeaderDivision();
    MidiTrackData& source = f0.track();
    const auto slotOf = trackmerge::splitSlotOf;
    // slotOf indexes perSlot, pending and tracks_, all sized by kSplitTracks, so the two counts
    // must agree.
    static_assert(trackmerge::kSplitSlots == kSplitTracks);
    // Room for each slot's events and an end of track for every one there.
    std::size_t perSlot[kSplitTracks] = {};
    std::size_t ends = 0;
    for (const MidiEvent& e : source.events()) {
        if (e.isEndOfTrack())
            ++ends;
        else
            ++perSlot[slotOf(e)];
    }
    tracks_.clear();
    for (std::int32_t i = 0; i < kSplitTracks; ++i) {
        tracks_.push_back(std::make_unique<MidiTrackData>());
        // A slot takes an end of track only when its last event is not one: at most one after each
        // event, and one while it is still empty. With 3 events and 10 ends that is 3 + 4 = 7
        // places.
        tracks_.back()->reserve(perSlot[i] + std::min<std::size_t>(ends, perSlot[i] + 1));
    }
    // Ticks since the last event put in each slot. Every source delta counts for all slots:
    // channel 0 after 10, channel 1 after 5 more and channel 0 after 7 more give deltas 10 and 12
    // in slot 1, and 15 in slot 2.
    std::int64_t pending[kSplitTracks] = {};

    for (std::int32_t k = 0; k < source.count(); ++k) {
        MidiEvent& e = source.event(k);
        for (std::int64_t& p : pending)
            p += e.delta;
        if (e.isEndOfTrack()) {
            for (std::int32_t s = 0; s < kSplitTracks; ++s) {
                MidiTrackData& t = *tracks_[static_cast<std::size_t>(s)];
                // A track that already ends with an End of Track gets no
                // second one; its time since then stays pending, so the
                // events after it keep their times.
                if (!t.events().empty() && t.events().back().isEndOfTrack())
                    continue;
                t.appendEndOfTrack(static_cast<std::int32_t>(std::min<std::int64_t>(pending[s], 0x7FFFFFFF)));
                pending[s] = 0;
            }
            continue;
        }
        // The slot is worked out before the move, since the event may have lost its data
        // afterwards.
        const std::int32_t slot = slotOf(e);
        MidiEvent copy;
        if (take)
            copy = std::move(e);
        else
            copy = e;
        copy.delta = static_cast<std::int32_t>(std::min<std::int64_t>(pending[slot], 0x7FFFFFFF));
        pending[slot] = 0;
        tracks_[static_cast<std::size_t>(slot)]->append(std::move(copy));
    }
    state_ = kReady;
}

void MidiF1Data::checkMasterVolume(MidiReadState& reader)
{
    bool found = false;
    for (const auto& t : tracks_) {
        if (t->masterVolume(reader) == -1)
            continue;
        if (found)
            reportError(kMultipleMasterVolume);
        found = true;
    }
    if (found)
        return;
    reportError(kNoMasterVolume);
    if (tracks_.empty())
        return;
    // Prefers a track that has a channel; when none has, the message goes into the first track.
    for (auto& t : tracks_) {
        if (t->firstChannel() != kNoChannel) {
            t->insertMasterVolume(127);
            return;
        }
    }
    tracks_.front()->insertMasterVolume(127);
}

}  // namespace tavimbo
