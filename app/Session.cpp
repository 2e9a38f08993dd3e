/*
 * Builds the parts a running program shares and relays what the sound devices report. Both sound
 * paths get the session itself as their notice target, so the real receiver can be exchanged later
 * through one atomic pointer without their knowing.
 */
#include "app/Session.h"

#include "app/QtScheduler.h"
#include "audio/SineSynth.h"
#include "host/PluginHost.h"

namespace tavimbo {

Session::Session(Options options)
    : ownScheduler_(options.scheduler ? nullptr : std::make_unique<QtScheduler>()),
      scheduler_(options.scheduler ? options.scheduler : ownScheduler_.get())
{
    // The program's replay timers fire at 1 ms at the shortest.
    model_.setMinimumTimerPeriod(1);
    NoticeTarget* const relay = this;
    // The next line moves the backend away, so the synthesizer has to take it first.
    synth_ = std::make_unique<SineSynth>(model_, *scheduler_, relay, options.backend);
    host_ = std::make_unique<PluginHost>(relay, std::move(options.backend));
    host_->setMasterGain(1.0);
    engine_.setMidiOutput(host_.get());
}

Session::~Session()
{
    tracker_.reset();
    // The engine must let go of the host before the host is destroyed.
    engine_.setMidiOutput(nullptr);
    host_.reset();
    synth_.reset();
}

StreamedSoundPath& Session::soundPath(OutputMode mode)
{
    if (isPluginPath(mode))
        return *host_;
    return *synth_;
}

VoiceTracker& Session::makeVoiceTracker(VoiceTracker::Handler handler)
{
    if (!tracker_)
        tracker_ = tavimbo::makeVoiceTracker(trackerKind_, static_cast<NoticeTarget*>(this), std::move(handler));
    return *tracker_;
}

void Session::setVoiceTrackerKind(VoiceTrackerKind kind)
{
    if (kind == trackerKind_)
        return;
    trackerKind_ = kind;
    tracker_.reset();
}

void Session::postNotice(int message, WaveHeader* header)
{
    // One load serves both the test and the call, so a change from another thread cannot slip a
    // null in between.
    if (NoticeTarget* t = target_.load(std::memory_order_acquire))
        t->postNotice(message, header);
}

void Session::postLevel(const std::atomic<double>* levelDb)
{
    if (NoticeTarget* t = target_.load(std::memory_order_acquire))
        t->postLevel(levelDb);
}

}  // namespace tavimbo
