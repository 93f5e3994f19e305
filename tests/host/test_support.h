// Helpers shared by the harness tests: one GL context per test process,
// temporary files, small deterministic pictures and running the command.
#pragma once

#include "host/host.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace hosttest {

// A headless context made current once per test suite; tests at small sizes.
// A debug context: GL errors and undefined behaviour fail the test.
class GlTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;

    static host::HeadlessGl* gl;
    static std::string glError;
};

// A unique path in the test temp folder, removed by the caller.
std::string tempPath(const std::string& stem, const std::string& extension);

// Every pixel different from its neighbours and the rows distinguishable, so
// a flipped, shifted or swapped upload cannot match by accident.
host::Image makePattern(int width, int height, uint8_t alpha = 255);

uint8_t channel(const host::Image& image, int x, int y, int c);

struct CommandResult {
    int exitCode = -1;
    std::string output;  // stdout and stderr together
};
CommandResult runCommand(const std::vector<std::string>& args);

}  // namespace hosttest
