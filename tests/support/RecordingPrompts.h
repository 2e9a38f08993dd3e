#pragma once

#include "model/MessageSeam.h"
#include "model/PathSeam.h"

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace tavimbo::test {

// Installed for its lifetime: keeps every message instead of showing it.
class MessageRecorder : public MessagePresenter {
public:
    struct Entry {
        std::string text;
        std::string caption;
        MessageModality modality;
    };

    MessageRecorder();
    ~MessageRecorder() override;
    MessageRecorder(const MessageRecorder&) = delete;
    MessageRecorder& operator=(const MessageRecorder&) = delete;

    void present(const std::string& text, const std::string& caption, MessageModality modality) override;
    // Keeps the question and answers it from the queue; an empty queue
    // answers No, as a presenter that cannot ask does.
    Answer ask(const std::string& text, const std::string& caption) override;
    void answerNext(Answer a) { answers_.push_back(a); }
    const std::vector<std::string>& questions() const { return questions_; }

    std::vector<std::string> texts() const;
    const std::vector<Entry>& entries() const { return entries_; }
    void clear() { entries_.clear(); }

private:
    std::vector<Entry> entries_;
    std::vector<std::string> questions_;
    std::deque<Answer> answers_;
    MessagePresenter* previous_;
};

// Installed for its lifetime: answers path questions from a queue (an empty
// queue answers "cancel") and keeps the requests it was asked.
class ScriptedPathAsker : public PathAsker {
public:
    ScriptedPathAsker();
    ~ScriptedPathAsker() override;
    ScriptedPathAsker(const ScriptedPathAsker&) = delete;
    ScriptedPathAsker& operator=(const ScriptedPathAsker&) = delete;

    void answer(std::optional<std::string> path) { answers_.push_back(std::move(path)); }
    std::optional<std::string> ask(const PathRequest& request) override;
    const std::vector<PathRequest>& requests() const { return requests_; }

private:
    std::deque<std::optional<std::string>> answers_;
    std::vector<PathRequest> requests_;
    PathAsker* previous_;
};

}  // namespace tavimbo::test
