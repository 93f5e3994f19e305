// The plugin promises to need no more than an OpenGL 4.1 core context. Here
// the context is exactly that: Mesa told to report 4.1 and to hide KHR_debug
// (MESA_GL_VERSION_OVERRIDE, MESA_EXTENSION_OVERRIDE, set by ctest), checked
// before anything else. The plugin is then driven through plugMain only --
// creation, frames until the analyses have landed in the picture, a resize,
// teardown -- while post41_calls.cpp counts every call of an entry point
// such a context lacks. Mesa would serve those calls without a GL error, so
// the count is what catches them.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/host.h"
#include "post41_calls.h"

namespace {

std::vector<std::string> contextExtensions() {
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    std::vector<std::string> names;
    for (GLint i = 0; i < count; ++i)
        names.emplace_back(reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i))));
    return names;
}

bool hasExtension(const std::string& name) {
    const std::vector<std::string> names = contextExtensions();
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::string describe(const std::vector<post41::Call>& calls) {
    std::ostringstream text;
    for (const post41::Call& call : calls) text << "\n  " << call.entryPoint << " x" << call.count << " from " << call.caller;
    return text.str();
}

class Core41ContextTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string error;
        context = new host::HeadlessGl;
        if (!context->create(error)) {
            contextError = error;
            delete context;
            context = nullptr;
        }
    }
    static void TearDownTestSuite() {
        delete context;
        context = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(context, nullptr) << contextError;
        // Without the override the test would prove nothing: the context
        // must say 4.1 and must not list KHR_debug.
        ASSERT_EQ(host::currentGlVersion().rfind("4.1 ", 0), 0u)
            << "GL_VERSION is \"" << host::currentGlVersion() << "\"; run with MESA_GL_VERSION_OVERRIDE=4.1";
        ASSERT_FALSE(hasExtension("GL_KHR_debug")) << "run with MESA_EXTENSION_OVERRIDE=-GL_KHR_debug";
        GLint profile = 0;
        glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
        ASSERT_NE(profile & GL_CONTEXT_CORE_PROFILE_BIT, 0) << "a core profile context";
    }

    static inline host::HeadlessGl* context = nullptr;
    static inline std::string contextError;
};

// The detector itself: GLEW handed out the counting wrappers, and a call
// through one is counted with its caller. Were the wrappers bypassed, the
// plugin test below would pass whatever the plugin calls.
TEST_F(Core41ContextTest, ACallThroughGlewOfAWatchedEntryPointIsCounted) {
    EXPECT_GT(post41::wrappedEntryPoints(), 20) << "GLEW resolved the watched entry points through us";
    ASSERT_NE(glObjectLabel, nullptr);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    post41::resetCalls();

    glObjectLabel(GL_TEXTURE, texture, -1, "detector-check");

    const std::vector<post41::Call> calls = post41::callsSinceReset();
    ASSERT_EQ(calls.size(), 1u) << describe(calls);
    EXPECT_EQ(calls[0].entryPoint, "glObjectLabel");
    EXPECT_EQ(calls[0].count, 1);
    EXPECT_NE(calls[0].caller.find("plugin_core41_tests"), std::string::npos) << calls[0].caller;
    // Mesa serves the call although the context hides KHR_debug: no GL error
    // would have told.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &texture);
    post41::resetCalls();
}

TEST_F(Core41ContextTest, ThePluginCallsNoPost41EntryPointFromCreationToTeardown) {
    host::Image portrait;
    std::string error;
    ASSERT_TRUE(host::loadImage(QORFX_SAMPLE_PORTRAIT, portrait, error)) << error;
    host::FrameRig rig;
    ASSERT_TRUE(rig.create(portrait, portrait.width, portrait.height, 96, 128, error)) << error;
    post41::resetCalls();

    host::PluginLibrary plugin;
    ASSERT_TRUE(plugin.open(QORFX_PLUGIN_PATH, error)) << error;
    ffgl::InstanceHandle instance = plugin.instantiate(96, 128);
    ASSERT_NE(instance, nullptr);

    // Frames at a host's pace until the analyses' results have reached the
    // picture: the look changes as each lands (seen in a context with
    // labels: the first change comes with the person mask, the second with
    // the depth map, both within a second here). On a busy machine both may
    // land between the same two frames, and a still then stops changing:
    // three seconds without a change after the first also end the wait. Two
    // more seconds of frames after the second change take the plugin through
    // later results too. At most a minute.
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    host::Image last;
    int changes = 0;
    int frames = 0;
    auto lastChange = start;
    while (Clock::now() - start < std::chrono::seconds(60)) {
        ASSERT_EQ(plugin.processFrame(instance, rig.record()), ffgl::kSuccess);
        ++frames;
        host::Image output = rig.readOutput();
        if (!last.rgba.empty() && output.rgba != last.rgba) {
            ++changes;
            lastChange = Clock::now();
        }
        last = std::move(output);
        const auto quiet = Clock::now() - lastChange;
        if (changes >= 2 && quiet > std::chrono::seconds(2)) break;
        if (changes == 1 && quiet > std::chrono::seconds(3)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    EXPECT_GE(changes, 1) << "the person mask and the depth map change the look once they land; " << frames
                          << " frames in "
                          << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count()
                          << " ms";

    // A new size, as when the host's output is resized, and frames at it.
    host::FrameRig resized;
    ASSERT_TRUE(resized.create(portrait, portrait.width, portrait.height, 120, 90, error)) << error;
    ASSERT_TRUE(plugin.resize(instance, 120, 90));
    for (int frame = 0; frame < 10; ++frame)
        ASSERT_EQ(plugin.processFrame(instance, resized.record()), ffgl::kSuccess);

    EXPECT_TRUE(plugin.deinstantiate(instance));
    plugin.close();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    const std::vector<post41::Call> calls = post41::callsSinceReset();
    EXPECT_TRUE(calls.empty()) << "entry points a 4.1 core context without KHR_debug lacks:" << describe(calls);
    resized.release();
    rig.release();
}

}  // namespace
