// Test main for the GUI tests: one QApplication for the whole run, on the
// offscreen platform so no display is needed. The run keeps its settings
// (the latency mode, the file dialogs' history) in a folder of its own, so
// that the user's settings neither change what a test sees nor are changed
// by it.
#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <system_error>

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/tavimbo-test-config.XXXXXX";
    const bool ownConfig = ::mkdtemp(folder.data()) != nullptr;
    if (ownConfig)
        ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    int result = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    if (ownConfig) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    return result;
}
