// The mask's motion compensation on the GPU: the motion between two
// pictures measured on synthetic shifts, nothing where the picture gives
// nothing to measure (no texture, no change, only another light), and the
// refined mask moved by a known motion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "analysis/motion.h"
#include "analysis/subject.h"
#include "gl/gl_state.h"
#include "gl/program.h"
#include "host/host.h"
#include "subject_test_access.h"
#include "tests/support/gl_fixture.h"

namespace {

using fx::MotionField;

constexpr int kWidth = 320;
constexpr int kHeight = 180;

// A smooth random texture, in GL's rows (bottom first): value noise on
// lattices 32 and 12 pixels apart, so every level of the pyramid sees
// structure everywhere.
double lattice(int i, int j) {
    uint32_t h = static_cast<uint32_t>(i) * 73856093u ^ static_cast<uint32_t>(j) * 19349663u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return static_cast<double>((h ^ (h >> 16)) & 0xFFFF) / 65535.0;
}
double noise(double x, double y, double spacing) {
    const double gx = x / spacing;
    const double gy = y / spacing;
    const int i = static_cast<int>(std::floor(gx));
    const int j = static_cast<int>(std::floor(gy));
    const double fx = gx - i;
    const double fy = gy - j;
    const double sx = fx * fx * (3.0 - 2.0 * fx);
    const double sy = fy * fy * (3.0 - 2.0 * fy);
    const double bottom = lattice(i, j) + (lattice(i + 1, j) - lattice(i, j)) * sx;
    const double top = lattice(i, j + 1) + (lattice(i + 1, j + 1) - lattice(i, j + 1)) * sx;
    return bottom + (top - bottom) * sy;
}
float texture(double x, double y) {
    // Lattice points from an offset, so that negative positions hash as well.
    return static_cast<float>(0.15 + 0.5 * noise(x + 1000.0, y + 1000.0, 32.0) + 0.3 * noise(x + 1000.0, y + 1000.0, 12.0));
}

// RGBA8 texture of the texture moved by (dx, dy) pixels (x right, y up), or
// of one grey when `flat`; in another light, its values times `gain` plus
// `offset`.
GlTexture picture(double dx, double dy, bool flat = false, double gain = 1.0, double offset = 0.0) {
    std::vector<uint8_t> rgba(size_t(kWidth) * kHeight * 4, 255);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const float v = static_cast<float>((flat ? 0.45f : texture(x - dx, y - dy)) * gain + offset);
            const auto byte = static_cast<uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f);
            uint8_t* p = &rgba[(size_t(y) * kWidth + x) * 4];
            p[0] = p[1] = p[2] = byte;
        }
    }
    GlTexture t;
    EXPECT_TRUE(t.create(kWidth, kHeight, GL_RGBA8, Filter::Linear, Wrap::Clamp, rgba.data()));
    return t;
}

// The RG of a float texture, row by row from the bottom.
std::vector<float> motionOf(GLuint texture, int& columns, int& rows) {
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &columns);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &rows);
    std::vector<float> rg(size_t(columns) * rows * 2);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RG, GL_FLOAT, rg.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return rg;
}

// The motion field's texels a side for the test pictures: the unit motion
// is measured in, whatever grid a result is on.
void fieldTexels(double& columns, double& rows) {
    int32_t c = 0, r = 0;
    fx::motionFieldSize(kWidth, kHeight, c, r);
    columns = c;
    rows = r;
}

class MotionFieldTest : public testsupport::GlTest {
protected:
    void SetUp() override {
        testsupport::GlTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(field.initGL());
        const uint8_t white = 255;
        ASSERT_TRUE(everyone.create(1, 1, GL_R8, Filter::Linear, Wrap::Clamp, &white));
    }
    void TearDown() override {
        field.deinitGL();
        everyone.release();
        resetGlState();
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
    // The motion from `from` to `to`, the whole picture counting as person.
    void measure(const GlTexture& from, const GlTexture& to) {
        field.snapshot(from.id, 1.0f, 1.0f, kWidth, kHeight, 1.0, false, 0);
        ASSERT_TRUE(field.useReference(1.0));
        fx::MaskView view;
        view.texture = everyone.id;
        field.estimate(to.id, 1.0f, 1.0f, view, 0);
    }

    // The performer's motion (RG a texel) from `before` to `after`, with
    // `person` (kWidth x kHeight, a byte a pixel) the mask of `before`.
    std::vector<float> performerMotion(const GlTexture& before, const GlTexture& after,
                                       const std::vector<uint8_t>& person, int& columns, int& rows) {
        GlTexture mask;
        EXPECT_TRUE(mask.create(kWidth, kHeight, GL_R8, Filter::Linear, Wrap::Clamp, person.data()));
        field.snapshot(before.id, 1.0f, 1.0f, kWidth, kHeight, 1.0, false, 0);
        EXPECT_TRUE(field.useReference(1.0));
        fx::MaskView view;
        view.texture = mask.id;
        field.estimate(after.id, 1.0f, 1.0f, view, 0);
        std::vector<float> rg = motionOf(field.personMotion(), columns, rows);
        mask.release();
        return rg;
    }

    MotionField field;
    GlTexture everyone;
};

TEST_F(MotionFieldTest, AKnownTranslationIsFoundWithinHalfATexel) {
    // Pixels; the field's texel is kWidth / 64 = 5 pixels.
    const double shifts[][2] = {{12.0, 0.0}, {-8.0, 5.0}, {20.0, -15.0}, {3.0, 2.0}};
    for (const auto& shift : shifts) {
        SCOPED_TRACE(testing::Message() << "shift " << shift[0] << ", " << shift[1]);
        GlTexture before = picture(0.0, 0.0);
        GlTexture after = picture(shift[0], shift[1]);
        measure(before, after);
        for (GLuint result : {field.pictureMotion(), field.personMotion()}) {
            int columns = 0, rows = 0;
            const std::vector<float> rg = motionOf(result, columns, rows);
            ASSERT_EQ(columns, (fx::kMotionSide + 1) / 2);
            double fieldColumns = 0.0, fieldRows = 0.0;
            fieldTexels(fieldColumns, fieldRows);
            // Content now at p was at p - shift: the motion points back, in
            // the field's texels.
            const double wantX = -shift[0] / kWidth * fieldColumns;
            const double wantY = -shift[1] / kHeight * fieldRows;
            // Near the edges the content came from outside the reference:
            // the shift and a window's reach (in the result's texels) are
            // left out.
            const int marginX = static_cast<int>(std::ceil(std::fabs(shift[0]) / kWidth * columns)) + 2;
            const int marginY = static_cast<int>(std::ceil(std::fabs(shift[1]) / kHeight * rows)) + 2;
            int close = 0, counted = 0;
            std::vector<double> errors;
            for (int y = marginY; y < rows - marginY; ++y) {
                for (int x = marginX; x < columns - marginX; ++x) {
                    const float* m = &rg[(size_t(y) * columns + x) * 2];
                    const double error = std::hypot(m[0] * fieldColumns - wantX, m[1] * fieldRows - wantY);
                    errors.push_back(error);
                    close += error < 0.5;
                    ++counted;
                }
            }
            std::sort(errors.begin(), errors.end());
            EXPECT_GE(close, counted * 9 / 10) << "texels within half a field texel";
            EXPECT_LT(errors[errors.size() / 2], 0.25) << "median error, field texels";
        }
        before.release();
        after.release();
    }
}

// The motion across the middle of the picture, field texels (x right, y
// up): the median over the result's inner half.
void middleMotion(GLuint result, double& x, double& y) {
    int columns = 0, rows = 0;
    const std::vector<float> rg = motionOf(result, columns, rows);
    double fieldColumns = 0.0, fieldRows = 0.0;
    fieldTexels(fieldColumns, fieldRows);
    std::vector<double> xs, ys;
    for (int row = rows / 4; row < rows * 3 / 4; ++row) {
        for (int column = columns / 4; column < columns * 3 / 4; ++column) {
            xs.push_back(rg[(size_t(row) * columns + column) * 2] * fieldColumns);
            ys.push_back(rg[(size_t(row) * columns + column) * 2 + 1] * fieldRows);
        }
    }
    std::nth_element(xs.begin(), xs.begin() + xs.size() / 2, xs.end());
    std::nth_element(ys.begin(), ys.begin() + ys.size() / 2, ys.end());
    x = xs[xs.size() / 2];
    y = ys[ys.size() / 2];
}

// An analysed frame the motion was also measured to keeps the pyramid the
// estimate drew rather than drawing it again: motion measured from it is
// the very motion measured from a snapshot drawn anew. And the pyramid it
// shares with the frame drawn stays the one the next frame is compared with,
// however many snapshots follow before that frame: a picture kept after it
// must not stand in for the last frame's, or a changed frame would look
// unchanged and keep the last frame's motion.
TEST_F(MotionFieldTest, AnAnalysedFrameAlsoMeasuredKeepsThePyramidTheEstimateDrew) {
    GlTexture start = picture(0.0, 0.0);
    GlTexture analysed = picture(12.0, 0.0);
    GlTexture later = picture(17.0, 4.0);
    fx::MaskView view;
    view.texture = everyone.id;
    MotionField drawn;
    ASSERT_TRUE(drawn.initGL());
    double fieldColumns = 0.0, fieldRows = 0.0;
    fieldTexels(fieldColumns, fieldRows);
    std::vector<float> results[2];
    for (int kept = 0; kept < 2; ++kept) {
        MotionField& f = kept == 1 ? field : drawn;
        f.snapshot(start.id, 1.0f, 1.0f, kWidth, kHeight, 1.0, false, 0);
        ASSERT_TRUE(f.useReference(1.0));
        f.estimate(analysed.id, 1.0f, 1.0f, view, 0);
        f.snapshot(analysed.id, 1.0f, 1.0f, kWidth, kHeight, 2.0, kept == 1, 0);
        f.estimate(start.id, 1.0f, 1.0f, view, 0);  // frames drawn in between
        f.estimate(later.id, 1.0f, 1.0f, view, 0);
        ASSERT_TRUE(f.useReference(2.0));
        f.estimate(later.id, 1.0f, 1.0f, view, 0);
        int columns = 0, rows = 0;
        results[kept] = motionOf(f.pictureMotion(), columns, rows);
        double x = 0.0, y = 0.0;
        middleMotion(f.pictureMotion(), x, y);
        EXPECT_NEAR(x, -5.0 / kWidth * fieldColumns, 0.25) << "kept " << kept;
        EXPECT_NEAR(y, -4.0 / kHeight * fieldRows, 0.25) << "kept " << kept;
    }
    EXPECT_EQ(results[1], results[0]) << "from the kept pyramid and from one drawn anew";
    drawn.deinitGL();

    // Measured to `analysed` and kept; then more analysed frames of `later`
    // than there are snapshots, with no frame measured; then `later` drawn
    // and measured.
    ASSERT_TRUE(field.useReference(1.0));
    field.estimate(analysed.id, 1.0f, 1.0f, view, 0);
    field.snapshot(analysed.id, 1.0f, 1.0f, kWidth, kHeight, 3.0, true, 0);
    for (int frame = 0; frame < fx::kMotionSnapshots; ++frame)
        field.snapshot(later.id, 1.0f, 1.0f, kWidth, kHeight, 4.0 + frame, false, 0);
    field.estimate(later.id, 1.0f, 1.0f, view, 0);
    double x = 0.0, y = 0.0;
    middleMotion(field.pictureMotion(), x, y);
    EXPECT_NEAR(x, -17.0 / kWidth * fieldColumns, 0.3) << "from the start to the later picture";
    EXPECT_NEAR(y, -4.0 / kHeight * fieldRows, 0.3);
    start.release();
    analysed.release();
    later.release();
}

// An RGBA8 picture of the grey levels value(column, row), rows bottom first.
template <typename Value>
GlTexture greyPicture(Value value) {
    std::vector<uint8_t> rgba(size_t(kWidth) * kHeight * 4, 255);
    for (int row = 0; row < kHeight; ++row) {
        for (int column = 0; column < kWidth; ++column) {
            const float v = value(column, row);
            uint8_t* p = &rgba[(size_t(row) * kWidth + column) * 4];
            p[0] = p[1] = p[2] = static_cast<uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f);
        }
    }
    GlTexture t;
    EXPECT_TRUE(t.create(kWidth, kHeight, GL_RGBA8, Filter::Linear, Wrap::Clamp, rgba.data()));
    return t;
}

// A textured room behind the performers: another stretch of the same noise,
// fainter.
float roomAt(int column, int row) { return 0.3f + 0.5f * (texture(column + 600.0, row + 400.0) - 0.15f); }

// A textured patch of width x height pixels, its lower left corner at
// (x, y), on plain grey or, with `texturedRoom`, on the textured room.
GlTexture patchOn(double x, double y, int width, int height, bool texturedRoom) {
    return greyPicture([&](int column, int row) {
        const bool inside = column >= x && column < x + width && row >= y && row < y + height;
        return inside ? texture(column - x, row - y) : texturedRoom ? roomAt(column, row) : 0.45f;
    });
}

// A part of a performer, in pixels (rows bottom first), and a performer's
// mask: 255 inside the rectangles.
struct Rectangle {
    int left, bottom, width, height;
    bool contains(int x, int y) const { return x >= left && x < left + width && y >= bottom && y < bottom + height; }
};
std::vector<uint8_t> personIn(std::initializer_list<Rectangle> parts) {
    std::vector<uint8_t> person(size_t(kWidth) * kHeight, 0);
    for (const Rectangle& r : parts)
        for (int row = r.bottom; row < r.bottom + r.height; ++row) std::fill_n(&person[size_t(row) * kWidth + r.left], r.width, 255);
    return person;
}

// A small textured patch on grey, its lower left corner at (x, y) pixels.
GlTexture patchAt(double x, double y) { return patchOn(x, y, 30, 50, false); }

// Someone small and fast: a patch a sixth of the picture tall moving a
// texel a frame, measured every frame from one reference. The coarse levels
// hardly see it; each frame's search starts from the last frame's motion, so
// ten frames on it is still found, ten texels from where it was. A frame
// shown again changes nothing.
TEST_F(MotionFieldTest, ASmallFastPatchIsFollowedFrameByFrameFromOneReference) {
    GlTexture reference = patchAt(100.0, 60.0);
    field.snapshot(reference.id, 1.0f, 1.0f, kWidth, kHeight, 1.0, false, 0);
    ASSERT_TRUE(field.useReference(1.0));
    fx::MaskView view;
    view.texture = everyone.id;
    constexpr int kFrames = 10;
    const double step = double(kWidth) / fx::kMotionSide;  // a texel, in pixels
    for (int frame = 1; frame <= kFrames; ++frame) {
        GlTexture now = patchAt(100.0 + step * frame, 60.0);
        field.estimate(now.id, 1.0f, 1.0f, view, 0);
        now.release();
    }
    int columns = 0, rows = 0;
    const std::vector<float> rg = motionOf(field.pictureMotion(), columns, rows);
    const std::vector<float> performer = motionOf(field.personMotion(), columns, rows);
    // The last frame presented again and again (a host waiting for the
    // analysis) gets the very same motion each time.
    GlTexture last = patchAt(100.0 + step * kFrames, 60.0);
    for (int again = 0; again < 3; ++again) {
        field.estimate(last.id, 1.0f, 1.0f, view, 0);
        int c = 0, r = 0;
        EXPECT_EQ(motionOf(field.personMotion(), c, r), performer) << "presented again, " << again + 1;
    }
    last.release();
    columns = rows = 0;
    const std::vector<float> picture = motionOf(field.pictureMotion(), columns, rows);
    EXPECT_EQ(picture, rg) << "the whole picture's motion, presented again";
    // The patch's middle now: (100 + 50 + 15, 85) pixels.
    const int x = static_cast<int>((100.0 + step * kFrames + 15.0) / kWidth * columns);
    const int y = static_cast<int>(85.0 / kHeight * rows);
    const float* m = &rg[(size_t(y) * columns + x) * 2];
    double fieldColumns = 0.0, fieldRows = 0.0;
    fieldTexels(fieldColumns, fieldRows);
    EXPECT_NEAR(m[0] * fieldColumns, -kFrames, 0.5) << "field texels across";
    EXPECT_NEAR(m[1] * fieldRows, 0.0, 0.5) << "field texels up";
    reference.release();
}

// A performer-like patch (40 x 100 pixels, textured) walking across a
// textured room, with the patch as the reference's mask. Behind them the
// room they uncover was hidden in the reference, so no motion explains it;
// it must take the performer's motion, so that the mask read through it
// comes from beside where they were (no person), not from where they were.
TEST_F(MotionFieldTest, TheRoomAPerformerUncoversFollowsThePerformer) {
    constexpr int kLeft = 100, kBottom = 40, kPatchWidth = 40, kPatchHeight = 100;
    constexpr int kStep = 15;  // pixels: three field texels
    auto walker = [](int left) { return patchOn(left, kBottom, kPatchWidth, kPatchHeight, true); };
    GlTexture before = walker(kLeft);
    GlTexture after = walker(kLeft + kStep);
    int columns = 0, rows = 0;
    const std::vector<float> rg =
        performerMotion(before, after, personIn({{kLeft, kBottom, kPatchWidth, kPatchHeight}}), columns, rows);
    // The uncovered strip (100..115 pixels across), over the patch's middle rows.
    const int column = static_cast<int>((kLeft + kStep * 0.5) / kWidth * columns);
    std::vector<double> across;
    for (int row = (kBottom + 20) * rows / kHeight; row < (kBottom + kPatchHeight - 20) * rows / kHeight; ++row)
        across.push_back(rg[(size_t(row) * columns + column) * 2] * kWidth);
    std::sort(across.begin(), across.end());
    EXPECT_NEAR(across[across.size() / 2], -kStep, 0.25 * kStep) << "pixels, the uncovered room's motion";
    // Inside the patch where it is now, the patch's own motion.
    const int inside = static_cast<int>((kLeft + kStep + kPatchWidth * 0.5) / kWidth * columns);
    EXPECT_NEAR(rg[(size_t(rows / 2) * columns + inside) * 2] * kWidth, -kStep, 0.25 * kStep) << "pixels, the patch";
    before.release();
    after.release();
}

// A performer whose arms push forward below a head that stays where it was
// (two people grappling): a textured head, 20 pixels a side, and below it,
// 30 pixels apart, textured arms moving two field texels, on a plain wall.
// The head and the wall around it keep no motion and the arms keep theirs:
// motion carried from further than the near texels moved the wall beside
// the head with the arms, and smeared the head's mask into it.
TEST_F(MotionFieldTest, AStillHeadAboveMovingArmsStaysStill) {
    constexpr Rectangle kHead{150, 120, 20, 20};
    constexpr Rectangle kArms{130, 40, 60, 50};
    constexpr int kStep = 10;  // pixels: two field texels
    auto performer = [&](int shift) {
        return greyPicture([&](int column, int row) {
            return kHead.contains(column, row)          ? 0.2f
                   : kArms.contains(column - shift, row) ? texture(column - shift, row)
                                                         : 0.45f;
        });
    };
    GlTexture before = performer(0);
    GlTexture after = performer(kStep);
    int columns = 0, rows = 0;
    const std::vector<float> rg = performerMotion(before, after, personIn({kHead, kArms}), columns, rows);
    const auto pixelsAcross = [&](double x, double y) {
        const int column = static_cast<int>(x / kWidth * columns);
        const int row = static_cast<int>(y / kHeight * rows);
        return rg[(size_t(row) * columns + column) * 2] * kWidth;
    };
    // The head and two field texels around it, where its mask is read from:
    // any motion there moves head into the wall beside it.
    double most = 0.0;
    for (int y = kHead.bottom - 10; y <= kHead.bottom + kHead.height + 10; y += 5)
        for (int x = kHead.left - 10; x <= kHead.left + kHead.width + 10; x += 5)
            most = std::max(most, std::abs(double(pixelsAcross(x, y))));
    EXPECT_LT(most, 0.25 * kStep) << "pixels, the most motion at or around the head";
    EXPECT_NEAR(pixelsAcross(kArms.left + kStep + kArms.width * 0.5, kArms.bottom + kArms.height * 0.5), -kStep,
                0.25 * kStep)
        << "the arms";
    before.release();
    after.release();
}

// Two performers side by side (textured, 40 x 100 pixels, 30 apart) walking
// towards each other, two field texels each: each keeps its own motion.
TEST_F(MotionFieldTest, TwoPerformersCrossingKeepTheirOwnMotion) {
    constexpr int kBottom = 40, kPatchWidth = 40, kPatchHeight = 100, kLeftA = 80, kLeftB = 150, kStep = 10;
    auto pair = [&](int shift) {
        return greyPicture([&](int column, int row) {
            const int a = column - (kLeftA + shift);
            const int b = column - (kLeftB - shift);
            const Rectangle patch{0, kBottom, kPatchWidth, kPatchHeight};
            return patch.contains(a, row)   ? texture(a, row)
                   : patch.contains(b, row) ? texture(b + 300.0, row + 200.0)
                                            : roomAt(column, row);
        });
    };
    GlTexture before = pair(0);
    GlTexture after = pair(kStep);
    int columns = 0, rows = 0;
    const std::vector<float> rg = performerMotion(
        before, after,
        personIn({{kLeftA, kBottom, kPatchWidth, kPatchHeight}, {kLeftB, kBottom, kPatchWidth, kPatchHeight}}),
        columns, rows);
    struct Case {
        const char* name;
        double middle;  // across, pixels, where the performer is now
        double motion;  // pixels across
    };
    for (const Case& c : {Case{"left, walking right", kLeftA + kStep + kPatchWidth * 0.5, -kStep},
                          Case{"right, walking left", kLeftB - kStep + kPatchWidth * 0.5, kStep}}) {
        SCOPED_TRACE(c.name);
        const int column = static_cast<int>(c.middle / kWidth * columns);
        for (int y = kBottom + 20; y < kBottom + kPatchHeight - 20; y += 20) {
            const int row = static_cast<int>(double(y) / kHeight * rows);
            EXPECT_NEAR(rg[(size_t(row) * columns + column) * 2] * kWidth, c.motion, 0.25 * kStep) << y << " pixels up";
        }
    }
    before.release();
    after.release();
}

// A textureless picture gives no motion to measure, and an unchanged one has
// none: both fields are zero, exactly, so a still mask stays as it was.
TEST_F(MotionFieldTest, NothingToMeasureGivesExactlyNoMotion) {
    struct Case {
        const char* name;
        bool flat;
        double shift;
    };
    const Case cases[] = {{"one grey, moved", true, 9.0}, {"texture, unchanged", false, 0.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GlTexture before = picture(0.0, 0.0, c.flat);
        GlTexture after = picture(c.shift, 0.0, c.flat);
        measure(before, after);
        for (GLuint result : {field.pictureMotion(), field.personMotion()}) {
            int columns = 0, rows = 0;
            const std::vector<float> rg = motionOf(result, columns, rows);
            for (size_t i = 0; i < rg.size(); ++i) ASSERT_EQ(rg[i], 0.0f) << "value " << i;
        }
        before.release();
        after.release();
    }
}

// The performer's motion eases in from kStillTexels of the field's texel:
// a picture moved by a twentieth of a texel gives exactly none (a still
// performer's mask stays as it was, to the byte), one moved by half a texel
// (someone strolling, between two analyses) all of it.
TEST_F(MotionFieldTest, MotionUnderTheStillThresholdIsNoneAndAboveItIsKept) {
    const double texel = double(kWidth) / fx::kMotionSide;  // pixels
    struct Case {
        double texels;
        bool moved;
    };
    for (const Case& c : {Case{0.05, false}, Case{0.5, true}}) {
        SCOPED_TRACE(testing::Message() << c.texels << " texels");
        GlTexture before = picture(0.0, 0.0);
        GlTexture after = picture(c.texels * texel, 0.0);
        measure(before, after);
        int columns = 0, rows = 0;
        const std::vector<float> rg = motionOf(field.personMotion(), columns, rows);
        double x = 0.0, y = 0.0;
        middleMotion(field.personMotion(), x, y);
        if (c.moved) {
            EXPECT_NEAR(x, -c.texels, 0.2);
        } else {
            for (size_t i = 0; i < rg.size(); ++i) ASSERT_EQ(rg[i], 0.0f) << "value " << i;
        }
        before.release();
        after.release();
    }
}

class SubjectMaskMotion : public testsupport::GlTest {};

// The refined mask read through a known motion: with a performer on the left
// half of the network mask and the content an eighth of the picture further
// right in the frame the mask is of, the mask's edge shows an eighth further
// left; no motion leaves the edge where it was.
TEST_F(SubjectMaskMotion, TheRefinedMaskMovesByTheMotionGiven) {
    fx::Subject subject;
    ASSERT_TRUE(subject.initGL());
    using Access = fx::SubjectTestAccess;
    Access::geometry(subject).hasShown = true;
    std::vector<uint8_t> half(64 * 36, 0);
    for (int y = 0; y < 36; ++y) std::fill_n(&half[size_t(y) * 64], 32, 255);
    ASSERT_TRUE(Access::networkMask(subject).create(64, 36, GL_R8, Filter::Linear, Wrap::Clamp, half.data()));
    const uint8_t grey[4] = {128, 128, 128, 255};
    GlTexture input;
    ASSERT_TRUE(input.create(1, 1, GL_RGBA8, Filter::Linear, Wrap::Clamp, grey));
    // Binary16 0.125 and 0: content now at p was an eighth to the right.
    const uint16_t eighthRight[2] = {0x3000, 0};
    GlTexture moved;
    ASSERT_TRUE(moved.create(1, 1, GL_RG16F, Filter::Linear, Wrap::Clamp, eighthRight));

    struct Case {
        const char* name;
        GLuint motion;
        double edge;  // of the mask, picture fraction
    };
    const Case cases[] = {{"no motion", Access::noMotion(subject), 0.5}, {"an eighth", moved.id, 0.375}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Access::drawMoved(subject, input.id, c.motion, 0.0f, kWidth, kHeight, 0);
        host::Image mask;
        std::string error;
        ASSERT_TRUE(host::readGreyTexture(subject.maskTexture(), mask, error)) << error;
        const int row = kHeight / 2;
        for (int x = 0; x < kWidth; ++x) {
            const double at = (x + 0.5) / kWidth;
            const int value = mask.rgba[(size_t(row) * kWidth + x) * 4];
            if (at < c.edge - 0.03) {
                EXPECT_GT(value, 200) << "x " << x;
            } else if (at > c.edge + 0.03) {
                EXPECT_LT(value, 55) << "x " << x;
            }
        }
    }
    input.release();
    moved.release();
    subject.deinitGL();
    resetGlState();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace

// A change of the stage light between the two pictures (a fade, a flash, a
// wash over everything) with nothing moving moves nothing: the performer's
// motion stays none across the middle and nowhere reaches a texel. Moved
// as well, the picture's motion is still found within half a texel. Fitting
// the motion to the light threw it tens of texels.
TEST_F(MotionFieldTest, AChangeOfLightAloneMovesNothing) {
    struct Case {
        const char* name;
        double shift;  // pixels to the right
        double gain;
        double offset;
    };
    const Case cases[] = {{"fade to 70 %", 0.0, 0.7, 0.0},      {"flash to 125 %", 0.0, 1.25, 0.0},
                          {"dimmed by 7 %", 0.0, 0.93, 0.0},    {"a wash of 8 %", 0.0, 1.0, 0.08},
                          {"fade to 80 %, moved", 10.0, 0.8, 0.0}, {"flash to 125 %, moved", 10.0, 1.25, 0.0}};
    double fieldColumns = 0.0, fieldRows = 0.0;
    fieldTexels(fieldColumns, fieldRows);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GlTexture before = picture(0.0, 0.0);
        GlTexture after = picture(c.shift, 0.0, false, c.gain, c.offset);
        measure(before, after);
        int columns = 0, rows = 0;
        const std::vector<float> rg = motionOf(field.personMotion(), columns, rows);
        const double want = -c.shift / kWidth * fieldColumns;
        if (c.shift == 0.0) {
            double x = 0.0, y = 0.0;
            middleMotion(field.personMotion(), x, y);
            EXPECT_EQ(x, 0.0);
            EXPECT_EQ(y, 0.0);
            double largest = 0.0;
            for (size_t i = 0; i < rg.size(); i += 2)
                largest = std::max(largest, std::hypot(rg[i] * fieldColumns, rg[i + 1] * fieldRows));
            EXPECT_LT(largest, 1.0) << "field texels";
        } else {
            // Away from the edges, where content came from outside the reference.
            int close = 0, counted = 0;
            for (int y = 2; y < rows - 2; ++y) {
                for (int x = 3; x < columns - 2; ++x) {
                    const float* m = &rg[(size_t(y) * columns + x) * 2];
                    close += std::hypot(m[0] * fieldColumns - want, m[1] * fieldRows) < 0.5;
                    ++counted;
                }
            }
            EXPECT_GE(close, counted * 9 / 10) << "texels within half a field texel";
        }
        before.release();
        after.release();
    }
}

// How surely the performer's motion was measured in the reference's scene
// (its B, the same in every cell).
float sameSceneOf(GLuint texture) {
    int columns = 0, rows = 0;
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &columns);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &rows);
    std::vector<float> rgba(size_t(columns) * rows * 4);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, rgba.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    for (size_t i = 2; i < rgba.size(); i += 4) EXPECT_EQ(rgba[i], rgba[2]) << "cell " << i / 4;
    return rgba[2];
}

// After a cut to another clip nothing in the picture was in the reference,
// and up from a blackout there is nothing to find it in: whatever a search
// finds is noise, so the performer's motion is none, exactly. After the cut
// it also says the scene changed (for the worker, to whom none alone would
// mean the picture stood still). A picture moved (by a body's width) or
// relit is still the same scene.
TEST_F(MotionFieldTest, AnotherSceneGivesNoMotion) {
    GlTexture lit = picture(0.0, 0.0);
    // The same texture far away: unrelated content.
    GlTexture other = picture(1000.0, 700.0);
    // Near black, with nothing in it.
    GlTexture black = picture(0.0, 0.0, true, 0.0, 0.02);
    struct Case {
        const char* name;
        const GlTexture& from;
        const GlTexture& to;
        bool otherScene;
    };
    for (const Case& c : {Case{"a cut to another clip", lit, other, true}, Case{"up from black", black, lit, false},
                          Case{"down to black", lit, black, false}}) {
        SCOPED_TRACE(c.name);
        measure(c.from, c.to);
        int columns = 0, rows = 0;
        const std::vector<float> rg = motionOf(field.personMotion(), columns, rows);
        for (size_t i = 0; i < rg.size(); ++i) ASSERT_EQ(rg[i], 0.0f) << "value " << i;
        if (c.otherScene) EXPECT_LT(sameSceneOf(field.personMotion()), fx::kSameSceneMotion);
    }

    double fieldColumns = 0.0, fieldRows = 0.0;
    fieldTexels(fieldColumns, fieldRows);
    for (const double gain : {1.0, 0.6}) {
        SCOPED_TRACE(testing::Message() << "light " << gain);
        GlTexture moved = picture(30.0, 0.0, false, gain);
        measure(lit, moved);
        double x = 0.0, y = 0.0;
        middleMotion(field.personMotion(), x, y);
        EXPECT_NEAR(x, -30.0 / kWidth * fieldColumns, 0.5) << "field texels";
        EXPECT_EQ(sameSceneOf(field.personMotion()), 1.0f);
        moved.release();
    }
    lit.release();
    other.release();
    black.release();
}

