#pragma once

#include <string>

namespace tavimbo {

// How a message box stays in front: application-modal (the ordinary box) or
// in front of every window of the program until confirmed.
enum class MessageModality { Ordinary, SystemModal };

// Everything the program tells the user in a message box goes through here.
// The program installs a presenter that shows a modal box with one OK
// button; tests install a recorder that keeps the texts and returns at once.
// The answers to a question with はい, いいえ and キャンセル.
enum class Answer { Yes, No, Cancel };

class MessagePresenter {
public:
    virtual ~MessagePresenter() = default;
    virtual void present(const std::string& text, const std::string& caption, MessageModality modality) = 0;
    // A question with the buttons はい, いいえ and キャンセル. A presenter
    // that cannot ask (one that only keeps or counts texts) answers No: the
    // program goes on as if nothing had been asked.
    virtual Answer ask(const std::string& /*text*/, const std::string& /*caption*/) { return Answer::No; }
};

inline constexpr const char* kApplicationTitle = "Tavimbo";

// Shows text (UTF-8) in a box with one OK button; returns when confirmed.
// Call from the UI thread.
void showMessage(const std::string& text, const std::string& caption = kApplicationTitle,
                 MessageModality modality = MessageModality::Ordinary);

// Asks text (UTF-8) with はい, いいえ and キャンセル and returns the
// answer; No without a presenter. Call from the UI thread.
Answer askQuestion(const std::string& text, const std::string& caption = kApplicationTitle);

// Installs presenter (nullptr: messages go to standard error) and returns
// the one it replaces.
MessagePresenter* installMessagePresenter(MessagePresenter* presenter);

}  // namespace tavimbo
