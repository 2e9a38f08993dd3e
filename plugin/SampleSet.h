#pragma once

#include "plugin/Sample.h"
#include "plugin/SampleSetCache.h"

#include <memory>
#include <string>

namespace sorbilan {

// The samples of one plug-in instance: the first count() of a table of 128
// came from the list in <folder>/SampleData/samples.txt. The table is the
// process's read-only copy, shared with every instance of the same folder.
class SampleSet {
public:
    static constexpr int kCapacity = kMaxSamples;

    SampleSet();

    // Takes the folder's set (see sharedSampleSet) and reports with the
    // error box each wave file of it that did not load, and a list there
    // that could not be read to its end; called while the instance is built
    // (the host's UI thread, or any thread a host builds instances on). A
    // missing list leaves the set empty, without a word; a wave file that
    // does not load still counts and plays silence.
    void load(const std::string& folder);

    int count() const { return set_->count; }
    const Sample& sample(int index) const { return set_->samples[static_cast<std::size_t>(index)]; }

private:
    std::shared_ptr<const LoadedSampleSet> set_;  // never null
};

}  // namespace sorbilan
