// A test suite that sees a built plugin library the way a host does: the
// headless GL fixture's debug context current on the test thread and the
// library loaded with dlopen. LoadedPluginTest loads one library for the
// suite (the look unless a suite names another); EachLibraryTest runs its
// tests over several, each loaded once and kept for the suite, as a host
// keeps the libraries it found.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "gl/gl_api.h"
#include "host/host.h"
#include "tests/support/built_libraries.h"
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

// The value a host stores to choose `element` of the option row `param`,
// found by name as a host finds it; -1 when the row or the element is missing.
inline float optionValue(const host::PluginLibrary& plugin, const std::string& param, const std::string& element) {
    const int index = plugin.parameterIndex(param);
    if (index < 0) return -1.0f;
    const auto row = static_cast<uint32_t>(index);
    for (uint32_t e = 0; e < plugin.elementCount(row); ++e)
        if (plugin.elementName(row, e) == element) return plugin.elementValue(row, e);
    return -1.0f;
}

class LoadedPluginTest : public testsupport::GlTest {
protected:
    static void SetUpTestSuite() { openSuiteLibrary(QORFX_PLUGIN_PATH); }
    // For a suite of another library: its own SetUpTestSuite calls this.
    static void openSuiteLibrary(const char* path) {
        testsupport::GlTest::SetUpTestSuite();
        ASSERT_NE(gl, nullptr) << "headless GL context: " << glError;
        std::string error;
        plugin = std::make_unique<host::PluginLibrary>();
        ASSERT_TRUE(plugin->open(path, error)) << error;
    }
    static void TearDownTestSuite() {
        plugin.reset();
        testsupport::GlTest::TearDownTestSuite();
    }

    static inline std::unique_ptr<host::PluginLibrary> plugin;
};

class EachLibraryTest : public testsupport::GlTest, public ::testing::WithParamInterface<BuiltLibrary> {
protected:
    static void TearDownTestSuite() {
        libraries.clear();
        testsupport::GlTest::TearDownTestSuite();
    }
    void SetUp() override {
        testsupport::GlTest::SetUp();
        if (HasFatalFailure()) return;
        std::unique_ptr<host::PluginLibrary>& library = libraries[GetParam().path];
        if (!library) {
            auto opened = std::make_unique<host::PluginLibrary>();
            std::string error;
            ASSERT_TRUE(opened->open(GetParam().path, error)) << error;
            library = std::move(opened);
        }
        plugin = library.get();
    }

    host::PluginLibrary* plugin = nullptr;

private:
    static inline std::map<std::string, std::unique_ptr<host::PluginLibrary>> libraries;
};
