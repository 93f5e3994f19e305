// A test suite that sees the built plugin the way a host does: a headless GL
// context current on the test thread and the library loaded with dlopen. The
// context is a debug context: a GL error or undefined behaviour the plugin
// (or the test) causes fails the test that caused it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "gl/gl_api.h"
#include "host/host.h"
#include "tests/support/gl_debug_failures.h"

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

class LoadedPluginTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string error;
        gltest::installGlDebugFailures();
        context = std::make_unique<host::HeadlessGl>();
        ASSERT_TRUE(context->create(error)) << error;
        plugin = std::make_unique<host::PluginLibrary>();
        ASSERT_TRUE(plugin->open(QORFX_PLUGIN_PATH, error)) << error;
    }
    static void TearDownTestSuite() {
        plugin.reset();
        context.reset();
    }

    static inline std::unique_ptr<host::HeadlessGl> context;
    static inline std::unique_ptr<host::PluginLibrary> plugin;
};
