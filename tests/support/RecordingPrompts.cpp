/*
 * Takes the place of the installed message presenter or path asker, logging what is asked and
 * answering from a queue the test fills. The constructors keep the pointer they displaced and the
 * destructors put it back, so nested instances must go in reverse order of creation.
 */
#include "RecordingPrompts.h"

namespace tavimbo::test {

MessageRecorder::MessageRecorder() : previous_(installMessagePresenter(this)) {}

MessageRecorder::~MessageRecorder() { installMessagePresenter(previous_); }

void MessageRecorder::present(const std::string& text, const std::string& caption, MessageModality modality)
{
    entries_.push_back({text, caption, modality});
}

Answer MessageRecorder::ask(const std::string& text, const std::string&)
{
    // Kept before the queue is looked at, so a question that gets the default No is logged too.
    questions_.push_back(text);
    if (answers_.empty())
        return Answer::No;
    const Answer a = answers_.front();
    answers_.pop_front();
    return a;
}

std::vector<std::string> MessageRecorder::texts() const
{
    std::vector<std::string> out;
    out.reserve(entries_.size());
    for (const auto& e : entries_)
        out.push_back(e.text);
    return out;
}

ScriptedPathAsker::ScriptedPathAsker() : previous_(installPathAsker(this)) {}

ScriptedPathAsker::~ScriptedPathAsker() { installPathAsker(previous_); }

std::optional<std::string> ScriptedPathAsker::ask(const PathRequest& request)
{
    requests_.push_back(request);
    if (answers_.empty())
        return std::nullopt;
    // An entry may itself be nullopt, which scripts a cancel between two paths.
    auto next = std::move(answers_.front());
    answers_.pop_front();
    return next;
}

}  // namespace tavimbo::test
