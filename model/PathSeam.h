#pragma once

#include <optional>
#include <string>

namespace tavimbo {

// A question for a file path. filter has the form
// "description|pattern|description|pattern|" (a '|' after every part).
struct PathRequest {
    enum class Kind { Open, Save };
    Kind kind = Kind::Open;
    std::string defaultExtension;  // without the dot, e.g. "qnl"
    std::string filter;
};

// Answers path questions: the program shows a file dialog (a save dialog asks
// before an existing file is overwritten); tests answer from a script.
class PathAsker {
public:
    virtual ~PathAsker() = default;
    // The chosen path (UTF-8), or nothing when the user cancelled.
    virtual std::optional<std::string> ask(const PathRequest& request) = 0;
};

std::optional<std::string> askPath(const PathRequest& request);

// Installs asker (nullptr: every question is answered with "cancel") and
// returns the one it replaces.
PathAsker* installPathAsker(PathAsker* asker);

}  // namespace tavimbo
