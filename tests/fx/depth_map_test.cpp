// The depth-map look's person branch, which the host reaches once a person
// mask exists: the room with its floor ramp where the mask is 0, the
// performer's level where it is 1. Rendered with the effect itself into an
// offscreen target and compared with the look's formulas.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "fx/depth_map.h"
#include "gl/gl_state.h"
#include "gl/texture.h"
#include "tests/support/gl_fixture.h"
#include "tests/support/look_model.h"

namespace {

using Look = testsupport::look::Settings;
using testsupport::look::performerLevel;
using testsupport::look::roomLevel;

// Drives the real effect through one draw per look and compares pixels read back on the CPU with
// the level formulas shared through the look model. SetUp builds a 1x1 grey input and a 48x40
// target. render() fills a 1x1 mask with one value, so a whole frame lies either outside or inside
// the person, and returns the red channel. Each test then indexes that result by row and column.
class DepthMapTest : public testsupport::GlTest {
protected:
    void SetUp() override {
        testsupport::GlTest::SetUp();
        // A fatal assertion in the base SetUp leaves only that function, so the failure has to be
        // looked up here before the code makes any GL call.
        if (HasFatalFailure()) return;
        effect.reset(createDepthMap());
        ASSERT_TRUE(effect->initGL());
        const unsigned char grey[4] = {kGrey, kGrey, kGrey, 255};
        ASSERT_TRUE(input.create(1, 1, GL_RGBA8, Filter::Linear, Wrap::Clamp, grey));
        ASSERT_TRUE(output.ensure(kWidth, kHeight, GL_RGBA8, Filter::Nearest, Wrap::Clamp));
    }
    void TearDown() override {
        effect->deinitGL();
        input.release();
        mask.release();
        output.release();
        resetGlState();
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }

    // Red channel of every output pixel, bottom row first.
    std::vector<double> render(unsigned char maskValue, const Look& look) {
        // The single R8 texel reaches the shader as value / 255, so 0 reads as 0.0 and 255 as 1.0
        // at every UV.
        mask.create(1, 1, GL_R8, Filter::Linear, Wrap::Clamp, &maskValue);
        // Near, Far, Room Detail, Smooth, Invert, Dot Grid 0, Scanlines 0, Mix 1.
        const float params[8] = {static_cast<float>(look.nearValue), static_cast<float>(look.farValue),
                                 static_cast<float>(look.roomDetail), 0.5f, static_cast<float>(look.invert),
                                 0.0f, 0.0f, 1.0f};
        fx::FrameState frame;
        frame.width = kWidth;
        frame.height = kHeight;
        frame.inputTexture = input.id;
        frame.maskTexture = mask.id;
        frame.maskIsPerson = true;
        frame.geometry = &geometry;
        frame.outputFramebuffer = output.framebuffer;
        frame.paramValues = params;
        frame.mix = 1.0f;
        effect->render(frame);

        std::vector<unsigned char> pixels(kWidth * kHeight * 4);
        glBindFramebuffer(GL_FRAMEBUFFER, output.framebuffer);
        glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        std::vector<double> red;
        for (size_t i = 0; i < pixels.size(); i += 4) red.push_back(pixels[i] / 255.0);
        return red;
    }

    static constexpr int kWidth = 48;
    static constexpr int kHeight = 40;
    static constexpr unsigned char kGrey = 140;
    std::unique_ptr<fx::Effect> effect;
    GlTexture input;
    GlTexture mask;
    RenderTarget output;
    fx::SubjectGeometry geometry;
};

TEST_F(DepthMapTest, OutsideThePersonTheRoomHasItsFloorRamp) {
    // The input's brightness as the shader samples it: 140 / 255 = 0.549.
    const double bl = kGrey / 255.0;
    for (const Look& look : {Look{}, Look{0.5, 1.0, 0.0, 0.0}, Look{0.5, 0.0, 1.0, 1.0}}) {
        const std::vector<double> red = render(0, look);
        for (int y = 0; y < kHeight; ++y) {
            // Rows are sampled at their centres: y = 0 gives 0.0125 and y = 39 gives 0.9875, never
            // exactly 0 or 1.
            double expected = roomLevel(look, bl, (y + 0.5) / kHeight);
            if (look.invert > 0.5) expected = 1.0 - expected;
            // The tolerance is two and a half steps of the 8-bit target, about 0.0098. The column
            // does not matter, since input and mask are uniform.
            EXPECT_NEAR(red[static_cast<size_t>(y * kWidth + 7)], expected, 2.5 / 255.0)
                << "row " << y << " (from the bottom), Far " << look.farValue << ", Invert " << look.invert;
        }
    }
    // The ramp: the bottom row is brighter than the top by the full 0.18.
    const std::vector<double> red = render(0, Look{});
    // Checks the slope without the model, so an error shared by shader and formula would still
    // show. Index 7 is in the bottom row, 39 * 48 + 7 = 1879 in the top one.
    EXPECT_NEAR(red[7] - red[static_cast<size_t>((kHeight - 1) * kWidth + 7)], 0.18, 0.02);
}

TEST_F(DepthMapTest, InsideThePersonThePerformerIsNearAndIgnoresTheRoom) {
    const double bl = kGrey / 255.0;
    for (const Look& look : {Look{}, Look{1.0, 0.25, 0.6, 0.0}, Look{0.0, 0.9, 0.0, 1.0}}) {
        const std::vector<double> red = render(255, look);
        double expected = std::clamp(performerLevel(look, bl), 0.0, 1.0);
        // The clamp comes before the inversion: a level of 1.2 has to become 0, not -0.2, because
        // the target holds only 0 to 1.
        if (look.invert > 0.5) expected = 1.0 - std::clamp(performerLevel(look, bl), 0.0, 1.0);
        // The expected level has no row in it, so six spread rows (0, 7, up to 35) are enough to
        // reveal a leftover floor ramp.
        for (int y = 0; y < kHeight; y += 7) {
            EXPECT_NEAR(red[static_cast<size_t>(y * kWidth + 20)], expected, 2.5 / 255.0)
                << "row " << y << ", Near " << look.nearValue << ", Invert " << look.invert;
        }
    }
}

}  // namespace
