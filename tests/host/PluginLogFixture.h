/*
 * Lets a test read back what its plug-ins were called with: the log's address travels through an
 * environment variable, and the messages shown are recorded beside it.
 */
#pragma once

#include "plugins/CallLog.h"
#include "RecordingPrompts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace tavimbo::test {

// Gives the test plug-ins the address of a log for the test's lifetime.
class PluginLogFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Bare hexadecimal without a prefix; a 64-bit address needs 16 digits and the terminator,
        // so 32 characters suffice.
        char address[32];
        std::snprintf(address, sizeof address, "%llx",
                      static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(&log_)));
        setenv("TAVIMBO_TEST_PLUGIN_LOG", address, 1);
    }
    void TearDown() override { unsetenv("TAVIMBO_TEST_PLUGIN_LOG"); }

    std::vector<std::int32_t> opcodes() const { return {log_.opcodes, log_.opcodes + log_.count}; }

    TestPluginCallLog log_;
    MessageRecorder messages_;
};

}  // namespace tavimbo::test
