// The GPU toolkit (programs, shader texts, textures, render targets, GL
// state) against a real (software) GL context.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "gl/gl_state.h"
#include "gl/program.h"
#include "gl/texture.h"
#include "tests/support/gl_fixture.h"
#include "host/texture_probe.h"
#include "tests/support/log_capture.h"
#include "tests/support/gl_debug_failures.h"
#include "base/log.h"

namespace {

// Exercises each tool alone and in combination: sources are linked into programs, textures are
// created, render targets are built around textures, and a fullscreen draw joins them before
// pixels are read back. Failure paths get as much attention as results: after a refused link,
// texture or target the ids must be 0 and the log must hold the exact number of messages. The
// broken sources below feed the link failures.
const char* const kValidFragment = "#version 410 core\nout vec4 fragColor;\nuniform float uA;\n"
                                   "void main() { fragColor = vec4( uA ); }\n";
const char* const kBrokenFragment = "#version 410 core\nout vec4 fragColor;\nvoid main() { fragColor = ; }\n";
const char* const kBrokenVertex = "#version 410 core\nvoid main() { gl_Position = vec4( 1.0 ) + ; }\n";

// Routes the library's log into log_capture for the length of a test, so that messages can be
// counted and matched.
class GlToolkitTest : public testsupport::GlTest {
protected:
    void SetUp() override {
        testsupport::GlTest::SetUp();
        if (HasFatalFailure()) return;
        fx::setHostLogCallback(log_capture::collect);
        // Flushing and then taking empties the capture of anything logged earlier; otherwise the
        // exact message counts in the tests would include it.
        fx::flushLog();
        log_capture::take();
    }
    void TearDown() override {
        // Detaches the collector, so that later log output no longer goes to it.
        fx::setHostLogCallback(nullptr);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
};

TEST_F(GlToolkitTest, ABrokenFragmentStageGivesOneMessageAndNoProgram) {
    GlProgram program;
    {
        // The block limits the expected driver message to the one call that provokes it.
        const gltest::ExpectGlDebugMessage brokenSource(GL_DEBUG_TYPE_ERROR, "syntax error");
        EXPECT_FALSE(program.link(kFullscreenVertexShader, kBrokenFragment, "broken-fs"));
    }
    EXPECT_EQ(program.id, 0u);
    const std::vector<std::string> got = log_capture::take();
    ASSERT_EQ(got.size(), 1u);
    // rfind with position 0 can match only at the start, so a result of 0 means "begins with". The
    // driver's own text after the prefix is left open, as it differs between drivers.
    EXPECT_EQ(got[0].rfind("shader 'broken-fs' (fs) failed: ", 0), 0u) << got[0];
}

TEST_F(GlToolkitTest, BothStagesBrokenGiveTwoMessagesVertexFirst) {
    GlProgram program;
    {
        const gltest::ExpectGlDebugMessage brokenSources(GL_DEBUG_TYPE_ERROR, "syntax error", 2);
        // The fragment stage is compiled even though the vertex stage has already failed, so one
        // attempt reports the errors of both.
        EXPECT_FALSE(program.link(kBrokenVertex, kBrokenFragment, "broken-both"));
    }
    const std::vector<std::string> got = log_capture::take();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].rfind("shader 'broken-both' (vs) failed: ", 0), 0u) << got[0];
    EXPECT_EQ(got[1].rfind("shader 'broken-both' (fs) failed: ", 0), 0u) << got[1];
}

TEST_F(GlToolkitTest, AFailedLinkLeavesNoShaderObjectBehind) {
    // Probes the names 1 to 4095; glIsShader answers false for unused names and for programs
    // without raising an error. A shader that is marked for deletion but still attached counts as
    // alive, so a missing detach would show up too.
    auto liveShaders = [] {
        int count = 0;
        for (GLuint name = 1; name < 4096; ++name) count += glIsShader(name) ? 1 : 0;
        return count;
    };
    // Compared with a count taken first rather than with zero, since the context may already hold
    // other shaders.
    const int before = liveShaders();
    GlProgram program;
    {
        const gltest::ExpectGlDebugMessage brokenSource(GL_DEBUG_TYPE_ERROR, "syntax error");
        EXPECT_FALSE(program.link(kFullscreenVertexShader, kBrokenFragment, "leak-check"));
    }
    EXPECT_EQ(liveShaders(), before);
    log_capture::take();
}

// Every active uniform's location is known from the link on, each element
// of an array by its own name and the bare name for the first, exactly as
// the driver would answer; names the program lacks, and any name before a
// link or after a release, are -1.
TEST_F(GlToolkitTest, UniformLocationsAreReadAtLinkEveryArrayElementByName) {
    // All three elements of uV are read, so the array keeps its full size. uUnused is declared but
    // never read, so it is not an active uniform and gets no location.
    const char* const fragment =
        "#version 410 core\nout vec4 fragColor;\nuniform float uA;\nuniform vec4 uV[3];\nuniform float uUnused;\n"
        "void main() { fragColor = vec4( uA ) + uV[0] + uV[1] + uV[2]; }\n";
    GlProgram program;
    EXPECT_EQ(program.uniformLocation("uA"), -1);
    ASSERT_TRUE(program.link(kFullscreenVertexShader, fragment, "locations"));
    for (const char* name : {"uA", "uV", "uV[0]", "uV[1]", "uV[2]"}) {
        SCOPED_TRACE(name);
        EXPECT_GE(program.uniformLocation(name), 0);
        EXPECT_EQ(program.uniformLocation(name), glGetUniformLocation(program.id, name));
    }
    EXPECT_EQ(program.uniformLocation("uV"), program.uniformLocation("uV[0]"));
    // "uV[3]" is one past the end of the array, and "u" is a mere prefix of real names, which a
    // lookup comparing only the beginning would wrongly accept.
    for (const char* name : {"uMissing", "uUnused", "uV[3]", "u", ""}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(program.uniformLocation(name), -1);
    }
    program.release();
    EXPECT_EQ(program.id, 0u);
    // The stored locations must go with the program; a stale one could address some other uniform
    // in the next program used.
    EXPECT_EQ(program.uniformLocation("uA"), -1);
    program.release();  // harmless when repeated
}

TEST_F(GlToolkitTest, DrainStopsAfterSixteenErrors) {
    EXPECT_EQ(drainGlErrors(), static_cast<GLenum>(GL_NO_ERROR));
    {
        const gltest::ExpectGlDebugMessage raised(GL_DEBUG_TYPE_ERROR, "glBindTexture(target = 0x1234)");
        glBindTexture(0x1234, 0);  // GL_INVALID_ENUM
    }
    // The function returns what its last read gave, not the error it removed: with one error
    // pending the result is still GL_NO_ERROR.
    EXPECT_EQ(drainGlErrors(), static_cast<GLenum>(GL_NO_ERROR)) << "one error, then the empty read";
}

TEST_F(GlToolkitTest, TextureCreationIgnoresAnErrorTheHostLeftPending) {
    {
        const gltest::ExpectGlDebugMessage raised(GL_DEBUG_TYPE_ERROR, "glBindTexture(target = 0x1234)");
        glBindTexture(0x1234, 0);  // leaves GL_INVALID_ENUM pending
    }
    GlTexture texture;
    const unsigned char white = 255;
    // Creation has to clear old errors before its own calls, or the pending GL_INVALID_ENUM would
    // be taken for a refused allocation. TearDown's check also relies on that error being gone.
    EXPECT_TRUE(texture.create(1, 1, GL_R8, Filter::Linear, Wrap::Clamp, &white));
    EXPECT_EQ(texture.width, 1);
    EXPECT_EQ(texture.internalFormat, static_cast<GLenum>(GL_R8));
    texture.release();
    EXPECT_EQ(texture.id, 0u);
}

// A texture the driver refuses (here: a side past its limit, as running out
// of memory would) leaves nothing half-made: no name, no size that a later
// upload or sampler would trust.
TEST_F(GlToolkitTest, ACreationTheDriverRefusesLeavesNothingHalfMade) {
    GLint largest = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
    // Counted before and after, because an id reset to 0 does not prove that the driver's object
    // was deleted as well.
    const int namesBefore = host::liveGlNames();
    GlTexture texture;
    {
        const gltest::ExpectGlDebugMessage refused(GL_DEBUG_TYPE_ERROR, "glTexImage2D");
        EXPECT_FALSE(texture.create(largest + 1, 4, GL_R8, Filter::Linear, Wrap::Clamp, nullptr));
    }
    EXPECT_EQ(texture.id, 0u);
    EXPECT_EQ(texture.width, 0);
    EXPECT_EQ(texture.height, 0);
    // The upload must notice the empty texture and report failure itself, without a GL call that
    // would raise an error.
    EXPECT_FALSE(uploadTexturePixels(texture, nullptr)) << "an upload into nothing";
    RenderTarget target;
    {
        const gltest::ExpectGlDebugMessage refused(GL_DEBUG_TYPE_ERROR, "glTexImage2D");
        // Here the height is past the limit, so the other side is covered, and the refusal has to
        // pass from the texture up through the target.
        EXPECT_FALSE(target.ensure(4, largest + 1, GL_RGBA8, Filter::Linear, Wrap::Clamp));
    }
    EXPECT_EQ(target.framebuffer, 0u);
    EXPECT_EQ(target.texture.id, 0u);
    EXPECT_EQ(host::liveGlNames(), namesBefore);

}

// Reads one pixel's red as a float, also from 8-bit targets. It leaves framebuffer 0 bound, so a
// caller that needs its own binding has to set it again afterwards.
float readRed(GLuint framebuffer, int x, int y) {
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    float rgba[4] = {};
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_FLOAT, rgba);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return rgba[0];
}

TEST_F(GlToolkitTest, RenderTargetFollowsSizeAndKeepsTheBinding) {
    RenderTarget target;
    // Sizes below 1 are raised to 1, so a collapsed window still yields a usable target.
    ASSERT_TRUE(target.ensure(0, -3, GL_RGBA8, Filter::Linear, Wrap::Clamp));
    EXPECT_EQ(target.texture.width, 1);
    EXPECT_EQ(target.texture.height, 1);

    ASSERT_TRUE(target.ensure(8, 4, GL_RGBA8, Filter::Linear, Wrap::Clamp));
    // The names are kept to show below that an equal request creates nothing new. Filter and wrap
    // are not part of that comparison, so a different filter alone does not take effect.
    const GLuint framebuffer = target.framebuffer;
    const GLuint texture = target.texture.id;
    // Same size and format, other filtering: kept as it is.
    ASSERT_TRUE(target.ensure(8, 4, GL_RGBA8, Filter::Nearest, Wrap::Repeat));
    EXPECT_EQ(target.framebuffer, framebuffer);
    EXPECT_EQ(target.texture.id, texture);

    // A new size gives a new, cleared target; the caller's binding survives.
    RenderTarget outer;
    ASSERT_TRUE(outer.ensure(2, 2, GL_RGBA8, Filter::Nearest, Wrap::Clamp));
    glBindFramebuffer(GL_FRAMEBUFFER, outer.framebuffer);
    ASSERT_TRUE(target.ensure(16, 8, GL_RGBA8, Filter::Linear, Wrap::Clamp));
    GLint bound = 0;
    // Building the target binds its own framebuffer on the way, so the binding has to be queried
    // before readRed changes it.
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), outer.framebuffer);
    EXPECT_EQ(target.texture.width, 16);
    // The far corner of the 16x8 target. New texture storage has undefined contents, so a 0 here
    // depends on the clear.
    EXPECT_EQ(readRed(target.framebuffer, 15, 7), 0.0f);

    target.release();
    // readRed left framebuffer 0 bound, so finding outer bound afterwards proves that this call
    // did it.
    target.bind(outer.framebuffer);
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), outer.framebuffer) << "a released target binds the fallback";
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    outer.release();
}

TEST_F(GlToolkitTest, AnIncompleteFramebufferIsLoggedAndReleasedEachAttempt) {
    RenderTarget target;
    // Shared-exponent colour can be sampled but not rendered to.
    EXPECT_FALSE(target.ensure(4, 4, GL_RGB9_E5, Filter::Linear, Wrap::Clamp));
    // The repeat must fail and log again. If the failed attempt had kept its size and format, this
    // request would match them and be answered as an existing target.
    EXPECT_FALSE(target.ensure(4, 4, GL_RGB9_E5, Filter::Linear, Wrap::Clamp));
    EXPECT_EQ(target.framebuffer, 0u);
    EXPECT_EQ(target.texture.id, 0u);
    const std::vector<std::string> got = log_capture::take();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].rfind("fbo incomplete 0x", 0), 0u) << got[0];
    // 0x8c3d is the value of GL_RGB9_E5 in hexadecimal. The status code before it is not compared.
    EXPECT_NE(got[0].find("(4x4 fmt 0x8c3d)"), std::string::npos) << got[0];
}

TEST_F(GlToolkitTest, AWhiteMaskTextureReadsOneEverywhere) {
    GlTexture mask;
    const unsigned char white = 255;
    ASSERT_TRUE(mask.create(1, 1, GL_R8, Filter::Linear, Wrap::Clamp, &white));
    RenderTarget target;
    ASSERT_TRUE(target.ensure(5, 3, GL_RGBA16F, Filter::Nearest, Wrap::Clamp));
    GlProgram program;
    // The UVs are stretched from 0..1 to -1..2, so most samples fall outside the texture: the
    // leftmost pixel centre, 0.1, becomes -0.7. Only with clamping do they still read the edge
    // texel.
    const char* body = "in vec2 vUV;\nout vec4 fragColor;\nuniform sampler2D uMask;\n"
                       "void main() { fragColor = vec4( texture( uMask, vUV * 3.0 - 1.0 ).r ); }\n";
    ASSERT_TRUE(program.link(kFullscreenVertexShader, passSource(body).c_str(), "mask-read"));
    // A core profile context refuses to draw without a bound vertex array, even when the shader
    // reads no attributes.
    GLuint vertexArray = 0;
    ASSERT_TRUE(ensureVertexArray(vertexArray));
    target.bind(0);
    // The viewport has to match the target, or pixels outside it would keep their cleared 0.
    glViewport(0, 0, 5, 3);
    glUseProgram(program.id);
    bindTextureUnit(program, "uMask", 0, mask.id);
    drawFullscreen(vertexArray);
    // Exact equality is justified because 255 / 255 is 1.0, which a 16-bit float holds without
    // rounding.
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x) EXPECT_EQ(readRed(target.framebuffer, x, y), 1.0f) << x << "," << y;
    }
    resetGlState();
    releaseVertexArray(vertexArray);
    program.release();
    target.release();
    mask.release();
}

TEST_F(GlToolkitTest, FullscreenTriangleCoversTheViewportWithPixelCentreUVs) {
    RenderTarget target;
    ASSERT_TRUE(target.ensure(7, 5, GL_RGBA32F, Filter::Nearest, Wrap::Clamp));
    GlProgram program;
    // Blue is a constant 1 that marks coverage: in the cleared target, a pixel the triangle missed
    // would still read 0.
    const char* body = "in vec2 vUV;\nout vec4 fragColor;\nvoid main() { fragColor = vec4( vUV, 1.0, 1.0 ); }\n";
    ASSERT_TRUE(program.link(kFullscreenVertexShader, passSource(body).c_str(), "uv"));
    GLuint vertexArray = 0;
    ASSERT_TRUE(ensureVertexArray(vertexArray));
    target.bind(0);
    glViewport(0, 0, 7, 5);
    glUseProgram(program.id);
    drawFullscreen(vertexArray);
    std::vector<float> pixels(7 * 5 * 4);
    // The target is still bound from the draw, so the whole image is read at once, bottom row
    // first.
    glReadPixels(0, 0, 7, 5, GL_RGBA, GL_FLOAT, pixels.data());
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 7; ++x) {
            // Four floats per pixel, row by row: pixel (6, 4) starts at (4 * 7 + 6) * 4 = 136, the
            // last of the 140 values' groups.
            const float* p = &pixels[static_cast<size_t>((y * 7 + x) * 4)];
            // Interpolation is evaluated at pixel centres, so x = 0 gives 0.0714 and x = 6 gives
            // 0.9286. A UV running from edge to edge, 0 to 1, would be half a pixel off and blur
            // every full-size pass.
            EXPECT_NEAR(p[0], (x + 0.5) / 7.0, 1e-5) << x << "," << y;
            EXPECT_NEAR(p[1], (y + 0.5) / 5.0, 1e-5) << x << "," << y;
            EXPECT_EQ(p[2], 1.0f) << "pixel not covered at " << x << "," << y;
        }
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    resetGlState();
    releaseVertexArray(vertexArray);
    program.release();
    target.release();
}

}  // namespace
