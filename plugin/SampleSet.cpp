#include "plugin/SampleSet.h"

#include "plugin/ErrorBox.h"
#include "plugin/SampleList.h"

#include <climits>
#include <cmath>
#include <cstdio>

namespace sorbilan {

namespace {

// Composed paths the platform cannot open are treated as missing files.
bool fitsPathLimit(const std::string& path) { return path.size() < PATH_MAX; }

// A read error (the path names a folder, the disk fails) counts as an
// unreadable file; file streams would throw it out of the constructor.
bool readWholeFile(const std::string& path, std::string& text)
{
    if (!fitsPathLimit(path))
        return false;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, got);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    return !failed;
}

}  // namespace

double noteFrequency(double note) { return 440.0 * std::pow(2.0, (note - 69.0) / 12.0); }

void SampleSet::load(const std::string& folder)
{
    count_ = 0;
    const std::string dataFolder = folder + "/SampleData/";
    std::string list;
    if (!readWholeFile(dataFolder + "samples.txt", list))
        return;
    for (const SampleListEntry& entry : parseSampleList(list)) {
        if (count_ == kCapacity)
            break;
        Sample& sample = samples_[static_cast<std::size_t>(count_)];
        const std::string path = dataFolder + entry.file;
        if (!fitsPathLimit(path) || !sample.loadWaveFile(path))
            showErrorBox("Wave file load failed.", "Error");
        sample.setName(entry.name);
        sample.setRootFrequency(noteFrequency(entry.note));
        ++count_;
    }
}

}  // namespace sorbilan
