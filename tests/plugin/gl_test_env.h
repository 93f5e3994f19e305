// One headless GL context for a whole test program, as a host's render thread
// would have current.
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
