#pragma once

#include "plugin/RegularFile.h"
#include "plugin/Sample.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace sorbilan {

// Samples a list may name; later lines are not read.
constexpr int kMaxSamples = 128;

// The samples of one folder's list as its files held them when read: read
// once for the process and never changed after, so that every instance of
// the plug-in plays from the same copy.
struct LoadedSampleSet {
    std::array<Sample, kMaxSamples> samples;
    int count = 0;
    // Entries whose wave file did not load (they keep their place, silent).
    int failedFiles = 0;
    // The list is there but could not be read to its end: not a regular
    // file, a read error, a line beyond kListLineLimit.
    bool listFailed = false;

    // A file read (or found missing) for the set, as it was then.
    struct Source {
        std::string path;
        bool present = false;
        FileIdentity identity;
    };
    std::vector<Source> sources;  // the list, then each wave file it names
};

// Root frequency of a sample made at MIDI note m: 440 Hz at note 69.
double noteFrequency(double note);

// The process's sample set of folder (its SampleData/samples.txt and the
// wave files that names, each file read once however often it is named;
// empty without a list): the one instances already hold when
// none of its files has a new identity (another device, inode, size or
// modification time, or one that appeared or went), found without reading
// a file; otherwise read now. Any thread: an instance made while another
// thread reads the folder waits and takes what that read. A set is freed
// with the last instance holding it.
std::shared_ptr<const LoadedSampleSet> sharedSampleSet(const std::string& folder);

}  // namespace sorbilan
