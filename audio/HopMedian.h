#pragma once

namespace tavimbo {

// The note of the last three hops, so that one hop's octave jump or one
// voiced hop in breath does not move the hand: no note unless two of the
// three are voiced; with three, their median; with two, the one nearer the
// note reported before (the newer one after an unvoiced stretch). A note of
// 0 or less is an unvoiced hop. Adds one hop of delay to an onset, a
// release and a change of note.
//
// Threads: whichever one thread analyses the hops.
class HopMedian {
public:
    // Forgets the hops heard so far: the next ones are an onset.
    void reset();
    // The note to report after this hop, -1 for none.
    double push(double note);

private:
    double recent_[3] = {-1.0, -1.0, -1.0};  // newest first
    double reported_ = -1.0;
};

}  // namespace tavimbo
