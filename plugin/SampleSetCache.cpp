#include "plugin/SampleSetCache.h"

#include "plugin/SampleList.h"

#include <cmath>
#include <map>
#include <mutex>

namespace sorbilan {

namespace {

LoadedSampleSet::Source sourceOf(const std::string& path)
{
    LoadedSampleSet::Source source;
    source.path = path;
    source.present = currentIdentity(path, source.identity);
    return source;
}

bool isUnchanged(const LoadedSampleSet& set)
{
    for (const LoadedSampleSet::Source& then : set.sources) {
        const LoadedSampleSet::Source now = sourceOf(then.path);
        if (now.present != then.present || (now.present && now.identity != then.identity))
            return false;
    }
    return true;
}

std::shared_ptr<const LoadedSampleSet> loadSampleSet(const std::string& folder)
{
    // Not made with make_shared, whose one block would stay until the
    // cache drops its weak reference: the whole set goes with its last
    // holder.
    std::shared_ptr<LoadedSampleSet> set(new LoadedSampleSet);
    const std::string dataFolder = folder + "/SampleData/";
    // Taken before the file is opened: a file changed while it is read
    // then has another identity at the next look, and is read again.
    set->sources.push_back(sourceOf(dataFolder + "samples.txt"));
    const OpenedFile list = openRegularFile(dataFolder + "samples.txt");
    if (list.status == OpenedFile::Status::missing)
        return set;
    std::vector<SampleListEntry> entries;
    if (!list.file) {
        set->listFailed = true;
    } else {
        set->listFailed = readSampleList(list.file, kMaxSamples, entries) != ListReading::complete;
        std::fclose(list.file);
    }

    struct Read {
        int index;
        bool loaded;
    };
    std::map<std::string, Read> read;  // by path
    for (const SampleListEntry& entry : entries) {
        Sample& sample = set->samples[static_cast<std::size_t>(set->count)];
        const std::string path = dataFolder + entry.file;
        auto it = read.find(path);
        if (it != read.end()) {
            sample = set->samples[static_cast<std::size_t>(it->second.index)];
        } else {
            set->sources.push_back(sourceOf(path));
            it = read.emplace(path, Read{set->count, sample.loadWaveFile(path)}).first;
        }
        if (!it->second.loaded)
            ++set->failedFiles;
        sample.setName(entry.name);
        sample.setRootFrequency(noteFrequency(entry.note));
        ++set->count;
    }
    return set;
}

}  // namespace

double noteFrequency(double note) { return 440.0 * std::pow(2.0, (note - 69.0) / 12.0); }

std::shared_ptr<const LoadedSampleSet> sharedSampleSet(const std::string& folder)
{
    // Held while a set is read, so that an instance made meanwhile on
    // another thread takes that set instead of reading the files again.
    static std::mutex lock;
    static std::map<std::string, std::weak_ptr<const LoadedSampleSet>> sets;

    const std::lock_guard<std::mutex> guard(lock);
    for (auto it = sets.begin(); it != sets.end();)
        it = it->second.expired() ? sets.erase(it) : std::next(it);
    std::weak_ptr<const LoadedSampleSet>& entry = sets[folder];
    if (std::shared_ptr<const LoadedSampleSet> held = entry.lock(); held && isUnchanged(*held))
        return held;
    std::shared_ptr<const LoadedSampleSet> fresh = loadSampleSet(folder);
    entry = fresh;
    return fresh;
}

}  // namespace sorbilan
