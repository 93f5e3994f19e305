// Subject geometry on small hand-made masks: the person region, head, luma
// spread, face mapping, next crop region and the render thread's easing.
#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <vector>

#include "analysis/face_detector.h"
#include "analysis/subject.h"
#include "analysis/subject_geometry.h"

namespace {

using fx::SubjectGeometry;

// A hand-made input for the analysis: a mask that starts empty and a uniformly grey picture of the
// same size. The two are set independently, so a test can move the person without changing the
// brightness, and the other way round.
struct Canvas {
    int width;
    int height;
    std::vector<float> mask;
    std::vector<float> rgb;

    Canvas(int w, int h, float grey = 0.5f)
        : width(w), height(h), mask(static_cast<size_t>(w) * h, 0.0f), rgb(static_cast<size_t>(w) * h * 3, grey) {}

    // Rows counted from the top, as the network's tensors.
    void fill(int col0, int row0, int cols, int rows, float value = 1.0f) {
        // Nothing is clipped, so the rectangle must lie inside the canvas: past the right edge it
        // would run on into the next row, and past the bottom it would write beyond the vector.
        for (int r = row0; r < row0 + rows; ++r)
            for (int c = col0; c < col0 + cols; ++c) mask[static_cast<size_t>(r) * width + c] = value;
    }
    void paint(int col0, int row0, int cols, int rows, float grey) {
        for (int r = row0; r < row0 + rows; ++r)
            for (int c = col0; c < col0 + cols; ++c)
                for (int k = 0; k < 3; ++k) rgb[(static_cast<size_t>(r) * width + c) * 3 + k] = grey;
    }
    // Each call starts with a new scratch and a new result, so a canvas can be changed and
    // analysed again without anything carried over from the call before.
    SubjectGeometry analyse() {
        SubjectGeometry out;
        fx::MaskScratch scratch;
        fx::analyseMask(mask.data(), rgb.data(), width, height, scratch, out);
        return out;
    }
};

// The order is left, bottom, right, top, as fractions of the picture with y pointing up, while the
// canvas counts its rows from the top.
void expectBox(const SubjectGeometry& g, float x0, float y0, float x1, float y1) {
    EXPECT_FLOAT_EQ(g.box[0], x0);
    EXPECT_FLOAT_EQ(g.box[1], y0);
    EXPECT_FLOAT_EQ(g.box[2], x1);
    EXPECT_FLOAT_EQ(g.box[3], y1);
}

TEST(SubjectRegion, TheLargestRegionGivesTheBoxAndAllPersonPixelsTheLuma) {
    Canvas canvas(256, 144, 0.0f);
    canvas.fill(10, 10, 20, 25);   // 500 pixels
    canvas.fill(100, 50, 20, 20);  // 400 pixels, brighter
    canvas.paint(100, 50, 20, 20, 1.0f);
    const SubjectGeometry g = canvas.analyse();
    ASSERT_TRUE(g.hasPerson);
    // Rows 10 to 34 are filled, so the lower edge is the end of row 34: 1 - 35/144 = 0.757. The
    // right edge likewise lies after column 29, at 30/256.
    expectBox(g, 10.0f / 256, 1.0f - 35.0f / 144, 30.0f / 256, 1.0f - 10.0f / 144);
    // 900 person pixels, 400 of them white: the 90 % point lies in the top bin.
    EXPECT_FLOAT_EQ(g.personLuma[0], 0.5f / 64);
    // Luma comes back as the centre of one of 64 bins. Had only the larger region counted, its 500
    // black pixels would have put this value in the bottom bin as well.
    EXPECT_FLOAT_EQ(g.personLuma[2], 63.5f / 64);
}

TEST(SubjectRegion, TiesGoToTheRegionFoundFirstAndCornersDoNotConnect) {
    Canvas tie(64, 64);
    tie.fill(40, 2, 10, 10);  // found first: its top row comes first
    tie.fill(2, 20, 10, 10);
    expectBox(tie.analyse(), 40.0f / 64, 1.0f - 12.0f / 64, 50.0f / 64, 1.0f - 2.0f / 64);

    // If corners connected, the two would be one region of 210 pixels, and the box would start at
    // column 0 instead of 10.
    Canvas corner(64, 64);
    corner.fill(0, 0, 10, 10);    // 100 pixels
    corner.fill(10, 10, 11, 10);  // 110 pixels, touching only at a corner
    expectBox(corner.analyse(), 10.0f / 64, 1.0f - 20.0f / 64, 21.0f / 64, 1.0f - 10.0f / 64);
}

TEST(SubjectRegion, PresenceNeedsMoreThanOnePixelInFourHundred) {
    struct Case {
        int width, height, pixels;
        bool hasPerson;
    };
    // The cases sit on either side of a 400th of the pixels: 256 x 144 / 400 = 92.16, so 92 is too
    // few and 93 enough; 256 x 256 / 400 = 163.84 parts 163 from 164.
    for (const Case c : {Case{256, 144, 92, false}, Case{256, 144, 93, true}, Case{256, 256, 163, false},
                         Case{256, 256, 164, true}}) {
        Canvas canvas(c.width, c.height);
        canvas.fill(0, 5, c.pixels, 1);
        EXPECT_EQ(canvas.analyse().hasPerson, c.hasPerson) << c.width << "x" << c.height << ", " << c.pixels;
    }
    Canvas half(256, 144);
    half.fill(0, 0, 93, 1, 0.5f);  // exactly 0.5 is a person pixel
    EXPECT_TRUE(half.analyse().hasPerson);
    // This overwrites the same 93 pixels, the smallest count that passes at this size, so none at
    // 0.5 is left to count.
    half.fill(0, 0, 93, 1, 0.4999f);
    EXPECT_FALSE(half.analyse().hasPerson);
}

TEST(SubjectRegion, WithoutAPersonTheDefaultsStandAndPersonLumaIsTheFrames) {
    Canvas canvas(256, 144, 0.9f);
    canvas.fill(0, 0, 20, 2);  // 40 pixels: not a person
    const SubjectGeometry g = canvas.analyse();
    // The expected box and head are read from a fresh object rather than written out, so the test
    // follows the defaults if they are changed.
    const SubjectGeometry defaults;
    EXPECT_FALSE(g.hasPerson);
    expectBox(g, defaults.box[0], defaults.box[1], defaults.box[2], defaults.box[3]);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FLOAT_EQ(g.head[i], defaults.head[i]);
        EXPECT_FLOAT_EQ(g.personLuma[i], g.frameLuma[i]);
    }
}

TEST(SubjectLuma, UniformFramesFallIntoTheirBin) {
    struct Case {
        float grey;
        float expected;
    };
    // A grey falls into bin floor(grey * 64) and is reported as that bin's centre: 0.50196 * 64 =
    // 32.1 gives 32.5/64. A grey of 1.0 would give bin 64, one past the end, and has to land in
    // the last one, 63.
    for (const Case c : {Case{128.0f * 0.003921569f, 32.5f / 64}, Case{0.0f, 0.0078125f}, Case{1.0f, 63.5f / 64}}) {
        Canvas canvas(256, 144, c.grey);
        // With the whole mask filled, person and frame cover the same pixels, so both spreads must
        // agree.
        canvas.fill(0, 0, 256, 144);
        const SubjectGeometry g = canvas.analyse();
        for (int i = 0; i < 3; ++i) {
            EXPECT_FLOAT_EQ(g.frameLuma[i], c.expected) << "grey " << c.grey;
            EXPECT_FLOAT_EQ(g.personLuma[i], c.expected) << "grey " << c.grey;
        }
    }
}

TEST(SubjectHead, BandRadiusAndDropFollowTheRegionsShape) {
    struct Case {
        const char* what;
        int width, height, col0, row0, cols, rows;
        // Both are in mask rows. In each case the drop from the region's top row to the head's
        // centre is 1.1 times the radius.
        float radiusRows, dropRows;
    };
    const Case cases[] = {
        // 100 rows tall, 40 wide: band 12, radius min(9, 20) = 9, drop 9.9.
        {"tall wide-analysis region", 256, 144, 50, 20, 40, 100, 9.0f, 9.9f},
        // One row: band 2, radius 1.5, drop 1.65.
        {"single row", 256, 144, 10, 70, 120, 1, 1.5f, 1.65f},
        // Square analysis: band 0.08 * 200 + 2 = 18; radius min(18, 3) = 3, drop 3.3.
        {"narrow column", 256, 256, 100, 30, 6, 200, 3.0f, 3.3f},
    };
    for (const Case& c : cases) {
        Canvas canvas(c.width, c.height);
        canvas.fill(c.col0, c.row0, c.cols, c.rows);
        const SubjectGeometry g = canvas.analyse();
        ASSERT_TRUE(g.hasPerson) << c.what;
        const double width = c.width;
        const double height = c.height;
        // Half a pixel is added because positions are pixel centres: columns 50 to 89 average
        // 69.5, which gives 70/256.
        EXPECT_FLOAT_EQ(g.head[0], static_cast<float>((c.col0 + (c.cols - 1) / 2.0 + 0.5) / width)) << c.what;
        // The drop counts from the centre of the top row, then y is flipped: for the tall region 1
        // - (9.9 + 20 + 0.5)/144 = 0.789.
        EXPECT_NEAR(g.head[1], 1.0 - (static_cast<double>(c.dropRows) + c.row0 + 0.5) / height, 1e-6) << c.what;
        // The radius is a fraction of the height, not of the width: 9 rows of 144 give 0.0625.
        EXPECT_NEAR(g.head[2], c.radiusRows / height, 1e-7) << c.what;
    }
}

TEST(SubjectHead, OnlyTheBestRegionsPixelsInTheBandCount) {
    Canvas canvas(256, 144);
    canvas.fill(100, 20, 10, 60);  // the person, columns 100..109
    canvas.fill(112, 20, 2, 2);    // a speck inside the box's band, not part of the region
    canvas.fill(60, 20, 30, 1);    // another region in the same rows
    const SubjectGeometry g = canvas.analyse();
    // Columns 100 to 109 have their middle at 105. The speck would pull the mean to the right and
    // the other region would pull it to the left.
    EXPECT_FLOAT_EQ(g.head[0], 105.0f / 256);
}

TEST(SubjectFace, CropBoxesMapIntoThePictureWithYUp) {
    const fx::PictureRegion crop{0.2f, 0.5f, 0.25f, 0.4f};
    // The order is left, right, top, bottom, with y counted down from the crop's top. The flip
    // therefore turns bottom 0.6 into 0.4 of the crop's height, and top 0.1 into 0.9.
    const fx::CropBox box{0.25f, 0.75f, 0.1f, 0.6f};
    SubjectGeometry g;
    fx::mapFaceBox(&box, crop, g);
    EXPECT_TRUE(g.hasFace);
    EXPECT_FLOAT_EQ(g.face[0], 0.2f + 0.25f * 0.25f);
    EXPECT_FLOAT_EQ(g.face[1], 0.5f + 0.4f * 0.4f);
    EXPECT_FLOAT_EQ(g.face[2], 0.2f + 0.75f * 0.25f);
    EXPECT_FLOAT_EQ(g.face[3], 0.5f + 0.9f * 0.4f);
    // The same geometry is passed again, so the call itself has to clear the face found before;
    // otherwise the right edge would still be 0.3875.
    fx::mapFaceBox(nullptr, crop, g);
    EXPECT_FALSE(g.hasFace);
    EXPECT_EQ(g.face[2], 0.0f);
}

TEST(SubjectFace, TheNextCropIsSquareInPixelsAroundTheFaceOrHead) {
    struct Case {
        const char* what;
        bool hasFace;
        float face[4];
        float head[3];
        float aspect;
        float centreX, centreY, size;
    };
    // The crop's height is 4.2 times the head's radius or half the face's height, held between
    // 0.06 and 1: radius 0.01 would give 0.042 and becomes 0.06, radius 0.5 would give 2.1 and
    // becomes 1.
    const Case cases[] = {
        {"head r 0.06", false, {}, {0.5f, 0.7f, 0.06f}, 16.0f / 9.0f, 0.5f, 0.7f, 4.2f * 0.06f},
        {"tiny head", false, {}, {0.4f, 0.6f, 0.01f}, 1.0f, 0.4f, 0.6f, 0.06f},
        {"huge head", false, {}, {0.4f, 0.6f, 0.5f}, 1.0f, 0.4f, 0.6f, 1.0f},
        {"face", true, {0.4f, 0.5f, 0.5f, 0.7f}, {}, 1.0f, 0.45f, 0.6f, 4.2f * 0.1f},
        {"face below 0.01 half height", true, {0.4f, 0.5f, 0.5f, 0.51f}, {}, 2.0f, 0.45f, 0.505f, 0.06f},
        {"aspect floor", false, {}, {0.5f, 0.5f, 0.06f}, 0.0f, 0.5f, 0.5f, 4.2f * 0.06f},
    };
    for (const Case& c : cases) {
        SubjectGeometry latest;
        latest.hasFace = c.hasFace;
        std::copy(c.face, c.face + 4, latest.face);
        if (!c.hasFace) std::copy(c.head, c.head + 3, latest.head);
        const fx::PictureRegion region = fx::nextFaceRegion(latest, c.aspect);
        // Dividing by the aspect makes the crop square in pixels: 0.252 high in a 16:9 picture is
        // 0.142 wide. The floor of 0.1 keeps an aspect of zero from dividing by zero.
        const float width = c.size / std::max(c.aspect, 0.1f);
        EXPECT_NEAR(region.h, c.size, 1e-6f) << c.what;
        EXPECT_NEAR(region.w, width, 1e-6f) << c.what;
        EXPECT_NEAR(region.x + region.w / 2, c.centreX, 1e-6f) << c.what;
        // The centre holds even where the crop leaves the picture: the huge head's crop runs from
        // y 0.1 to 1.1 and is not pushed back inside.
        EXPECT_NEAR(region.y + region.h / 2, c.centreY, 1e-6f) << c.what;
    }
}

TEST(SubjectFace, AnchorsAndTheBestBox) {
    const std::vector<fx::FaceAnchor> anchors = fx::buildFaceAnchors();
    // 16 x 16 cells with two anchors make 512, and 8 x 8 cells with six make 384. The test stops
    // here on another count, because the indices below rely on this layout.
    ASSERT_EQ(anchors.size(), 896u);
    EXPECT_FLOAT_EQ(anchors[0].x, 0.5f / 16);
    EXPECT_FLOAT_EQ(anchors[1].x, 0.5f / 16);  // two anchors per 16-grid cell
    EXPECT_FLOAT_EQ(anchors[2].x, 1.5f / 16);
    EXPECT_FLOAT_EQ(anchors[32].y, 1.5f / 16);  // second row of the 16 grid
    EXPECT_FLOAT_EQ(anchors[512].x, 0.5f / 8);
    EXPECT_FLOAT_EQ(anchors[517].x, 0.5f / 8);  // six per 8-grid cell
    EXPECT_FLOAT_EQ(anchors[518].x, 1.5f / 8);

    std::vector<float> scores(896, -3.0f);
    std::vector<float> regressors(896 * 16, 0.0f);
    fx::CropBox box;
    EXPECT_FALSE(fx::decodeBestFace(regressors.data(), scores.data(), anchors, box)) << "no probability above 0.5";

    scores[600] = 2.0f;
    scores[700] = 2.0f;  // a tie: the first wins
    // Offsets and sizes are in units of 1/128 of the crop: 6.4 moves the centre by 0.05 and a
    // width of 32 is 0.25. Anchor 700 keeps zeros, so choosing it would give a box without size.
    const float r[4] = {6.4f, -12.8f, 32.0f, 64.0f};
    std::copy(r, r + 4, regressors.begin() + 600 * 16);
    ASSERT_TRUE(fx::decodeBestFace(regressors.data(), scores.data(), anchors, box));
    const float cx = anchors[600].x + 0.05f;
    const float cy = anchors[600].y - 0.1f;
    EXPECT_FLOAT_EQ(box.left, cx - 0.125f);
    EXPECT_FLOAT_EQ(box.right, cx + 0.125f);
    // Anchor 600 is in the second row of the 8 grid, at y 0.1875, so the top comes to -0.1625: the
    // box is not clipped to the crop.
    EXPECT_FLOAT_EQ(box.top, cy - 0.25f);
    EXPECT_FLOAT_EQ(box.bottom, cy + 0.25f);
    EXPECT_FLOAT_EQ(fx::faceProbability(1000.0f), 1.0f / (1.0f + std::exp(-100.0f)));
}

TEST(SubjectFilter, ConfidentValuesJumpUncertainOnesCreep) {
    struct Case {
        float value, previous, expected;
    };
    for (const Case c : {Case{0.5f, 0.5f, 0.5f}, Case{1.0f, 1.0f, 1.0f}, Case{0.5f, 0.0f, 0.35f * 0.5f},
                         Case{1.0f, 0.0f, 1.0f}, Case{0.0f, 1.0f, 0.0f}, Case{0.75f, 0.25f, 0.25f + 0.675f * 0.5f}}) {
        // The step towards the new value is 0.35 + 0.65 * |2 * value - 1|, so only the new value's
        // certainty counts: 0.75 gives 0.675, and from 0.25 the result is 0.5875.
        EXPECT_FLOAT_EQ(fx::filterMaskValue(c.value, c.previous), c.expected) << c.value << " after " << c.previous;
    }
    // Where the change is noise, unsure values creep at 15 %; sure ones still jump.
    for (const Case c : {Case{0.5f, 0.0f, 0.15f * 0.5f}, Case{1.0f, 0.0f, 1.0f}, Case{0.0f, 1.0f, 0.0f},
                         Case{0.75f, 0.25f, 0.25f + 0.575f * 0.5f}}) {
        EXPECT_FLOAT_EQ(fx::filterNoisyMaskValue(c.value, c.previous), c.expected) << c.value << " after " << c.previous;
    }
}

TEST(SubjectEasing, TheFirstResultIsShownAtOnceLaterOnesEase) {
    fx::ShownGeometry geometry;
    SubjectGeometry first;
    first.hasPerson = true;
    first.box[0] = 0.1f;
    first.personLuma[1] = 0.2f;
    geometry.takeOver(first);
    EXPECT_TRUE(geometry.hasShown);
    EXPECT_FLOAT_EQ(geometry.shown.box[0], 0.1f);
    EXPECT_FLOAT_EQ(geometry.shown.personLuma[1], 0.2f);

    struct Case {
        double dt;
        float k, kLuma;
    };
    // The step is 1 - exp(-rate * dt), with rate 14 for the geometry and 3 for the luma. One frame
    // at 60 Hz covers 21 % and 5 % of the way: the box goes from 0.1 to about 0.183. A zero or
    // negative dt moves nothing.
    for (const Case c : {Case{1.0 / 60, 1.0f - std::exp(-14.0f / 60), 1.0f - std::exp(-3.0f / 60)},
                         Case{0.25, 1.0f - std::exp(-3.5f), 1.0f - std::exp(-0.75f)}, Case{0.0, 0.0f, 0.0f},
                         Case{-0.1, 0.0f, 0.0f}}) {
        // Every case eases its own copy, so each starts from the first result and not from where
        // the case before it ended.
        fx::ShownGeometry eased = geometry;
        SubjectGeometry next = first;
        next.box[0] = 0.5f;
        next.personLuma[1] = 0.8f;
        next.hasPerson = false;
        eased.takeOver(next);
        EXPECT_FALSE(eased.shown.hasPerson) << "flags are taken at once";
        eased.ease(c.dt);
        EXPECT_NEAR(eased.shown.box[0], 0.1f + 0.4f * c.k, 1e-6f) << "dt " << c.dt;
        EXPECT_NEAR(eased.shown.personLuma[1], 0.2f + 0.6f * c.kLuma, 1e-6f) << "dt " << c.dt;
    }
}

TEST(SubjectEasing, AFirstFaceJumpsLaterFacesEase) {
    fx::ShownGeometry geometry;
    // An empty result comes first, so the jump below is owed to the face being new and not to the
    // rule that a first result is shown at once.
    geometry.takeOver(SubjectGeometry{});
    SubjectGeometry withFace;
    withFace.hasFace = true;
    const float face[4] = {0.4f, 0.6f, 0.5f, 0.75f};
    std::copy(face, face + 4, withFace.face);
    geometry.takeOver(withFace);
    geometry.ease(1.0 / 60);
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(geometry.shown.face[i], face[i]);

    SubjectGeometry moved = withFace;
    moved.face[2] = 0.7f;
    geometry.takeOver(moved);
    geometry.ease(1.0 / 60);
    EXPECT_NEAR(geometry.shown.face[2], 0.5f + 0.2f * (1.0f - std::exp(-14.0f / 60)), 1e-6f);

    // The lost result still carries the right edge at 0.7. Were it eased on without the flag, the
    // shown edge would move from about 0.542 to 0.575.
    SubjectGeometry lost = moved;
    lost.hasFace = false;
    const float before = geometry.shown.face[2];
    geometry.takeOver(lost);
    geometry.ease(1.0 / 60);
    EXPECT_FALSE(geometry.shown.hasFace);
    EXPECT_FLOAT_EQ(geometry.shown.face[2], before) << "a lost face stays where it was";
}

// A moving performer's geometry is aimed at where they are by now: the
// result's box, head and face moved on at their velocity, at most a quarter
// of a second ahead; a still performer's target is the result itself.
TEST(SubjectEasing, AMovingPerformersTargetLeadsByTheirVelocity) {
    fx::SubjectGeometry latest;
    latest.hasPerson = true;
    latest.hasFace = true;
    const float face[4] = {0.45f, 0.7f, 0.55f, 0.8f};
    std::copy(face, face + 4, latest.face);
    fx::ShownGeometry geometry;
    geometry.takeOver(latest);
    // The lead is the time since this moment, so it is set by hand to make the clock values below
    // exact.
    geometry.takenTime = 2.0;

    geometry.lead(2.1);
    EXPECT_EQ(geometry.target.box[0], latest.box[0]) << "no velocity, no lead";

    geometry.velocity[0] = 0.8f;
    geometry.velocity[1] = -0.2f;
    struct Case {
        double now;
        float ahead;  // seconds
    };
    // Velocity is in picture sizes per second: 0.1 s at 0.8 and -0.2 moves the target by 0.08 and
    // -0.02. At 3.0 a full second has passed but only 0.25 s counts, and a time before the result
    // leads by nothing.
    for (const Case c : {Case{2.1, 0.1f}, Case{2.0, 0.0f}, Case{3.0, 0.25f}, Case{1.5, 0.0f}}) {
        SCOPED_TRACE(testing::Message() << "now " << c.now);
        // The same object is led again for each case, so every lead must start from the latest
        // result; added to the last target, the shifts would pile up.
        geometry.lead(c.now);
        const float dx = 0.8f * c.ahead;
        const float dy = -0.2f * c.ahead;
        for (int i = 0; i < 4; i += 2) {
            EXPECT_NEAR(geometry.target.box[i], latest.box[i] + dx, 1e-6f);
            EXPECT_NEAR(geometry.target.box[i + 1], latest.box[i + 1] + dy, 1e-6f);
            EXPECT_NEAR(geometry.target.face[i], latest.face[i] + dx, 1e-6f);
            EXPECT_NEAR(geometry.target.face[i + 1], latest.face[i + 1] + dy, 1e-6f);
        }
        EXPECT_NEAR(geometry.target.head[0], latest.head[0] + dx, 1e-6f);
        EXPECT_NEAR(geometry.target.head[1], latest.head[1] + dy, 1e-6f);
        EXPECT_EQ(geometry.target.head[2], latest.head[2]) << "the radius stays";
    }
}

TEST(SubjectSizes, AnalysisAndMaskSizesFollowTheFrame) {
    struct Case {
        int width, height, analysisHeight, maskWidth, maskHeight;
    };
    // The mask keeps the picture's shape with its longer side at most 1280, and is never enlarged:
    // 640 x 480 stays. For 5000 x 3 the height would be 0.77 and must not become 0. The 144-row
    // analysis serves wide pictures; 4:3 still gets it, 5:4 does not.
    for (const Case c : {Case{1920, 1080, 144, 1280, 720}, Case{3840, 2160, 144, 1280, 720},
                         Case{1080, 1920, 256, 720, 1280}, Case{640, 480, 144, 640, 480},
                         Case{1280, 1024, 256, 1280, 1024}, Case{1, 1, 256, 1, 1}, Case{5000, 3, 144, 1280, 1}}) {
        int32_t mw = 0;
        int32_t mh = 0;
        fx::personMaskSize(c.width, c.height, mw, mh);
        EXPECT_EQ(fx::analysisHeightFor(c.width, c.height), c.analysisHeight) << c.width << "x" << c.height;
        EXPECT_EQ(mw, c.maskWidth) << c.width << "x" << c.height;
        EXPECT_EQ(mh, c.maskHeight) << c.width << "x" << c.height;
    }
}

}  // namespace
