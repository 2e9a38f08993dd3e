/*
 * Passes file path questions to one process-wide asker held in an atomic pointer; without one the
 * answer is empty, as after a cancel.
 */
#include "PathSeam.h"

#include <atomic>

namespace tavimbo {

namespace {
std::atomic<PathAsker*> g_asker{nullptr};
}

std::optional<std::string> askPath(const PathRequest& request)
{
    if (PathAsker* a = g_asker.load(std::memory_order_acquire))
        return a->ask(request);
    return std::nullopt;
}

PathAsker* installPathAsker(PathAsker* asker)
{
    return g_asker.exchange(asker, std::memory_order_acq_rel);
}

}  // namespace tavimbo
