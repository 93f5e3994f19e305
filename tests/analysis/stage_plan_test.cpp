// Several performers: when the detector runs, how the performers it follows
// are grouped into zooms and analysed in turn, and when the single-performer
// planner leads instead.
#include <gtest/gtest.h>

#include <vector>

#include "analysis/stage_plan.h"

namespace fx {
namespace {

constexpr float kWide = 16.0f / 9.0f;

// A standing performer `h` of the frame tall, centred at x, feet near the
// bottom (y down, as the detector gives them).
PersonDetection standing(float x, float h, float score = 0.8f) {
    PersonDetection d;
    const float w = h * 0.35f / kWide;
    d.x0 = x - w / 2, d.x1 = x + w / 2;
    d.y1 = 0.95f, d.y0 = 0.95f - h;
    d.score = score;
    return d;
}

AnalysisRequest whole() { return AnalysisRequest{}; }

// The request the render thread would reduce next, answered as analysed.
AnalysisRequest analysed(AnalysisRequest request, double time) {
    request.time = time;
    return request;
}

TEST(StagePlanner, DetectsAfterTheFirstAnalysisUntilMadeThenEveryInterval) {
    StagePlanner p{embeddedDetector()};
    // Requests in flight when the detection is asked for do not turn the
    // plan back: it is asked for until one is made.
    for (double t : {0.0, 0.03, 0.06, 0.4}) {
        const AnalysisRequest next = p.next(whole(), t, kWide);
        EXPECT_EQ(next.kind, AnalysisKind::Detect) << t;
        EXPECT_EQ(next.gridColumns, 448);
        EXPECT_EQ(next.gridRows, 252);
    }
    EXPECT_TRUE(p.wantsDetection());
    EXPECT_FALSE(p.onDetected({standing(0.5f, 0.5f)}, 0.4, kWide));
    EXPECT_FALSE(p.wantsDetection()) << "the same request's other read-backs are not run";
    EXPECT_EQ(p.next(whole(), 0.5, kWide).kind, AnalysisKind::Whole);
    EXPECT_EQ(p.next(whole(), 0.4 + StageLimits::kDetectEvery, kWide).kind, AnalysisKind::Detect);
    // A detector that cannot run is tried again after the interval, not at once.
    p.onDetectionFailed(1.0);
    EXPECT_EQ(p.next(whole(), 1.1, kWide).kind, AnalysisKind::Whole);
    EXPECT_EQ(p.next(whole(), 1.0 + StageLimits::kDetectEvery, kWide).kind, AnalysisKind::Detect);
}

// A detection running beside the zooms is not asked for again, however
// long it takes, and the zooms go on meanwhile; once it is in, the interval
// counts from its frame.
TEST(StagePlanner, ADetectionRunningBesideTheZoomsIsNotAskedForAgain) {
    StagePlanner p{embeddedDetector()};
    ASSERT_EQ(p.next(whole(), 0.0, kWide).kind, AnalysisKind::Detect);
    p.onDetectionStarted();
    EXPECT_FALSE(p.wantsDetection()) << "its other read-backs are not run";
    for (double t : {0.05, 0.3, 0.6, 2.0}) EXPECT_EQ(p.next(whole(), t, kWide).kind, AnalysisKind::Whole) << t;
    EXPECT_FALSE(p.onDetected({standing(0.5f, 0.5f)}, 0.0, kWide));
    EXPECT_EQ(p.next(whole(), 2.0, kWide).kind, AnalysisKind::Detect) << "due since 0.5 s after its frame";
    // One that failed is tried again after the interval too.
    p.onDetectionStarted();
    EXPECT_EQ(p.next(whole(), 2.1, kWide).kind, AnalysisKind::Whole);
    p.onDetectionFailed(2.0);
    EXPECT_EQ(p.next(whole(), 2.1, kWide).kind, AnalysisKind::Whole);
    EXPECT_EQ(p.next(whole(), 2.0 + StageLimits::kDetectEvery, kWide).kind, AnalysisKind::Detect);
}

// A detector slower than the interval leaves room for is spaced out to its
// share of the worker's time; a faster one keeps the interval.
TEST(StagePlanner, DetectionsTakeAtMostTheirShareOfTheWorker) {
    StagePlanner p{embeddedDetector()};
    EXPECT_EQ(p.detectionInterval(), StageLimits::kDetectEvery);
    p.noteDetectionCost(0.03);
    EXPECT_EQ(p.detectionInterval(), StageLimits::kDetectEvery);
    p.noteDetectionCost(2.0);
    const double slow = p.detectionInterval();
    EXPECT_GT(slow, StageLimits::kDetectEvery);
    EXPECT_NEAR(slow, (0.03 + 0.3 * (2.0 - 0.03)) / StageLimits::kDetectShare, 1e-9);
    p.next(whole(), 0.0, kWide);
    p.onDetected({}, 0.0, kWide);
    EXPECT_EQ(p.next(whole(), slow * 0.9, kWide).kind, AnalysisKind::Whole);
    EXPECT_EQ(p.next(whole(), slow, kWide).kind, AnalysisKind::Detect);
}

struct GroupCase {
    const char* what;
    std::vector<PersonDetection> band;
    bool active;
    size_t groups;
};

TEST(StagePlanner, GroupsPerformersIntoZoomsOrLeavesThemToTheWholeFrame) {
    const GroupCase cases[] = {
        {"nobody", {}, false, 0},
        {"one performer: the single-performer planner", {standing(0.5f, 0.3f)}, false, 0},
        {"two far apart: a zoom each", {standing(0.15f, 0.3f), standing(0.85f, 0.3f)}, true, 2},
        {"two side by side: one zoom", {standing(0.45f, 0.3f), standing(0.52f, 0.3f)}, true, 1},
        {"a band of five across the stage",
         {standing(0.1f, 0.3f), standing(0.3f, 0.3f), standing(0.5f, 0.3f), standing(0.7f, 0.3f),
          standing(0.9f, 0.3f)},
         true, 5},
        {"one too large for a zoom: whole frames", {standing(0.3f, 0.85f), standing(0.8f, 0.3f)}, false, 0},
    };
    for (const GroupCase& c : cases) {
        SCOPED_TRACE(c.what);
        StagePlanner p{embeddedDetector()};
        p.next(whole(), 0.0, kWide);
        EXPECT_EQ(p.onDetected(c.band, 0.0, kWide), c.active);
        EXPECT_EQ(p.active(), c.active);
        ASSERT_EQ(p.groups().size(), c.groups);
        size_t performers = 0;
        for (const StageGroup& g : p.groups()) {
            performers += g.trackIds.size();
            EXPECT_EQ(g.request.kind, AnalysisKind::Stage);
            EXPECT_EQ(g.request.key, g.key);
            // Every member stands inside the group's zoom (picture y up).
            for (uint32_t id : g.trackIds) {
                const PersonDetection& d = p.tracks().tracks()[id - 1].detection;
                EXPECT_LE(g.request.region.x, d.x0);
                EXPECT_GE(g.request.region.x + g.request.region.w, d.x1);
                EXPECT_LE(g.request.region.y, 1.0f - d.y1 + 1e-6f);
                EXPECT_GE(g.request.region.y + g.request.region.h, 1.0f - d.y0 - 1e-6f);
            }
        }
        if (c.active) {
            EXPECT_EQ(performers, c.band.size());
        }
    }
}

// With two groups the zooms alternate; the result is published joined, and
// settled once both have been seen; a result for a group that has gone is not.
TEST(StagePlanner, ZoomsEachGroupInTurnAndSettlesWhenAllAreSeen) {
    StagePlanner p{embeddedDetector()};
    p.next(whole(), 0.0, kWide);
    ASSERT_TRUE(p.onDetected({standing(0.15f, 0.3f), standing(0.85f, 0.3f)}, 0.0, kWide));
    const AnalysisRequest first = p.next(whole(), 0.03, kWide);
    ASSERT_EQ(first.kind, AnalysisKind::Stage);
    RegionPlan plan = p.onAnalysed(analysed(first, 0.03));
    EXPECT_TRUE(plan.publish);
    EXPECT_TRUE(plan.together);
    EXPECT_FALSE(plan.settled);
    const AnalysisRequest second = p.next(whole(), 0.06, kWide);
    ASSERT_EQ(second.kind, AnalysisKind::Stage);
    EXPECT_NE(second.key, first.key);
    plan = p.onAnalysed(analysed(second, 0.06));
    EXPECT_TRUE(plan.settled);
    EXPECT_EQ(p.next(whole(), 0.09, kWide).key, first.key) << "round again";

    AnalysisRequest gone = first;
    gone.key = 99;
    EXPECT_FALSE(p.onAnalysed(gone).publish);
    // The lead's group is the taller performer's.
    StagePlanner q{embeddedDetector()};
    q.next(whole(), 0.0, kWide);
    ASSERT_TRUE(q.onDetected({standing(0.15f, 0.25f), standing(0.85f, 0.4f)}, 0.0, kWide));
    EXPECT_EQ(q.leadKey(), 2u);
}

// A performer crossing the stage: the zoom is placed where the track's motion
// says they are, not where they were last detected.
TEST(StagePlanner, ZoomsLeadTheMotionOfTheirPerformers) {
    StagePlanner p{embeddedDetector()};
    p.next(whole(), 0.0, kWide);
    p.onDetected({standing(0.2f, 0.3f), standing(0.8f, 0.3f)}, 0.0, kWide);
    p.next(whole(), 0.1, kWide);
    ASSERT_TRUE(p.onDetected({standing(0.25f, 0.3f), standing(0.8f, 0.3f)}, 0.1, kWide));  // 0.5 widths a second
    AnalysisRequest zoom = p.next(whole(), 0.2, kWide);
    while (zoom.key != 1) {
        p.onAnalysed(analysed(zoom, 0.2));
        zoom = p.next(whole(), 0.2, kWide);
    }
    const float centre = zoom.region.x + zoom.region.w / 2;
    EXPECT_NEAR(centre, 0.25f + 0.5f * float(0.1 + StageLimits::kLookAhead), 0.01f);
}

TEST(ZoomHistory, AnyNumberOfMasksJoinAsThePairDoes) {
    const GridPlacement a{{0.0f, 0.0f, 0.2f, 0.4f}, 8, 8};
    const GridPlacement b{{0.4f, 0.1f, 0.2f, 0.4f}, 8, 8};
    const GridPlacement c{{0.7f, 0.5f, 0.1f, 0.2f}, 8, 8};
    std::vector<float> ma(64, 0.2f), mb(64, 0.6f), mc(64, 0.9f);
    const GridPlacement three = joinedPlacement({a, b, c});
    EXPECT_FLOAT_EQ(three.region.x, 0.0f);
    EXPECT_FLOAT_EQ(three.region.x + three.region.w, 0.8f);
    EXPECT_FLOAT_EQ(three.region.y + three.region.h, 0.7f);
    std::vector<float> out, scratch, pair;
    joinMasks({&ma, &mb, &mc}, {a, b, c}, three, out, scratch);
    // Each mask's own middle keeps its value; between the zooms, nobody.
    auto at = [&](float x, float y) {
        const int col = static_cast<int>((x - three.region.x) / three.region.w * float(three.width));
        const int row = static_cast<int>((1.0f - (y - three.region.y) / three.region.h) * float(three.height));
        return out[static_cast<size_t>(row) * static_cast<size_t>(three.width) + static_cast<size_t>(col)];
    };
    EXPECT_NEAR(at(0.1f, 0.2f), 0.2f, 1e-5f);
    EXPECT_NEAR(at(0.5f, 0.3f), 0.6f, 1e-5f);
    EXPECT_NEAR(at(0.75f, 0.6f), 0.9f, 1e-5f);
    EXPECT_EQ(at(0.3f, 0.2f), 0.0f);
    // Two masks through the list give what the pair gives.
    const GridPlacement two = joinedPlacement(a, b);
    joinMasks(ma, a, mb, b, two, pair, scratch);
    joinMasks({&ma, &mb}, {a, b}, two, out, scratch);
    EXPECT_EQ(out, pair);
}

}  // namespace
}  // namespace fx
