/*
 * Uploads pattern pictures through a FrameRig and checks what GL then holds, using the harness's
 * read-back, raw GL calls and the record handed to plugins. Image rows run top first while GL
 * counts rows from the bottom, so much of the checking is about where rows land. The tests share
 * one fixture whose rig starts without objects: create fills it, the accessors and read-backs
 * inspect it, and release empties it. Failures are expected as a false result with an error text.
 */
#include "tests/support/gl_fixture.h"
#include "tests/support/harness.h"

#include <GL/glew.h>

#include <cstring>

namespace {

using hosttest::channel;
using hosttest::makePattern;

class FrameRigTest : public testsupport::GlTest {
protected:
    // gtest calls TearDown even after a failed ASSERT has left the test body early, so the rig's
    // GL objects are released on that path too.
    void TearDown() override { rig.release(); }
    host::FrameRig rig;
};

struct Layout {
    int pictureWidth, pictureHeight, textureWidth, textureHeight;
};

// Reads the whole texture back and checks that the picture sits in its
// lower-left corner, upright, and that every other texel is the filler.
void expectPictureInTexture(const host::Image& texture, const host::Image& picture, const Layout& layout) {
    // For a 7x3 picture in an 8x4 texture this is 1, so row 0 and column 7 must be filler and rows
    // 1 to 3 hold the picture.
    const int pictureTop = layout.textureHeight - layout.pictureHeight;  // rows top first
    int mismatches = 0;
    for (int y = 0; y < layout.textureHeight; ++y) {
        for (int x = 0; x < layout.textureWidth; ++x) {
            const bool inPicture = x < layout.pictureWidth && y >= pictureTop;
            for (int c = 0; c < 4; ++c) {
                // The picture is indexed only when inPicture holds, which keeps y - pictureTop
                // from going negative. In the 7x3 in 8x4 case, texture row 1 is compared with
                // picture row 0.
                const uint8_t expected = inPicture ? channel(picture, x, y - pictureTop, c) : host::kFillerRgba[c];
                // The increment runs only for a wrong channel. It counts each of them but lets
                // just the first five print, so a wholly wrong 1024x512 texture doesn't flood the
                // log.
                if (channel(texture, x, y, c) != expected && mismatches++ < 5)
                    ADD_FAILURE() << "texel (" << x << "," << y << ") channel " << c << ": got "
                                  << int(channel(texture, x, y, c)) << ", want " << int(expected)
                                  << (inPicture ? " (picture)" : " (filler)");
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST_F(FrameRigTest, PictureLandsInLowerLeftOfTextureWithFillerAround) {
    // An exact fit, one spare column and row, spare rows only, and a large texture with room on
    // both sides; pictureTop comes to 0, 1, 3 and 152.
    const Layout layouts[] = {{1, 1, 1, 1}, {7, 3, 8, 4}, {5, 6, 5, 9}, {640, 360, 1024, 512}};
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(testing::Message() << layout.pictureWidth << "x" << layout.pictureHeight << " in "
                                        << layout.textureWidth << "x" << layout.textureHeight);
        const host::Image picture = makePattern(layout.pictureWidth, layout.pictureHeight, 200);
        std::string error;
        // The same rig is created again on each pass with no release between, so create must also
        // work on a rig that already holds objects.
        ASSERT_TRUE(rig.create(picture, layout.textureWidth, layout.textureHeight, 4, 3, error)) << error;
        const host::Image texture = host::readTexture(rig.inputTexture(), layout.textureWidth, layout.textureHeight, error);
        ASSERT_TRUE(texture.hasValidSize()) << error;
        expectPictureInTexture(texture, picture, layout);
    }
}

// Independent of the harness's own read-back: GL's first row of texels must
// be the picture's bottom row.
TEST_F(FrameRigTest, UploadPutsBottomRowOfPictureIntoGlRowZero) {
    const host::Image picture = makePattern(6, 4);
    std::string error;
    ASSERT_TRUE(rig.create(picture, 6, 4, 2, 2, error)) << error;
    std::vector<uint8_t> raw(6 * 4 * 4);
    // Alignment 1 makes GL pack rows without padding, so the 24-byte rows fill the 96 bytes of raw
    // exactly, whatever alignment was set before.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glBindTexture(GL_TEXTURE_2D, rig.inputTexture());
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, raw.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    // The last of the four picture rows starts at byte 3 * 6 * 4 = 72. glGetTexImage writes GL's
    // row 0 first, so it must equal the first 24 bytes of raw.
    const uint8_t* bottomRowOfPicture = &picture.rgba[3 * 6 * 4];
    EXPECT_EQ(std::memcmp(raw.data(), bottomRowOfPicture, 6 * 4), 0);
}

TEST_F(FrameRigTest, RecordDescribesPictureTextureAndFramebuffer) {
    std::string error;
    // Picture, texture and output sizes all differ, so a record field filled from the wrong one
    // shows up.
    ASSERT_TRUE(rig.create(makePattern(640, 360), 1024, 512, 32, 18, error)) << error;
    const ffgl::FrameRecord* record = rig.record();
    ASSERT_EQ(record->inputTextureCount, 1u);
    ASSERT_NE(record->inputTextures, nullptr);
    const ffgl::TextureRecord* texture = record->inputTextures[0];
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->width, 640u);
    EXPECT_EQ(texture->height, 360u);
    EXPECT_EQ(texture->hardwareWidth, 1024u);
    EXPECT_EQ(texture->hardwareHeight, 512u);
    EXPECT_EQ(texture->handle, rig.inputTexture());
    EXPECT_NE(rig.inputTexture(), 0u);
    EXPECT_EQ(record->hostFramebuffer, rig.framebuffer());
    EXPECT_NE(rig.framebuffer(), 0u);
}

TEST_F(FrameRigTest, OutputStartsClearAndReadsBackTopRowFirst) {
    std::string error;
    ASSERT_TRUE(rig.create(makePattern(2, 2), 2, 2, 5, 4, error)) << error;
    const host::Image cleared = rig.readOutput();
    ASSERT_EQ(cleared.width, 5);
    ASSERT_EQ(cleared.height, 4);
    EXPECT_EQ(cleared.rgba, std::vector<uint8_t>(5 * 4 * 4, 0));

    // Paint GL's bottom row (row 0) green; it must come back as the last row.
    glBindFramebuffer(GL_FRAMEBUFFER, rig.framebuffer());
    // glClear honours the scissor box, so only GL row 0 turns green. Without the scissor the whole
    // framebuffer would, and the row order couldn't be seen.
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, 5, 1);
    glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    const host::Image painted = rig.readOutput();
    // Green alone tells the rows apart: it was 0 everywhere after create, and 255 may appear only
    // in the last row read back.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x)
            ASSERT_EQ(channel(painted, x, y, 1), y == 3 ? 255 : 0) << "pixel (" << x << "," << y << ")";
}

TEST_F(FrameRigTest, UpdatePictureReplacesContentsOfSameSizeOnly) {
    std::string error;
    ASSERT_TRUE(rig.create(makePattern(3, 2), 4, 4, 1, 1, error)) << error;
    host::Image next = makePattern(3, 2);
    // 255 - byte can't equal byte, as 255 is odd, so each byte of the new picture differs from the
    // old one and a stale texel can't pass.
    for (uint8_t& byte : next.rgba) byte = static_cast<uint8_t>(255 - byte);
    ASSERT_TRUE(rig.updatePicture(next));
    const host::Image texture = host::readTexture(rig.inputTexture(), 4, 4, error);
    ASSERT_TRUE(texture.hasValidSize()) << error;
    expectPictureInTexture(texture, next, Layout{3, 2, 4, 4});
    // A 2x3 picture has as many bytes as the 3x2 one, so the refusal has to come from comparing
    // width and height, not the buffer size.
    EXPECT_FALSE(rig.updatePicture(makePattern(2, 3)));
}

TEST_F(FrameRigTest, RejectsPictureLargerThanTextureAndEmptyOutput) {
    struct Bad {
        int pictureWidth, pictureHeight, textureWidth, textureHeight, outputWidth, outputHeight;
    };
    // One column too wide, one row too tall, then a zero width and a negative height of the output
    // with a picture that fits.
    const Bad cases[] = {{5, 4, 4, 4, 1, 1}, {4, 5, 4, 4, 1, 1}, {4, 4, 4, 4, 0, 1}, {4, 4, 4, 4, 1, -1}};
    for (const Bad& c : cases) {
        std::string error;
        EXPECT_FALSE(rig.create(makePattern(c.pictureWidth, c.pictureHeight), c.textureWidth, c.textureHeight,
                                c.outputWidth, c.outputHeight, error));
        EXPECT_FALSE(error.empty());
        // A failed create must leave both names at 0, so a caller can't pick up a half-built rig.
        EXPECT_EQ(rig.inputTexture(), 0u);
        EXPECT_EQ(rig.framebuffer(), 0u);
    }
}

TEST_F(FrameRigTest, ReleaseDeletesObjectsAndCanRepeat) {
    std::string error;
    ASSERT_TRUE(rig.create(makePattern(2, 2), 2, 2, 2, 2, error)) << error;
    // The names are saved first so that GL itself can be asked about them after the release.
    const GLuint texture = rig.inputTexture();
    const GLuint framebuffer = rig.framebuffer();
    rig.release();
    rig.release();
    EXPECT_EQ(glIsTexture(texture), GL_FALSE);
    EXPECT_EQ(glIsFramebuffer(framebuffer), GL_FALSE);
    EXPECT_EQ(rig.readOutput().width, 0);
}

}  // namespace
