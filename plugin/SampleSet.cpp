/*
 * Holds a shared read-only sample set for an instance: the common empty one until load() takes the
 * folder's and reports its failures.
 */
#include "plugin/SampleSet.h"

#include "plugin/ErrorBox.h"

namespace sorbilan {

namespace {

std::shared_ptr<const LoadedSampleSet> emptySet()
{
    static const std::shared_ptr<const LoadedSampleSet> empty = std::make_shared<const LoadedSampleSet>();
    return empty;
}

}  // namespace

SampleSet::SampleSet() : set_(emptySet()) {}

void SampleSet::load(const std::string& folder)
{
    set_ = sharedSampleSet(folder);
    // failedFiles counts list entries, so one bad file named twice is reported twice.
    for (int i = 0; i < set_->failedFiles; ++i)
        showErrorBox("Wave file load failed.", "Error");
    if (set_->listFailed)
        showErrorBox("Sample list load failed.", "Error");
}

}  // namespace sorbilan
