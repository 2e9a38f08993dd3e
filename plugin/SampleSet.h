#pragma once

#include "plugin/Sample.h"

#include <array>
#include <string>

namespace sorbilan {

// The samples of one plug-in instance: a fixed table of 128, of which the
// first count() came from the list in <folder>/SampleData/samples.txt.
class SampleSet {
public:
    static constexpr int kCapacity = 128;

    // Reads the list and every wave file it names; called while the
    // instance is built (the host's UI thread). A missing list leaves the
    // set empty; a wave file that does not load is reported with the error
    // box, and its entry still counts and plays silence. Lines beyond the
    // table's capacity are ignored.
    void load(const std::string& folder);

    int count() const { return count_; }
    const Sample& sample(int index) const { return samples_[static_cast<std::size_t>(index)]; }

private:
    std::array<Sample, kCapacity> samples_;
    int count_ = 0;
};

// Root frequency of a sample made at MIDI note m: 440 Hz at note 69.
double noteFrequency(double note);

}  // namespace sorbilan
