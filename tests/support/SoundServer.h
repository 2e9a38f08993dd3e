#pragma once

// What the real-sound tests need of the private sound server that
// scripts/with-pulse starts: programs run without a shell, and the null
// sink's monitor recorded with parec.

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tavimbo::test {

// Starts a program found on the PATH with these arguments (args[0] is the
// program); its process id, or 0 when it could not be started.
pid_t spawnProgram(std::vector<std::string> args);
// Runs a program to its end; whether it exited with 0.
bool runProgram(std::vector<std::string> args);

// Records frames of mono 16-bit at 44100 Hz from the monitor of the sink,
// setting *flowing (when given) once the first samples have come. Fewer
// frames (or none) when parec stops early or could not be started.
std::vector<std::int16_t> recordMonitor(const std::string& sink, std::size_t frames,
                                        std::atomic<bool>* flowing = nullptr);

}  // namespace tavimbo::test
