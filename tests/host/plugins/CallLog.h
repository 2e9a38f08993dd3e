#pragma once

#include <cstdint>

// What one instance of the rendering test plug-in was given and what it
// plays: every event it took (in the order of its lists) and the constant it
// writes on each output, scaled by the last volume controller it applied
// (1.0 until one arrives). The test sets `out` and reads the rest after the
// render thread has stopped.
struct TestPluginInstanceLog {
    float out[2] = {0.5f, 0.5f};
    float scale = 1.0f;
    int processCalls = 0;
    std::uintptr_t processThread = 0;  // pthread_self() of the last call
    int lastFrames = 0;
    int eventCount = 0;
    std::int32_t deltaFrames[256] = {};
    unsigned char midi[256][3] = {};
    int deliveredBeforeCall[256] = {};  // processCalls when the event arrived
};

// What a test plug-in was asked, written into a log the test owns. The
// test passes the log's address in the environment variable
// TAVIMBO_TEST_PLUGIN_LOG (same process).
struct TestPluginCallLog {
    int entries = 0;      // number of entry-point calls
    int count = 0;        // dispatcher calls recorded
    std::int32_t opcodes[32] = {};
    std::intptr_t values[32] = {};
    float opts[32] = {};

    // The rendering plug-in: the outputs and flags of the next instance
    // made, and one log per instance in the order they were made.
    int nextOutputs = 2;
    bool nextCanReplace = true;
    int instanceCount = 0;
    TestPluginInstanceLog instances[16];
};
