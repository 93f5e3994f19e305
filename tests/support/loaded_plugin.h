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
#include <vector>

#include "base/harness_contract.h"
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

// Bound on waiting for an analysis: generous, because under the sanitizers
// the networks run many times slower than in a release build.
constexpr int kAnalysisWaitMs = 180000;

// One channel of every pixel at or above half: a mask's red, a cut-out's alpha.
inline std::vector<bool> foreground(const host::Image& image, int channel) {
    std::vector<bool> inside(image.pixelCount());
    for (size_t p = 0; p < inside.size(); ++p) inside[p] = image.rgba[p * 4 + channel] >= 128;
    return inside;
}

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

    // A still of `picture` with `options`, frames at a host's pace until the
    // person mask is labelled, i.e. the analysis has settled; the mask that
    // last frame used comes back beside the output (straight alpha), or an
    // empty picture in its place when none came.
    static host::StillResult renderAwaitingMask(const host::Image& picture, host::RenderOptions options = {}) {
        options.awaitTextures = {contract::kPersonMaskLabel};
        options.waitLimitMs = kAnalysisWaitMs;
        host::StillResult result;
        std::string error;
        EXPECT_TRUE(host::renderStill(*plugin, picture, options, result, error)) << error;
        EXPECT_TRUE(result.allArrived) << "no person mask after " << result.waitedSeconds << " s";
        if (result.textures.empty()) result.textures.push_back({contract::kPersonMaskLabel, {}});
        return result;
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
