// One headless GL context for a whole test program, as a host's render thread
// would have current. The programs in tests/plugin link
// tests/support/gl_debug_failures.cpp, which makes it a debug context whose
// errors fail the running test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "host/headless_gl.h"

class HeadlessGlEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(context.create(error)) << error;
    }
    void TearDown() override { context.destroy(); }

private:
    host::HeadlessGl context;
};
