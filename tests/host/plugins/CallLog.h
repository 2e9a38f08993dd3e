#pragma once

#include <cstdint>

// What a test plug-in was asked, written into a log the test owns. The
// test passes the log's address in the environment variable
// TAVIMBO_TEST_PLUGIN_LOG (same process).
struct TestPluginCallLog {
    int entries = 0;      // number of entry-point calls
    int count = 0;        // dispatcher calls recorded
    std::int32_t opcodes[32] = {};
    std::intptr_t values[32] = {};
    float opts[32] = {};
};
