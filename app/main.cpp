/*
 * Hands the command line to the application object and returns its result as the exit status.
 */
#include "app/TavimboApp.h"

int main(int argc, char** argv)
{
    tavimbo::TavimboApp app;
    return app.run(argc, argv);
}
