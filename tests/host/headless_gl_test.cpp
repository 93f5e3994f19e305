/*
 * Checks that the fixture's context is a core profile of at least 4.1 with its entry points
 * loaded, and that one HeadlessGl object survives repeated destroy and create calls.
 */
#include "tests/support/gl_fixture.h"
#include "tests/support/harness.h"

#include <GL/glew.h>

namespace {

using GlContext = testsupport::GlTest;

TEST_F(GlContext, IsOpenGl41OrLaterCoreWithEntryPointsLoaded) {
    GLint major = 0;
    GLint minor = 0;
    GLint profile = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    // Version 4.1 becomes 41 and 3.3 becomes 33, so one comparison covers both numbers.
    EXPECT_GE(major * 10 + minor, 41) << host::currentGlVersion();
    EXPECT_NE(profile & GL_CONTEXT_CORE_PROFILE_BIT, 0) << "profile mask " << profile;
    EXPECT_EQ(profile & GL_CONTEXT_COMPATIBILITY_PROFILE_BIT, 0) << "profile mask " << profile;
    // Entry points beyond 1.1 that the plugin relies on come through GLEW.
    EXPECT_NE(glCreateShader, nullptr);
    EXPECT_NE(glFenceSync, nullptr);
    EXPECT_NE(glMapBufferRange, nullptr);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST(HeadlessGlLifetime, DestroyTwiceThenCreateAgain) {
    host::HeadlessGl gl;
    std::string error;
    ASSERT_TRUE(gl.create(error)) << error;
    EXPECT_TRUE(gl.isCreated());
    gl.destroy();
    // The second call finds nothing left to destroy and must do no harm; the same object has to be
    // usable again afterwards.
    gl.destroy();
    EXPECT_FALSE(gl.isCreated());
    EXPECT_FALSE(gl.makeCurrent());
    ASSERT_TRUE(gl.create(error)) << error;
    EXPECT_FALSE(host::currentGlVersion().empty());
}

}  // namespace
