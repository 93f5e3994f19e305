// The effect base and the blur layers the effects share, against a real
// (software) GL context: what an effect's pass sees of its parameters, how
// its result is mixed over the input, and the low-resolution blur layers.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "fx/effect.h"
#include "fx/low_blur.h"
#include "gl/gl_state.h"
#include "gl/program.h"
#include "gl/texture.h"
#include "tests/support/gl_debug_failures.h"
#include "tests/support/gl_fixture.h"

namespace {

// Runs small purpose-made shaders and the blur layer on tiny targets and reads back uniforms,
// texels, viewport and sizes. A FrameState filled by hand stands in for the host: it carries size,
// textures, output framebuffer and parameters into each call. The tests create and release their
// own GL objects, and TearDown then requires that no GL error is left pending, so a stray bad call
// fails the test even where its pixels are right.
class EffectBaseTest : public testsupport::GlTest {
protected:
    void TearDown() override { EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)); }
};

// An effect whose result is its first two parameters and the last one the
// pass could hold.
class ParameterEcho : public fx::PassEffect {
public:
    // The final argument, 2, is the number of parameters the effect owns. uP[31] lies far beyond
    // it and must therefore read 0, which makes blue the channel that betrays a leak.
    ParameterEcho()
        : PassEffect("vec4 effect( vec2 uv ) { return vec4( uP[0], uP[1], uP[31], 1.0 ); }\n", "parameter-echo", 2) {}
};

// An effect sees its own parameters (the rest of the array zero) and its
// result is mixed over the premultiplied input by Mix.
TEST_F(EffectBaseTest, AnEffectSeesItsOwnParametersAndIsMixedOverTheInputByMix) {
    ParameterEcho effect;
    ASSERT_TRUE(effect.initGL());
    GlTexture input;
    const unsigned char grey[4] = {128, 128, 128, 255};
    ASSERT_TRUE(input.create(1, 1, GL_RGBA8, Filter::Linear, Wrap::Clamp, grey));
    RenderTarget target;
    // A float target keeps the mixed values unrounded, which is what allows the tolerance of 1e-5
    // below.
    ASSERT_TRUE(target.ensure(4, 4, GL_RGBA32F, Filter::Nearest, Wrap::Clamp));
    // More values than the array holds, filled with 0.9, so that anything uploaded past the first
    // two would turn the blue channel from 0 to 0.9.
    std::vector<float> values(40, 0.9f);
    values[0] = 0.25f;
    values[1] = 0.75f;
    fx::FrameState frame;
    frame.width = 4;
    frame.height = 4;
    frame.inputTexture = input.id;
    frame.maskTexture = input.id;
    frame.outputFramebuffer = target.framebuffer;
    frame.paramValues = values.data();
    const float g = 128.0f / 255.0f;
    struct Case {
        float mix;
        float want[4];
    };
    // Expected is input * (1 - mix) + result * mix. At 0.5, with g = 0.502, red is 0.5 * (0.502 +
    // 0.25) = 0.376 and blue, whose parameter is 0, is 0.251.
    const Case cases[] = {{1.0f, {0.25f, 0.75f, 0.0f, 1.0f}},
                          {0.0f, {g, g, g, 1.0f}},
                          {0.5f, {0.5f * (g + 0.25f), 0.5f * (g + 0.75f), 0.5f * g, 1.0f}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "Mix " << c.mix);
        frame.mix = c.mix;
        effect.render(frame);
        float texel[4] = {};
        glBindFramebuffer(GL_READ_FRAMEBUFFER, target.framebuffer);
        glReadPixels(2, 1, 1, 1, GL_RGBA, GL_FLOAT, texel);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(texel[i], c.want[i], 1e-5f) << "channel " << i;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    resetGlState();
    effect.deinitGL();
    target.release();
    input.release();
}

// The parameter array holds 32 values: more are cut, none or a negative
// count leave it zero.
TEST_F(EffectBaseTest, ThePassCarriesAtMost32Parameters) {
    GlProgram program;
    // The sum reads all 32 elements to keep them active. An element the linker dropped would have
    // location -1, and querying it would raise a GL error.
    const char* body = "vec4 effect( vec2 uv ) { float p = 0.0; for ( int i = 0; i < 32; ++i ) p += uP[i]; "
                       "return vec4( p ); }\n";
    ASSERT_TRUE(program.link(kFullscreenVertexShader, fx::effectSource(body).c_str(), "parameters"));
    std::vector<float> values(40);
    // The values run from 0.01 to 0.40, none of them zero, so an uploaded element can always be
    // told from a cleared one.
    for (size_t i = 0; i < values.size(); ++i) values[i] = 0.01f * static_cast<float>(i + 1);
    fx::FrameState frame;
    frame.width = 64;
    frame.height = 32;
    frame.paramValues = values.data();
    struct Case {
        int n;
        int expectedNonZero;
    };
    // The order matters: the count of 0 follows the one of 40, which has filled the whole array,
    // so zeros appear only if each upload also clears what it does not set. With 7, uP[0] to uP[6]
    // hold 0.01 to 0.07 and the rest is zero.
    for (const Case c : {Case{7, 7}, Case{40, 32}, Case{0, 0}, Case{-3, 0}}) {
        fx::uploadSharedUniforms(program, frame, c.n);
        for (int i = 0; i < 32; ++i) {
            const std::string name = "uP[" + std::to_string(i) + "]";
            // NaN equals nothing, so a query that writes no value fails the comparison instead of
            // passing as 0.
            float got = NAN;
            glGetUniformfv(program.id, glGetUniformLocation(program.id, name.c_str()), &got);
            const float expected = i < c.expectedNonZero ? values[static_cast<size_t>(i)] : 0.0f;
            EXPECT_EQ(got, expected) << name << " with n = " << c.n;
        }
    }
    resetGlState();
    program.release();
}

// A blur layer whose targets the driver refuses (a side past its limit, as
// running out of memory would) draws nothing, and leaves the host's
// framebuffer untouched.
TEST_F(EffectBaseTest, ALayerOnTargetsTheDriverRefusesDrawsNothing) {
    GLint largest = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
    fx::LowBlur layer;
    ASSERT_TRUE(layer.init());
    RenderTarget host;
    ASSERT_TRUE(host.ensure(4, 4, GL_RGBA8, Filter::Nearest, Wrap::Clamp));
    fx::FrameState frame;
    // Divided by 4, this makes the layer exactly one texel wider than the limit: for a limit of
    // 16384, 65540 / 4 = 16385.
    frame.width = (largest + 1) * 4;
    frame.height = 16;
    frame.outputFramebuffer = host.framebuffer;
    {
        const gltest::ExpectGlDebugMessage refused(GL_DEBUG_TYPE_ERROR, "glTexImage2D");
        // 0 is the answer for "no layer", so a caller has to check it before sampling the result.
        EXPECT_EQ(layer.run(frame, 4, 2.0f, 1), 0u);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, host.framebuffer);
    // Starts at 1 so that a read which delivers nothing cannot look like the expected 0.
    unsigned char pixel[4] = {1, 1, 1, 1};
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    EXPECT_EQ(pixel[3], 0) << "the host's framebuffer is untouched";
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    resetGlState();
    layer.release();
    host.release();
}

TEST_F(EffectBaseTest, LowBlurLayersFollowTheViewport) {
    fx::LowBlur layer;
    ASSERT_TRUE(layer.init());
    GlTexture input;
    const unsigned char grey[4] = {128, 128, 128, 255};
    ASSERT_TRUE(input.create(1, 1, GL_RGBA8, Filter::Linear, Wrap::Clamp, grey));
    GlTexture mask;
    const unsigned char white = 255;
    ASSERT_TRUE(mask.create(1, 1, GL_R8, Filter::Linear, Wrap::Clamp, &white));

    fx::FrameState frame;
    frame.inputTexture = input.id;
    frame.maskTexture = mask.id;
    struct Case {
        int width, height, divisor, layerWidth, layerHeight;
    };
    // Both sides are divided, then raised to at least 16: 100x60 by 4 gives 25x15 and so 25x16,
    // and by 8 both sides end at 16. A divisor of 0 counts as 1 and keeps the full size.
    const Case cases[] = {
        {1920, 1080, 8, 240, 135}, {1920, 1080, 4, 480, 270}, {100, 60, 8, 16, 16},
        {100, 60, 4, 25, 16},      {100, 60, 0, 100, 60},
    };
    for (const Case& c : cases) {
        frame.width = c.width;
        frame.height = c.height;
        const GLuint layerTexture = layer.run(frame, c.divisor, 2.0f, 0);
        // The result is handed back in targetA; targetB must follow its size too, as checked
        // below.
        EXPECT_EQ(layerTexture, layer.targetA.texture.id);
        EXPECT_EQ(layer.targetA.texture.width, c.layerWidth) << c.width << "x" << c.height << " / " << c.divisor;
        EXPECT_EQ(layer.targetA.texture.height, c.layerHeight) << c.width << "x" << c.height << " / " << c.divisor;
        EXPECT_EQ(layer.targetB.texture.width, c.layerWidth);
        GLint viewport[4] = {};
        glGetIntegerv(GL_VIEWPORT, viewport);
        // GL_VIEWPORT returns x, y, width, height, so index 2 is the width. Without the restore
        // the host's next draw would cover only the layer's small area.
        EXPECT_EQ(viewport[2], c.width) << "the host's viewport is restored";
    }

    // A uniform grey input with the white mask: R = luminance, G = 1, B = alpha.
    frame.width = 64;
    frame.height = 48;
    // 64x48 by 4 gives 16x12, raised to 16x16, so texel (7, 5) lies inside. Blurring a constant
    // must return the same constant, which makes the expected values independent of the blur's
    // width; only weights that do not sum to 1 would shift them.
    layer.run(frame, 4, 2.0f, 2);
    glBindFramebuffer(GL_FRAMEBUFFER, layer.targetA.framebuffer);
    float texel[4] = {};
    glReadPixels(7, 5, 1, 1, GL_RGBA, GL_FLOAT, texel);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    EXPECT_NEAR(texel[0], 128.0f / 255.0f, 1e-3f);
    EXPECT_NEAR(texel[1], 1.0f, 1e-3f);
    EXPECT_NEAR(texel[2], 1.0f, 1e-3f);
    EXPECT_NEAR(texel[3], 1.0f, 1e-3f);

    resetGlState();
    layer.release();
    input.release();
    mask.release();
}

// With alpha 0 a luminance obtained by dividing colour by alpha would be 0 / 0. A NaN from that
// would spread through the blur, and it fails the exact comparisons with 0 as well.
TEST_F(EffectBaseTest, LowBlurWithATransparentInputKeepsLuminanceZero) {
    fx::LowBlur layer;
    ASSERT_TRUE(layer.init());
    GlTexture input;
    const unsigned char clear[4] = {0, 0, 0, 0};
    ASSERT_TRUE(input.create(1, 1, GL_RGBA8, Filter::Linear, Wrap::Clamp, clear));
    fx::FrameState frame;
    frame.width = 32;
    frame.height = 32;
    frame.inputTexture = input.id;
    frame.maskTexture = input.id;
    layer.run(frame, 2, 2.0f, 1);
    glBindFramebuffer(GL_FRAMEBUFFER, layer.targetA.framebuffer);
    float texel[4] = {};
    glReadPixels(3, 3, 1, 1, GL_RGBA, GL_FLOAT, texel);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    EXPECT_EQ(texel[0], 0.0f);
    // Blue carries the input's alpha, as in the layer test above, and is 0 here.
    EXPECT_EQ(texel[2], 0.0f);
    resetGlState();
    layer.release();
    input.release();
}

}  // namespace
