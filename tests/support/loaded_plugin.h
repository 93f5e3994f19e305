// A test suite that sees the built plugin the way a host does: the headless
// GL fixture's debug context current on the test thread and the library
// loaded with dlopen.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "gl/gl_api.h"
#include "host/host.h"
#include "tests/support/gl_fixture.h"

// An opaque picture of one grey level, RGBA8.
inline host::Image uniformPicture(int width, int height, uint8_t grey) {
    host::Image image;
    image.width = width;
    image.height = height;
    image.rgba.assign(image.pixelCount() * 4, grey);
    for (size_t p = 0; p < image.pixelCount(); ++p) image.rgba[p * 4 + 3] = 255;
    return image;
}

using host::liveGlNames;

class LoadedPluginTest : public testsupport::GlTest {
protected:
    static void SetUpTestSuite() {
        testsupport::GlTest::SetUpTestSuite();
        ASSERT_NE(gl, nullptr) << "headless GL context: " << glError;
        std::string error;
        plugin = std::make_unique<host::PluginLibrary>();
        ASSERT_TRUE(plugin->open(QORFX_PLUGIN_PATH, error)) << error;
    }
    static void TearDownTestSuite() {
        plugin.reset();
        testsupport::GlTest::TearDownTestSuite();
    }

    static inline std::unique_ptr<host::PluginLibrary> plugin;
};
