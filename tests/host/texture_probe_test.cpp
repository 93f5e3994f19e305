#include "tests/support/gl_fixture.h"
#include "tests/support/harness.h"

#include <vector>

#include <GL/glew.h>

#include "host/texture_probe.h"

namespace {

using TextureProbe = testsupport::GlTest;

// After thousands of objects have come and gone the driver may hand out
// names far above the first few thousand; a soak reaches that within a few
// hundred instances. The probe must still see what lives up there.
TEST_F(TextureProbe, FindsLabelledTexturesAndCountsNamesAboveTheFirstThousands) {
    std::vector<GLuint> spent(6000);
    glGenTextures(static_cast<GLsizei>(spent.size()), spent.data());
    for (GLuint name : spent) glBindTexture(GL_TEXTURE_2D, name);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(static_cast<GLsizei>(spent.size()), spent.data());

    const int before = host::liveGlNames();
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, 4, 4, 0, GL_RED, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    ASSERT_NE(glObjectLabel, nullptr);
    glObjectLabel(GL_TEXTURE, texture, -1, "probe-test");

    EXPECT_EQ(host::findLabelledTexture("probe-test"), texture);
    EXPECT_EQ(host::labelledTextures("probe-test"), std::vector<uint32_t>{texture});
    EXPECT_EQ(host::liveGlNames(), before + 1);
    glDeleteTextures(1, &texture);
    EXPECT_EQ(host::liveGlNames(), before);
    EXPECT_EQ(host::findLabelledTexture("probe-test"), 0u);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
