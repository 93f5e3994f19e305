// Reading the multi-person detector: the input shape a frame goes into, the
// decode of its heads on small hand-made grids, and the whole network on the
// shared photos of several people, each of whom must be found once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "analysis/people.h"
#include "host/image.h"
#include "host/performer_composite.h"
#include "nn/models.h"
#include "nn/network.h"

namespace fx {
namespace {

// ---------------------------------------------------------------------------
// Input shapes

struct ShapeCase {
    float aspect;
    const nn::ModelDescriptor* model;
    int contentWidth, contentHeight, offsetX, offsetY;
};

TEST(DetectorShape, EachAspectGoesWhereItShowsLargest) {
    const ShapeCase cases[] = {
        {16.0f / 9.0f, &nn::kModelDetectorWide, 448, 252, 0, 2},
        {4.0f / 3.0f, &nn::kModelDetectorStandard, 384, 288, 0, 0},
        {1.0f, &nn::kModelDetectorStandard, 288, 288, 48, 0},
        {9.0f / 16.0f, &nn::kModelDetectorTall, 252, 448, 2, 0},
        {2.39f, &nn::kModelDetectorWide, 448, 187, 0, 34},
        {100.0f, &nn::kModelDetectorWide, 448, 56, 0, 100},  // taken as 8:1
        {0.0f, &nn::kModelDetectorTall, 56, 448, 100, 0},     // taken as 1:8
        {std::nanf(""), &nn::kModelDetectorStandard, 288, 288, 48, 0},
    };
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(c.aspect);
        const DetectorShape s = detectorShapeFor(c.aspect);
        EXPECT_EQ(s.model, c.model);
        EXPECT_EQ(s.contentWidth, c.contentWidth);
        EXPECT_EQ(s.contentHeight, c.contentHeight);
        EXPECT_EQ(s.offsetX, c.offsetX);
        EXPECT_EQ(s.offsetY, c.offsetY);
        EXPECT_EQ(s.inputWidth, s.model->tensors[0].w);
        EXPECT_EQ(s.inputHeight, s.model->tensors[0].h);
    }
}

// The content lands top row first at its offset, scaled to -1..1, with black
// (-1) around it; toFrame undoes the letterbox.
TEST(DetectorShape, InputAndFrameMappingAreInverse) {
    DetectorShape s;
    s.inputWidth = 8;
    s.inputHeight = 6;
    s.contentWidth = 4;
    s.contentHeight = 2;
    s.offsetX = 2;
    s.offsetY = 2;
    std::vector<uint8_t> rgba(4 * 2 * 4, 0);
    for (int x = 0; x < 4; ++x) rgba[static_cast<size_t>(4 * 4 + x * 4)] = 255;  // bottom-up: row 1 is the top row
    std::vector<float> tensor(8 * 6 * 3, 7.0f);
    fillDetectorInput(rgba.data(), s, tensor.data());
    auto red = [&](int x, int y) { return tensor[static_cast<size_t>((y * 8 + x) * 3)]; };
    EXPECT_NEAR(red(2, 2), 255.0f * nn::kDetectorInputScale - 1.0f, 1e-6f);  // top row of the content: red
    EXPECT_FLOAT_EQ(red(2, 3), -1.0f);
    EXPECT_FLOAT_EQ(red(0, 0), -1.0f);
    EXPECT_FLOAT_EQ(red(7, 5), -1.0f);
    EXPECT_EQ(std::count(tensor.begin(), tensor.end(), 7.0f), 0);

    PersonDetection d;
    d.x0 = 0.25f, d.x1 = 0.75f;  // the content's full width
    d.y0 = 2.0f / 6.0f, d.y1 = 3.0f / 6.0f;
    d.keypoints[0].x = 0.5f;
    d.keypoints[0].y = 0.0f;  // above the content: clamped to the frame
    const PersonDetection f = toFrame(d, s);
    EXPECT_NEAR(f.x0, 0.0f, 1e-6f);
    EXPECT_NEAR(f.x1, 1.0f, 1e-6f);
    EXPECT_NEAR(f.y0, 0.0f, 1e-6f);
    EXPECT_NEAR(f.y1, 0.5f, 1e-6f);
    EXPECT_NEAR(f.keypoints[0].x, 0.5f, 1e-6f);
    EXPECT_EQ(f.keypoints[0].y, 0.0f);
}

// ---------------------------------------------------------------------------
// Decoding hand-made heads

constexpr int kGridW = 10;
constexpr int kGridH = 8;

struct Grid {
    std::vector<float> heads = std::vector<float>(kGridW * kGridH * kDetectorChannels, -20.0f);
    float* cell(int x, int y) { return heads.data() + (y * kGridW + x) * kDetectorChannels; }
    void zeroGeometry() {
        for (int i = 0; i < kGridW * kGridH; ++i)
            for (int c = 1; c < kDetectorChannels; ++c)
                if (c < 5 || c >= 22) heads[static_cast<size_t>(i * kDetectorChannels + c)] = 0.0f;
    }
    // A person centred at cell (x, y) with a box of h x w cells, offset (oy, ox).
    void person(int x, int y, float logit, float h, float w, float oy = 0.0f, float ox = 0.0f) {
        float* c = cell(x, y);
        c[0] = logit;
        c[1] = h, c[2] = w, c[3] = oy, c[4] = ox;
    }
};

TEST(DecodePeople, BoxesFromCentrePeaksMostConfidentFirst) {
    Grid g;
    g.zeroGeometry();
    g.person(2, 3, 1.0f, 4.0f, 2.0f, 0.5f, 0.25f);
    g.person(7, 4, 3.0f, 6.0f, 3.0f);
    g.cell(3, 3)[0] = 0.5f;  // the first's shoulder, below its peak: not a person
    g.cell(5, 6)[0] = std::log(0.15f / 0.85f);  // a peak under the score floor
    const std::vector<PersonDetection> people = decodePeople(g.heads.data(), kGridW, kGridH);
    ASSERT_EQ(people.size(), 2u);
    EXPECT_NEAR(people[0].score, 1.0f / (1.0f + std::exp(-3.0f)), 1e-6f);
    EXPECT_NEAR(people[0].x0, (7.0f - 1.5f) / kGridW, 1e-6f);
    EXPECT_NEAR(people[0].x1, (7.0f + 1.5f) / kGridW, 1e-6f);
    EXPECT_NEAR(people[0].y0, (4.0f - 3.0f) / kGridH, 1e-6f);
    EXPECT_NEAR(people[0].y1, (4.0f + 3.0f) / kGridH, 1e-6f);
    EXPECT_NEAR(people[1].x0, (2.25f - 1.0f) / kGridW, 1e-6f);
    EXPECT_NEAR(people[1].y0, (3.5f - 2.0f) / kGridH, 1e-6f);
    EXPECT_NEAR(people[1].y1, (3.5f + 2.0f) / kGridH, 1e-6f);
}

struct LimitCase {
    const char* what;
    DetectionLimits limits;
    size_t expected;
};

TEST(DecodePeople, LimitsFlatTopsDuplicatesAndEdges) {
    Grid g;
    g.zeroGeometry();
    g.person(1, 1, 2.0f, 2.0f, 2.0f);
    g.person(2, 1, 2.0f, 2.0f, 2.0f);  // a flat top with its left neighbour: one peak
    g.person(5, 1, 1.5f, 2.0f, 2.0f);
    g.person(5, 3, 1.0f, 2.0f, 2.0f);  // a separate peak whose box nearly matches the one above
    g.cell(5, 3)[3] = -1.9f;          // ... shifted onto it: IoU about 0.9
    g.person(9, 7, 1.0f, 4.0f, 4.0f);  // in the corner: box clipped to the grid
    g.person(8, 4, 1.0f, -3.0f, 2.0f);  // a negative size is no box at all
    DetectionLimits two;
    two.maxPeople = 2;
    DetectionLimits lenient;
    lenient.duplicateOverlap = 1.01f;
    const LimitCase cases[] = {
        {"defaults", DetectionLimits{}, 3},
        {"at most two", two, 2},
        {"duplicates kept", lenient, 4},
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<PersonDetection> people = decodePeople(g.heads.data(), kGridW, kGridH, c.limits);
        EXPECT_EQ(people.size(), c.expected);
        for (const PersonDetection& p : people) {
            EXPECT_GE(p.x0, 0.0f);
            EXPECT_LE(p.x1, 1.0f);
            EXPECT_LT(p.x0, p.x1);
            EXPECT_LT(p.y0, p.y1);
        }
    }
    EXPECT_TRUE(decodePeople(nullptr, kGridW, kGridH).empty());
    EXPECT_TRUE(decodePeople(g.heads.data(), 0, kGridH).empty());
}

// A keypoint goes to the likely cell near where the centre's regression
// points, not to a stronger response on a far neighbour, with its own offset.
TEST(DecodePeople, KeypointsFollowTheRegressionToTheNearResponse) {
    Grid g;
    g.zeroGeometry();
    g.person(4, 4, 2.0f, 4.0f, 2.0f);
    const int k = 9;  // a wrist
    float* centre = g.cell(4, 4);
    centre[22 + 2 * k] = -2.0f;  // regressed two rows up, one column right
    centre[22 + 2 * k + 1] = 1.0f;
    g.cell(5, 2)[5 + k] = 0.0f;   // probability 0.5 where the regression points
    g.cell(9, 7)[5 + k] = 10.0f;  // certain, but far away
    g.cell(5, 2)[56 + 2 * k] = 0.25f;
    g.cell(5, 2)[56 + 2 * k + 1] = -0.5f;
    const std::vector<PersonDetection> people = decodePeople(g.heads.data(), kGridW, kGridH);
    ASSERT_EQ(people.size(), 1u);
    const Keypoint& wrist = people[0].keypoints[k];
    EXPECT_NEAR(wrist.x, (5.0f - 0.5f) / kGridW, 1e-6f);
    EXPECT_NEAR(wrist.y, (2.0f + 0.25f) / kGridH, 1e-6f);
    EXPECT_NEAR(wrist.score, 0.5f, 1e-6f);
}

// ---------------------------------------------------------------------------
// The network on photos of several people

using Box = host::PersonBoxByEye;

float boxOverlap(const Box& a, const PersonDetection& b) {
    PersonDetection box;
    box.x0 = a.x0, box.y0 = a.y0, box.x1 = a.x1, box.y1 = a.y1;
    return fx::boxOverlap(box, b);
}

std::vector<PersonDetection> detect(const host::Image& photo) {
    const DetectorShape shape = detectorShapeFor(float(photo.width) / float(photo.height));
    const host::Image reduced = host::resized(photo, shape.contentWidth, shape.contentHeight);
    const std::vector<uint8_t> bottomUp = host::rowsBottomUp(reduced);
    nn::Network network;
    nn::Network::Options options;
    options.weights = nn::embeddedWeights(*shape.model);
    EXPECT_TRUE(network.load(*shape.model, options));
    return runDetector(network, shape, bottomUp.data());
}

class DetectorPhotoTest : public ::testing::TestWithParam<host::PeoplePhoto> {};

// Every person is matched by a detection (box overlap at least 0.4 with the
// box drawn by eye), and nothing is found where nobody stands.
TEST_P(DetectorPhotoTest, FindsEveryPersonOnceAndNothingElse) {
    const host::PeoplePhoto& c = GetParam();
    const std::string path = std::string(QORFX_SHARED_DIR) + "/testdata/" + c.file;
    host::Image photo;
    std::string error;
    if (!host::loadImage(path, photo, error)) GTEST_SKIP() << error;
    const std::vector<PersonDetection> found = detect(photo);
    std::vector<bool> used(found.size(), false);
    int matched = 0;
    for (const Box& person : c.people) {
        int best = -1;
        for (size_t i = 0; i < found.size(); ++i)
            if (!used[i] && boxOverlap(person, found[i]) >= 0.4f &&
                (best < 0 || boxOverlap(person, found[i]) > boxOverlap(person, found[size_t(best)])))
                best = int(i);
        if (best >= 0) {
            used[size_t(best)] = true;
            ++matched;
        } else {
            ADD_FAILURE() << "person at x " << person.x0 << " .. " << person.x1 << " not found";
        }
    }
    for (size_t i = 0; i < found.size(); ++i) {
        const PersonDetection& d = found[i];
        std::printf("[ people ] %s: %.2f at %.2f %.2f .. %.2f %.2f%s\n", c.file.c_str(), double(d.score), double(d.x0),
                    double(d.y0), double(d.x1), double(d.y1), used[i] ? "" : " (unmatched)");
        // An extra box may be a person half hidden by another, never a box on
        // the background: it overlaps somebody.
        if (used[i]) continue;
        float most = 0.0f;
        for (const Box& person : c.people) most = std::max(most, boxOverlap(person, d));
        for (const Box& person : c.partial) most = std::max(most, boxOverlap(person, d));
        EXPECT_GT(most, 0.1f) << "a box where nobody stands, score " << d.score;
    }
    std::printf("[ people ] %s: %d of %zu found\n", c.file.c_str(), matched, c.people.size());
}

INSTANTIATE_TEST_SUITE_P(Photos, DetectorPhotoTest, ::testing::ValuesIn(host::kPeoplePhotos),
                         [](const ::testing::TestParamInfo<host::PeoplePhoto>& param) {
                             return param.param.file.substr(7, 3);  // "people/pNN_..."
                         });

}  // namespace
}  // namespace fx
