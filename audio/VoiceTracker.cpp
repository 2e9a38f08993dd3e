/*
 * Translates tracker kinds to and from their names and builds the tracker for a kind.
 */
#include "audio/VoiceTracker.h"

#include "audio/PitchTracker.h"
#include "audio/PreciseVoiceTracker.h"

#include <utility>

namespace tavimbo {

const char* voiceTrackerName(VoiceTrackerKind kind)
{
    return kind == VoiceTrackerKind::Precise ? "precise" : "standard";
}

std::optional<VoiceTrackerKind> voiceTrackerNamed(std::string_view name)
{
    // Compares against voiceTrackerName, so each spelling stands in one place; a new kind has to
    // join this list to be found by name.
    for (VoiceTrackerKind kind : {VoiceTrackerKind::Standard, VoiceTrackerKind::Precise})
        if (name == voiceTrackerName(kind))
            return kind;
    return std::nullopt;
}

std::unique_ptr<VoiceTracker> makeVoiceTracker(VoiceTrackerKind kind, NoticeTarget* owner,
                                               VoiceTracker::Handler handler)
{
    if (kind == VoiceTrackerKind::Precise)
        return std::make_unique<PreciseVoiceTracker>(owner, std::move(handler));
    // Every kind other than Precise ends here.
    return std::make_unique<PitchTracker>(owner, std::move(handler));
}

}  // namespace tavimbo
