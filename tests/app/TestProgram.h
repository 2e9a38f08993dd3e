#pragma once

#include "app/MainDialog.h"
#include "app/Session.h"

namespace tavimbo::test {

// A main dialog with a session of its own, built before it and ended after
// it, as the program's start builds them: what a test makes where the
// program would make its main window.
namespace detail {
struct OwnSession {
    explicit OwnSession(Session::Options options) : ownSession(std::move(options)) {}
    Session ownSession;
};
}  // namespace detail

class MainDialogWithSession : private detail::OwnSession, public MainDialog {
public:
    explicit MainDialogWithSession(MainDialog::FirstInstrument first = MainDialog::FirstInstrument::AtOnce,
                                   Session::Options options = {})
        : OwnSession(std::move(options)), MainDialog(ownSession, nullptr, first)
    {
    }
};

}  // namespace tavimbo::test
