// Helpers shared by the suites that drive the harness and the render
// command: temporary files, small deterministic pictures, running the
// command.
#pragma once

#include "host/host.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace hosttest {

// A unique path in the test temp folder, removed by the caller.
std::string tempPath(const std::string& stem, const std::string& extension);

// Every pixel different from its neighbours and the rows distinguishable, so
// a flipped, shifted or swapped upload cannot match by accident.
host::Image makePattern(int width, int height, uint8_t alpha = 255);

uint8_t channel(const host::Image& image, int x, int y, int c);

// The picture at `path`, with a test failure (and an empty picture) when it
// cannot be read.
inline host::Image loadOrFail(const std::string& path) {
    host::Image image;
    std::string error;
    EXPECT_TRUE(host::loadImage(path, image, error)) << error;
    return image;
}

struct CommandResult {
    int exitCode = -1;
    std::string output;  // stdout and stderr together
};
CommandResult runCommand(const std::vector<std::string>& args);

}  // namespace hosttest
