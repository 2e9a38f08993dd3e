#pragma once

namespace tavimbo {

// Starts the program: installs the message and path dialogs and runs the
// main dialog modally. Returns the process exit code.
class TavimboApp {
public:
    int run(int argc, char** argv);
};

}  // namespace tavimbo
