/*
 * Passes message boxes and questions to one process-wide presenter held in an atomic pointer;
 * without one, a message goes to standard error and a question is answered No.
 */
#include "MessageSeam.h"

#include <atomic>
#include <cstdio>

namespace tavimbo {

namespace {
std::atomic<MessagePresenter*> g_presenter{nullptr};
}

void showMessage(const std::string& text, const std::string& caption, MessageModality modality)
{
    if (MessagePresenter* p = g_presenter.load(std::memory_order_acquire)) {
        p->present(text, caption, modality);
        return;
    }
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
}

Answer askQuestion(const std::string& text, const std::string& caption)
{
    if (MessagePresenter* p = g_presenter.load(std::memory_order_acquire))
        return p->ask(text, caption);
    return Answer::No;
}

MessagePresenter* installMessagePresenter(MessagePresenter* presenter)
{
    // Hands back the former presenter so that a caller can restore it; neither is deleted here.
    return g_presenter.exchange(presenter, std::memory_order_acq_rel);
}

}  // namespace tavimbo
