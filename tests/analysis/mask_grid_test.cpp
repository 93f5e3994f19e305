// The analysis grids: the filter's history carried from one region's grid
// to another's (and along the performer's motion), and two zooms' masks
// joined in one grid. Floats in, floats out: no network, no GL.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "analysis/mask_grid.h"
#include "analysis/person_boxes.h"

namespace {

using fx::PersonBox;
using fx::PictureRegion;

TEST(ZoomHistory, CarriesTheFilterHistoryIntoTheNewRegionsGrid) {
    constexpr int w = 16;
    constexpr int h = 8;
    // History analysed in the left half of the picture: a person in its
    // columns 8..11 (picture x 0.25 .. 0.375).
    std::vector<float> history(w * h, 0.0f);
    for (int r = 0; r < h; ++r)
        for (int c = 8; c < 12; ++c) history[r * w + c] = 1.0f;
    const PictureRegion left{0.0f, 0.0f, 0.5f, 1.0f};
    std::vector<float> out;

    fx::carryHistory(history, {left, w, h}, {left, w, h}, out);
    EXPECT_EQ(out, history) << "the same region carries the history unchanged";

    // The region moves right by a quarter of the picture: the person now
    // sits in columns 0..3 of the new grid; the new right half was outside
    // the old region and carries nothing.
    const PictureRegion right{0.25f, 0.0f, 0.5f, 1.0f};
    fx::carryHistory(history, {left, w, h}, {right, w, h}, out);
    for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c) {
            const float expected = c < 4 ? 1.0f : 0.0f;
            EXPECT_NEAR(out[r * w + c], expected, 1e-6f) << "row " << r << " column " << c;
        }
    }

    // Into another network's grid over a narrower region (the square zoom
    // after a wide one): picture x 0.25 .. 0.375 is the left half of
    // 0.25 .. 0.5, the person's columns 0..3 of an 8 x 12 grid.
    const PictureRegion narrow{0.25f, 0.0f, 0.25f, 1.0f};
    fx::carryHistory(history, {left, w, h}, {narrow, 8, 12}, out);
    ASSERT_EQ(out.size(), 8u * 12u);
    for (int r = 0; r < 12; ++r) {
        for (int c = 0; c < 8; ++c) {
            const float expected = c < 4 ? 1.0f : 0.0f;
            EXPECT_NEAR(out[r * 8 + c], expected, 1e-6f) << "row " << r << " column " << c;
        }
    }
}

// A performer who moved since the history's frame takes their history
// along: with the content now at p having been an eighth of the picture to
// the left, the history's person (picture x 0.25 .. 0.375) lands at
// 0.375 .. 0.5; motion measured nowhere leaves it where it was. Their boxes
// are planned on as far again.
TEST(ZoomHistory, AMovingPerformerTakesTheirHistoryAndTheirNextRegionAlong) {
    constexpr int w = 16;
    constexpr int h = 8;
    std::vector<float> history(w * h, 0.0f);
    for (int r = 0; r < h; ++r)
        for (int c = 4; c < 6; ++c) history[r * w + c] = 1.0f;  // x 0.25 .. 0.375 of the whole picture
    const PictureRegion whole{0.0f, 0.0f, 1.0f, 1.0f};
    fx::PictureMotion motion;
    motion.columns = 8;
    motion.rows = 4;
    motion.fromTime = 1.0;
    motion.xy.assign(8 * 4 * 2, 0.0f);
    for (size_t cell = 0; cell < 8 * 4; ++cell) motion.xy[cell * 2] = -0.125f;
    std::vector<float> out;
    fx::carryHistory(history, {whole, w, h}, {whole, w, h}, out, &motion);
    for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c) {
            const float expected = c == 6 || c == 7 ? 1.0f : 0.0f;
            EXPECT_NEAR(out[r * w + c], expected, 1e-6f) << "row " << r << " column " << c;
        }
    }

    std::vector<PersonBox> boxes{{0.27f, 0.1f, 0.33f, 0.6f, 0.05f, 0.95f}};  // a performer half the frame tall
    const PersonBox before = boxes.front();
    fx::leadBoxes(boxes, motion);
    EXPECT_NEAR(boxes.front().x0, before.x0 + 0.125f, 1e-6f);
    EXPECT_NEAR(boxes.front().x1, before.x1 + 0.125f, 1e-6f);
    EXPECT_EQ(boxes.front().y0, before.y0);

    const fx::PictureMotion still{8, 4, 1.0, std::vector<float>(8 * 4 * 2, 0.0f)};
    EXPECT_FALSE(still.moves());
    fx::leadBoxes(boxes, still);
    EXPECT_NEAR(boxes.front().x0, before.x0 + 0.125f, 1e-6f) << "no motion, no lead";
}

// The worker's still threshold over the render thread's: on a 64 x 36 field,
// motion under a third of a texel is none, over two thirds it stands, and
// between it eases in; the length counts, not each axis.
TEST(ZoomHistory, MotionUnderTheWorkersThresholdCountsAsNone) {
    struct Case {
        float texelsX, texelsY, weight;
    };
    const Case cases[] = {{0.3f, 0.0f, 0.0f}, {-0.2f, 0.2f, 0.0f}, {0.8f, 0.0f, 1.0f},
                          {0.0f, -0.8f, 1.0f}, {0.315f, 0.42f, 0.5f}, {0.525f, 0.0f, 0.5f}};
    fx::PictureMotion motion;
    motion.columns = 6;
    motion.rows = 1;
    motion.fromTime = 1.0;
    for (const Case& c : cases) {
        motion.xy.push_back(c.texelsX / 64.0f);
        motion.xy.push_back(c.texelsY / 36.0f);
    }
    motion.ignoreUnder(0.35f, 64, 36);
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_NEAR(motion.xy[i * 2], cases[i].weight * cases[i].texelsX / 64.0f, 1e-6f) << i;
        EXPECT_NEAR(motion.xy[i * 2 + 1], cases[i].weight * cases[i].texelsY / 36.0f, 1e-6f) << i;
    }
    fx::PictureMotion slow = motion;
    slow.xy = {0.3f / 64.0f, 0.0f};
    slow.ignoreUnder(0.35f, 64, 36);
    EXPECT_FALSE(slow.moves());
}

TEST(ZoomHistory, TwoPerformersMasksAreJoinedInOneGridOverBothRegions) {
    // Two zooms across the stage: 8 x 8 grids, the left one finer (a region
    // half as large), each with a person filling its middle columns.
    const fx::GridPlacement left{{0.1f, 0.0f, 0.1f, 0.2f}, 8, 8};
    const fx::GridPlacement right{{0.7f, 0.0f, 0.2f, 0.4f}, 8, 8};
    std::vector<float> a(64, 0.0f);
    std::vector<float> b(64, 0.0f);
    for (int r = 0; r < 8; ++r) {
        for (int c = 2; c < 6; ++c) {
            a[r * 8 + c] = 1.0f;
            b[r * 8 + c] = 0.8f;
        }
    }
    const fx::GridPlacement joined = fx::joinedPlacement(left, right);
    EXPECT_FLOAT_EQ(joined.region.x, 0.1f);
    EXPECT_FLOAT_EQ(joined.region.y, 0.0f);
    EXPECT_FLOAT_EQ(joined.region.x + joined.region.w, 0.9f);
    EXPECT_FLOAT_EQ(joined.region.h, 0.4f);
    // As fine as the finer zoom (0.0125 across, 0.025 up), in whole runs of 32 cells.
    EXPECT_GE(joined.width, 64);
    EXPECT_GE(joined.height, 16);
    EXPECT_EQ(joined.width % 32, 0);
    EXPECT_EQ(joined.height % 32, 0);

    std::vector<float> out;
    std::vector<float> scratch;
    fx::joinMasks(a, left, b, right, joined, out, scratch);
    ASSERT_EQ(out.size(), static_cast<size_t>(joined.width) * joined.height);
    // The value at a picture point (y up), nearest cell.
    auto at = [&](float x, float y) {
        const float w = static_cast<float>(joined.width);
        const float h = static_cast<float>(joined.height);
        const int col = static_cast<int>((x - joined.region.x) / joined.region.w * w);
        const int row = static_cast<int>((1.0f - (y - joined.region.y) / joined.region.h) * h);
        return out[static_cast<size_t>(std::min(row, joined.height - 1)) * joined.width + col];
    };
    EXPECT_NEAR(at(0.15f, 0.1f), 1.0f, 1e-5f) << "the left performer";
    EXPECT_NEAR(at(0.8f, 0.2f), 0.8f, 1e-5f) << "the right performer";
    EXPECT_EQ(at(0.11f, 0.1f), 0.0f) << "beside the left performer, inside its zoom";
    EXPECT_EQ(at(0.5f, 0.1f), 0.0f) << "between the zooms: shown as nobody";
    EXPECT_EQ(at(0.15f, 0.35f), 0.0f) << "above the left zoom";
}

}  // namespace
