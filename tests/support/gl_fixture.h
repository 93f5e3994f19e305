// The one GL fixture: a headless context made current for each test suite,
// as a host's render thread would have it, and a debug context, so that a GL
// error or undefined behaviour fails the test that caused it
// (gl_debug_failures.h). Suites derive from it; tests run at small sizes,
// software GL being slow.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "host/headless_gl.h"

namespace testsupport {

class GlTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;

    static host::HeadlessGl* gl;
    static std::string glError;
};

}  // namespace testsupport
