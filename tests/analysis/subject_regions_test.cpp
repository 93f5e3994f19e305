// Where the person analysis looks next: the zoom onto small performers, the
// search when the whole frame shows nobody, and the glances while zoomed.
// Boxes in, plans out: no network, no GL.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "analysis/subject_regions.h"

namespace {

using fx::AnalysisKind;
using fx::AnalysisRequest;
using fx::PersonBox;
using fx::PictureRegion;
using fx::RegionPlan;
using fx::RegionPlanner;
using Margin = fx::RegionPlanner::Margin;
using fx::ZoomLimits;

constexpr float kWide = 16.0f / 9.0f;      // a 1280 x 720 picture
constexpr float kGridWide = 256.0f / 144.0f;
constexpr int kGridW = 256;
constexpr int kGridH = 144;

// A standing performer: `height` of the frame tall, a third as wide in pixels.
PersonBox performer(float centreX, float bottom, float height, float confidence = 0.95f) {
    const float width = height / 3.0f / kWide;
    return {centreX - width / 2, bottom, centreX + width / 2, bottom + height, 0.05f, confidence};
}

// A sofa: far wider than tall.
PersonBox sofa(float x0, float y0, float x1, float y1, float share = 0.3f) { return {x0, y0, x1, y1, share, 0.9f}; }

struct Planner {
    RegionPlanner planner;
    // Analysed on the grid the request asked for; whole frames and tiles of
    // a wide picture on the wide one.
    RegionPlan feed(const AnalysisRequest& request, const std::vector<PersonBox>& people, bool alpha = false) {
        return planner.onAnalysed(request, people, alpha, kWide, kGridW,
                                  request.gridRows != 0 ? request.gridRows : kGridH);
    }
    // The next request, answered with what the analysis of that region found.
    RegionPlan answer(const std::vector<PersonBox>& people) { return feed(planner.next(), people); }
    const AnalysisRequest& next() const { return planner.next(); }
};

bool contains(const PictureRegion& r, const PersonBox& b) {
    return b.x0 >= r.x - 1e-6f && b.x1 <= r.x + r.w + 1e-6f && b.y0 >= r.y - 1e-6f && b.y1 <= r.y + r.h + 1e-6f;
}

void expectInsidePicture(const PictureRegion& r) {
    EXPECT_GE(r.x, 0.0f);
    EXPECT_GE(r.y, 0.0f);
    EXPECT_LE(r.x + r.w, 1.0f + 1e-6f);
    EXPECT_LE(r.y + r.h, 1.0f + 1e-6f);
}

TEST(ZoomRegion, HasTheGridsShapeInPixelsAndStaysInsideThePicture) {
    struct Case {
        const char* name;
        PersonBox box;
        float frameAspect;
        float gridAspect;
        bool zooms;
        float height;  // expected region height when it zooms
        Margin margin = Margin::Full;
    };
    const Case cases[] = {
        {"quarter-height performer, wide frame", performer(0.5f, 0.04f, 0.25f), kWide, kGridWide, true, 0.35f},
        {"half-height performer", performer(0.5f, 0.04f, 0.5f), kWide, kGridWide, true, 0.7f},
        {"tiny performer: at least a fifth of the frame", performer(0.5f, 0.4f, 0.05f), kWide, kGridWide, true, 0.2f},
        {"near the left edge: pushed inside", performer(0.03f, 0.0f, 0.3f), kWide, kGridWide, true, 0.42f},
        {"0.6 tall: too tall for the full margin", performer(0.5f, 0.0f, 0.6f), kWide, kGridWide, false, 0.0f},
        {"0.6 tall, alone: the margin narrows to fit", performer(0.5f, 0.0f, 0.6f), kWide, kGridWide, true, 0.8f,
         Margin::MayNarrow},
        {"too tall to gain even so", performer(0.5f, 0.0f, 0.7f), kWide, kGridWide, false, 0.0f, Margin::MayNarrow},
        {"portrait frame, square grid", performer(0.5f, 0.1f, 0.2f), 9.0f / 16.0f, 1.0f, true, 0.28f},
        {"portrait frame: a square region wider than the picture", performer(0.5f, 0.1f, 0.6f), 9.0f / 16.0f, 1.0f,
         false, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto region =
            RegionPlanner::regionAround(c.box, c.frameAspect, c.gridAspect, ZoomLimits::kEnterHeight, c.margin);
        ASSERT_EQ(region.has_value(), c.zooms);
        if (!region) continue;
        EXPECT_NEAR(region->h, c.height, 1e-5f);
        // Width / height in pixels equals the grid's: the network sees no stretch.
        EXPECT_NEAR(region->w * c.frameAspect / region->h, c.gridAspect, 1e-4f);
        expectInsidePicture(*region);
        EXPECT_TRUE(contains(*region, c.box));
    }
}

TEST(ZoomRegion, TakesTheNetworkWhoseShapeFitsThePeople) {
    const PersonBox rowOfThree{0.2f, 0.1f, 0.6f, 0.3f, 0.1f, 0.9f};  // 0.4 x 16/9 wide, 0.2 tall
    const PersonBox spread{0.45f, 0.1f, 0.45f + 0.24f / kWide, 0.3f, 0.1f, 0.9f};  // 1.2 x as wide as tall
    struct Case {
        const char* name;
        PersonBox box;
        float frameAspect;
        int32_t currentRows;
        int32_t rows;  // expected grid
    };
    const Case cases[] = {
        {"a standing performer: the square network", performer(0.5f, 0.04f, 0.25f), kWide, 0, fx::kSquareGridRows},
        {"a row of people: the wide one", rowOfThree, kWide, 0, fx::kWideGridRows},
        {"two side by side in a portrait picture: the wide shape would not fit, so square",
         {0.2f, 0.1f, 0.2f + 0.3f * 16.0f / 9.0f, 0.35f, 0.1f, 0.9f}, 9.0f / 16.0f, 0, fx::kSquareGridRows},
        {"arms spread, not followed yet: wide", spread, kWide, 0, fx::kWideGridRows},
        {"arms spread while a square zoom follows: kept square", spread, kWide, fx::kSquareGridRows,
         fx::kSquareGridRows},
        {"clearly turned while a square zoom follows: wide", rowOfThree, kWide, fx::kSquareGridRows,
         fx::kWideGridRows},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto zoom = RegionPlanner::zoomAround(c.box, c.frameAspect, ZoomLimits::kEnterHeight,
                                                    AnalysisKind::Zoom, Margin::Full, c.currentRows);
        ASSERT_TRUE(zoom.has_value());
        EXPECT_EQ(zoom->kind, AnalysisKind::Zoom);
        EXPECT_EQ(zoom->gridRows, c.rows);
        const float gridAspect = static_cast<float>(fx::kGridColumns) / static_cast<float>(zoom->gridRows);
        EXPECT_NEAR(zoom->region.w * c.frameAspect / zoom->region.h, gridAspect, 1e-4f);
        expectInsidePicture(zoom->region);
        EXPECT_TRUE(contains(zoom->region, c.box));
    }
}

TEST(ZoomPlan, TheWholeFrameDecidesBetweenTodaysAnalysisAndAZoom) {
    struct Case {
        const char* name;
        std::vector<PersonBox> people;
        bool alpha;
        bool settled;
        AnalysisKind next;
    };
    const Case cases[] = {
        {"a large performer: whole frames as ever, settled at once", {performer(0.5f, 0.05f, 0.85f)}, false, true,
         AnalysisKind::Whole},
        {"a large one beside a small one: still whole frames",
         {performer(0.3f, 0.05f, 0.85f), performer(0.8f, 0.05f, 0.2f)}, false, true, AnalysisKind::Whole},
        {"a small performer: a zoom to confirm", {performer(0.4f, 0.05f, 0.25f)}, false, false, AnalysisKind::Verify},
        {"a lone performer 0.6 tall: a zoom to confirm", {performer(0.4f, 0.05f, 0.6f)}, false, false,
         AnalysisKind::Verify},
        {"two people 0.6 tall: whole frames, a zoom could drop one",
         {performer(0.3f, 0.05f, 0.6f), performer(0.6f, 0.05f, 0.6f, 0.7f)}, false, true, AnalysisKind::Whole},
        {"the input's own cut-out: no zoom", {performer(0.4f, 0.05f, 0.25f)}, true, true, AnalysisKind::Whole},
        {"nobody: the tile search", {}, false, false, AnalysisKind::Look},
        {"a large region, however wide: whole frames as ever", {sofa(0.2f, 0.0f, 0.8f, 0.9f, 0.35f)}, false, true,
         AnalysisKind::Whole},
        {"a large region, wider than tall and doubtful: a sofa, searched for anyone small in front of it",
         {{0.2f, 0.0f, 0.8f, 0.9f, 0.35f, 0.75f}}, false, false, AnalysisKind::Look},
        {"the same beside a small performer: the performer is looked at close up",
         {{0.2f, 0.0f, 0.8f, 0.9f, 0.35f, 0.75f}, performer(0.9f, 0.05f, 0.3f)}, false, false, AnalysisKind::Verify},
        {"a large performer the network is unsure of, standing: whole frames as ever",
         {performer(0.5f, 0.05f, 0.85f, 0.6f)}, false, true, AnalysisKind::Whole},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Planner p;
        const RegionPlan plan = p.feed({}, c.people, c.alpha);
        EXPECT_TRUE(plan.publish) << "a whole frame is always published, as it always was";
        EXPECT_EQ(plan.settled, c.settled);
        EXPECT_EQ(p.next().kind, c.next);
        if (c.next == AnalysisKind::Whole) {
            EXPECT_TRUE(fx::isWholePicture(p.next().region));
        } else if (c.next == AnalysisKind::Verify) {
            EXPECT_TRUE(contains(p.next().region, c.people.back()));
        }
    }
}

TEST(ZoomPlan, ASmallPerformerIsConfirmedCloseUpThenFollowed) {
    Planner p;
    const PersonBox person = performer(0.3f, 0.04f, 0.25f);
    p.feed({}, {person});
    ASSERT_EQ(p.next().kind, AnalysisKind::Verify);
    // Close up the person fills the zoom: a third of its height padding.
    const RegionPlan verified = p.answer({person});
    EXPECT_FALSE(verified.publish) << "a verifying zoom only decides";
    ASSERT_EQ(p.next().kind, AnalysisKind::Zoom);
    const PictureRegion region = p.next().region;
    EXPECT_TRUE(contains(region, person));
    EXPECT_NEAR(region.h, ZoomLimits::kPadding * 0.25f, 1e-4f);
    EXPECT_EQ(p.next().gridRows, fx::kSquareGridRows) << "someone standing fills the square network's rows";

    const RegionPlan followed = p.answer({person});
    EXPECT_TRUE(followed.publish);
    EXPECT_TRUE(followed.settled);
    EXPECT_EQ(p.next().kind, AnalysisKind::Zoom);
    // A small step inside the region keeps it: the mask's history stays put.
    PersonBox moved = person;
    moved.x0 += 0.005f;
    moved.x1 += 0.005f;
    p.answer({moved});
    EXPECT_FLOAT_EQ(p.next().region.x, region.x);
    // A walk across the stage moves it along.
    PersonBox walked = performer(0.45f, 0.04f, 0.25f);
    p.answer({walked});
    EXPECT_TRUE(contains(p.next().region, walked));
}

// A performer the picture's own edge cuts (the feet of a medium shot,
// someone at the side) is never well inside a zoom: they keep it through the
// jitter of their mask's edges instead of getting a new one at every result.
TEST(ZoomPlan, APerformerThePicturesEdgeCutsKeepsTheZoomThroughTheJitterOfTheirEdges) {
    struct Case {
        const char* what;
        PersonBox person;
    };
    PersonBox atLeft = performer(0.0f, 0.2f, 0.45f);
    atLeft.x1 -= atLeft.x0;
    atLeft.x0 = 0.0f;
    for (const Case& c : {Case{"feet at the bottom", performer(0.4f, 0.0f, 0.45f)}, Case{"at the left", atLeft}}) {
        SCOPED_TRACE(c.what);
        Planner p;
        p.feed({}, {c.person});
        p.answer({c.person});  // verified
        ASSERT_EQ(p.next().kind, AnalysisKind::Zoom);
        p.answer({c.person});
        const PictureRegion region = p.next().region;
        ASSERT_TRUE(contains(region, c.person));
        for (const float step : {0.004f, -0.003f, 0.002f}) {
            PersonBox jittered = c.person;
            jittered.x1 += step;
            jittered.y1 += step;
            p.answer({jittered});
            ASSERT_EQ(p.next().kind, AnalysisKind::Zoom);
            EXPECT_FLOAT_EQ(p.next().region.x, region.x) << step;
            EXPECT_FLOAT_EQ(p.next().region.y, region.y) << step;
            EXPECT_FLOAT_EQ(p.next().region.h, region.h) << step;
        }
    }
}

TEST(ZoomPlan, OfSeveralCandidatesThePersonLikeOneIsFollowedNotTheSofa) {
    Planner p;
    const PersonBox person = performer(0.7f, 0.04f, 0.25f);
    const PersonBox couch = sofa(0.1f, 0.05f, 0.3f, 0.2f, 0.2f);
    // The whole frame sees nobody; the search's tiles see both.
    p.feed({}, {});
    while (p.next().kind == AnalysisKind::Look) {
        const PictureRegion t = p.next().region;
        std::vector<PersonBox> seen;
        if (contains(t, person)) seen.push_back(person);
        if (contains(t, couch)) seen.push_back(couch);
        p.answer(seen);
    }
    int verifies = 0;
    while (p.next().kind == AnalysisKind::Verify && verifies < 8) {
        ++verifies;
        const PictureRegion r = p.next().region;
        // Close up, the sofa fills the zoom; the person stands in it.
        if (contains(r, person)) {
            p.answer({person});
        } else {
            p.answer({{r.x, r.y, r.x + r.w, r.y + r.h * 0.7f, 0.8f, 0.95f}});
        }
    }
    EXPECT_EQ(verifies, 2) << "both candidates get their close look before one is chosen";
    ASSERT_EQ(p.next().kind, AnalysisKind::Zoom);
    EXPECT_TRUE(contains(p.next().region, person));
}

TEST(ZoomPlan, ACutOffFindGetsAWiderSecondLookAndAnUncutOneWins) {
    Planner p;
    p.feed({}, {});
    const PersonBox torso = performer(0.3f, 0.5f, 0.1f);
    const PersonBox other = performer(0.8f, 0.1f, 0.15f, 0.8f);
    while (p.next().kind == AnalysisKind::Look) {
        const PictureRegion t = p.next().region;
        std::vector<PersonBox> seen;
        if (contains(t, torso)) seen.push_back(torso);
        if (contains(t, other)) seen.push_back(other);
        p.answer(seen);
    }
    std::vector<PictureRegion> torsoLooks;
    int looks = 0;
    PersonBox whole{};
    while (p.next().kind == AnalysisKind::Verify && looks < 8) {
        ++looks;
        const PictureRegion r = p.next().region;
        if (contains(r, other)) {
            p.answer({other});
            continue;
        }
        torsoLooks.push_back(r);
        if (torsoLooks.size() == 1) {
            // Close up the first time, the body runs on past the zoom's lower edge.
            p.answer({{torso.x0, r.y, torso.x1, torso.y1, 0.2f, 0.95f}});
        } else {
            // The wider second look shows all of them, standing inside it.
            whole = {torso.x0, r.y + r.h * 0.1f, torso.x1, torso.y1, 0.1f, 0.97f};
            p.answer({whole});
        }
    }
    EXPECT_EQ(looks, 3) << "two candidates, and one wider second look at the cut-off one";
    ASSERT_EQ(torsoLooks.size(), 2u);
    EXPECT_GT(torsoLooks[1].h, torsoLooks[0].h);
    // The second look reaches on below the cut by half of what was found, where
    // the rest of the body is, with its margin beyond that: 0.8 of the find
    // below the cut (a look re-centred on the cut-off part reaches 0.55).
    const float found = torso.y1 - torsoLooks[0].y;
    EXPECT_LE(torsoLooks[1].y, torsoLooks[0].y - 0.75f * found);
    ASSERT_EQ(p.next().kind, AnalysisKind::Zoom);
    EXPECT_TRUE(contains(p.next().region, whole)) << "the uncut, surer find is followed";
}

TEST(ZoomPlan, SeveralSmallPerformersAreFollowedTogetherOrLeftToTheWholeFrame) {
    // Close enough to share one zooming region: confirmed and followed together.
    Planner p;
    const PersonBox left = performer(0.4f, 0.04f, 0.25f);
    const PersonBox right = performer(0.55f, 0.04f, 0.25f);
    p.feed({}, {left, right});
    ASSERT_EQ(p.next().kind, AnalysisKind::Verify);
    EXPECT_TRUE(contains(p.next().region, left) && contains(p.next().region, right));
    p.answer({left, right});
    ASSERT_EQ(p.next().kind, AnalysisKind::Zoom);
    EXPECT_TRUE(contains(p.next().region, left) && contains(p.next().region, right));

    // Across the stage from each other: each is confirmed close up, then the
    // two zooms take turns, and the mask settles once both have been found.
    Planner q;
    const PersonBox far = performer(0.1f, 0.04f, 0.25f);
    const PersonBox other = performer(0.9f, 0.04f, 0.25f);
    EXPECT_FALSE(q.feed({}, {far, other}).settled);
    for (int looks = 0; looks < 2; ++looks) {
        ASSERT_EQ(q.next().kind, AnalysisKind::Verify);
        q.answer({contains(q.next().region, far) ? far : other});
    }
    std::vector<AnalysisRequest> turns;
    std::vector<RegionPlan> plans;
    for (int n = 0; n < 6; ++n) {
        turns.push_back(q.next());
        const PictureRegion r = q.next().region;
        plans.push_back(q.answer({contains(r, far) ? far : other}));
    }
    const PersonBox& lead = contains(turns[0].region, far) ? far : other;
    const PersonBox& second = contains(turns[0].region, far) ? other : far;
    for (size_t n = 0; n < turns.size(); ++n) {
        SCOPED_TRACE(n);
        ASSERT_EQ(turns[n].kind, AnalysisKind::Zoom);
        EXPECT_EQ(turns[n].slot, n % 2) << "the lead's zoom and the second's in turn";
        EXPECT_TRUE(contains(turns[n].region, n % 2 == 0 ? lead : second));
        EXPECT_TRUE(plans[n].publish);
    }
    EXPECT_FALSE(plans[0].settled) << "the second performer has not been found yet";
    EXPECT_FALSE(plans[0].together);
    EXPECT_TRUE(plans[1].settled && plans[1].together) << "both found: one mask of the two";
    EXPECT_TRUE(plans[2].together);

    // The second one leaves: two zooms without them let them go.
    for (int n = 0; n < 4; ++n) q.answer(q.next().slot == 0 ? std::vector<PersonBox>{lead} : std::vector<PersonBox>{});
    EXPECT_EQ(q.next().slot, 0);
    const RegionPlan alone = q.answer({lead});
    EXPECT_FALSE(alone.together);
    EXPECT_EQ(q.next().slot, 0) << "the lead's zoom goes on alone";

    // Three sure people spread across the stage: whole frames, as before.
    Planner t;
    const RegionPlan three =
        t.feed({}, {performer(0.1f, 0.04f, 0.25f), performer(0.5f, 0.04f, 0.25f), performer(0.9f, 0.04f, 0.25f)});
    EXPECT_TRUE(three.settled);
    EXPECT_EQ(t.next().kind, AnalysisKind::Whole);
}

TEST(ZoomPlan, NobodyAnywhereSettlesAfterOneFullSearchThenWholeFramesAndTilesAlternate) {
    Planner p;
    EXPECT_FALSE(p.feed({}, {}).settled);
    std::vector<PictureRegion> tiles;
    while (p.next().kind == AnalysisKind::Look && tiles.size() < 20) {
        tiles.push_back(p.next().region);
        const RegionPlan plan = p.answer({});
        EXPECT_TRUE(plan.publish) << "nobody shown and nobody found: the tile's empty result goes out too";
        EXPECT_FALSE(plan.settled);
    }
    ASSERT_EQ(tiles.size(), static_cast<size_t>(RegionPlanner::kTileCount));
    EXPECT_EQ(p.next().kind, AnalysisKind::Whole);
    // Together the tiles cover the picture.
    for (float y = 0.01f; y < 1.0f; y += 0.05f) {
        for (float x = 0.01f; x < 1.0f; x += 0.05f) {
            bool covered = false;
            for (const PictureRegion& t : tiles)
                covered = covered || (x >= t.x && x <= t.x + t.w && y >= t.y && y <= t.y + t.h);
            EXPECT_TRUE(covered) << x << ", " << y;
        }
    }
    EXPECT_TRUE(p.answer({}).settled) << "the search found nobody: the empty mask is what there is";
    EXPECT_EQ(p.next().kind, AnalysisKind::Look);
    p.answer({});
    EXPECT_EQ(p.next().kind, AnalysisKind::Whole) << "an empty stage: whole frames between the tiles";
}

TEST(ZoomPlan, ATileFindIsVerifiedAndAFailedOneLeadsBackToTheWholeFrame) {
    Planner p;
    p.feed({}, {});
    const PersonBox person = performer(0.5f, 0.3f, 0.2f);
    // The first tile sees someone: the search goes on to its end first.
    p.answer({person});
    while (p.next().kind == AnalysisKind::Look) p.answer({});
    ASSERT_EQ(p.next().kind, AnalysisKind::Verify);
    EXPECT_TRUE(contains(p.next().region, person));
    // Close up it was nothing.
    p.answer({});
    EXPECT_EQ(p.next().kind, AnalysisKind::Whole);
}

TEST(ZoomPlan, LosingThePerformerLooksWiderOnceThenAtTheWholeFrameWithoutBlankingTheMask) {
    Planner p;
    const PersonBox person = performer(0.5f, 0.04f, 0.25f);
    p.feed({}, {person});
    p.answer({person});  // verified
    p.answer({person});  // followed
    const PictureRegion region = p.next().region;
    const RegionPlan lost = p.answer({});
    EXPECT_FALSE(lost.publish) << "one doubtful frame must not blank the mask";
    ASSERT_EQ(p.next().kind, AnalysisKind::Zoom);
    EXPECT_GT(p.next().region.h, region.h);
    p.answer({});
    EXPECT_EQ(p.next().kind, AnalysisKind::Whole);
}

// Answers a zoom with `box` until the plan turns to whole frames: true when
// it does within a few zooms, each published.
bool growUntilWhole(Planner& p, const PersonBox& box) {
    for (int zooms = 0; zooms < 6 && p.next().kind == AnalysisKind::Zoom; ++zooms)
        if (!p.answer({box}).publish) return false;
    return p.next().kind == AnalysisKind::Whole;
}

// The network joins the armchair and the night stand beside a followed
// performer to them for a few zooms: the zoom grows towards them a quarter
// of the performer's size a side at a time and stays on the performer,
// rather than growing too large at once and leaving them to whole frames;
// once the furniture is no longer joined to them, the zoom fits them again.
TEST(ZoomPlan, AFindThatSuddenlyTakesInTheFurnitureBesideThemKeepsTheZoomOnThem) {
    Planner p;
    const PersonBox person = performer(0.5f, 0.04f, 0.6f);
    p.feed({}, {person});
    p.answer({person});
    ASSERT_EQ(p.next().kind, AnalysisKind::Zoom);
    const PictureRegion before = p.next().region;
    // Chair, performer and night stand as one find, from the zoom's left
    // edge to its right: taken all at once, the zoom would grow past both
    // and too large for a zoom.
    const PersonBox withChair{before.x + 0.001f, person.y0, before.x + before.w - 0.001f, person.y1, 0.15f, 0.9f};
    for (int zooms = 0; zooms < 2; ++zooms) {
        EXPECT_TRUE(p.answer({withChair}).publish);
        ASSERT_EQ(p.next().kind, AnalysisKind::Zoom) << "after " << zooms + 1 << " zooms with the chair";
        EXPECT_TRUE(contains(p.next().region, person));
    }
    // The chair let go: the zoom comes back to the performer's own size.
    for (int zooms = 0; zooms < 3; ++zooms) p.answer({person});
    ASSERT_EQ(p.next().kind, AnalysisKind::Zoom);
    EXPECT_NEAR(p.next().region.h, ZoomLimits::kPadding * (person.y1 - person.y0), 0.02f);
    EXPECT_TRUE(contains(p.next().region, person));
}

// A followed box grows at most a quarter of the last one a side, and
// further by as much as its other side moved that way: one that only moved
// keeps its place.
TEST(PersonBoxes, GrowthPastTheLimitIsCutButMovingIsNot) {
    const PersonBox last{0.4f, 0.2f, 0.5f, 0.6f, 0.1f, 0.9f};
    struct Case {
        const char* what;
        PersonBox found;
        PersonBox kept;
    };
    const Case cases[] = {
        {"moved right", {0.48f, 0.2f, 0.58f, 0.6f}, {0.48f, 0.2f, 0.58f, 0.6f}},
        {"a chair joined on the right", {0.4f, 0.2f, 0.8f, 0.6f}, {0.4f, 0.2f, 0.525f, 0.6f}},
        {"furniture on both sides", {0.2f, 0.2f, 0.7f, 0.6f}, {0.375f, 0.2f, 0.525f, 0.6f}},
        {"moved right and a chair joined there", {0.45f, 0.2f, 0.9f, 0.6f}, {0.45f, 0.2f, 0.575f, 0.6f}},
        {"taller, on both sides", {0.4f, 0.05f, 0.5f, 0.9f}, {0.4f, 0.1f, 0.5f, 0.7f}},
        {"somewhere else", {0.7f, 0.2f, 0.8f, 0.6f}, {0.7f, 0.2f, 0.8f, 0.6f}},
    };
    for (const Case& c : cases) {
        const PersonBox kept = grownAtMost(c.found, last, 0.25f);
        EXPECT_NEAR(kept.x0, c.kept.x0, 1e-5f) << c.what;
        EXPECT_NEAR(kept.y0, c.kept.y0, 1e-5f) << c.what;
        EXPECT_NEAR(kept.x1, c.kept.x1, 1e-5f) << c.what;
        EXPECT_NEAR(kept.y1, c.kept.y1, 1e-5f) << c.what;
    }
}

// A small performer on a camera panning fast is 0.4 of their width further
// on at every zoom: the zoom keeps them whole in view all the way.
TEST(ZoomPlan, APerformerOnAFastPanStaysInTheirZoom) {
    Planner p;
    PersonBox person = performer(0.3f, 0.04f, 0.25f);
    p.feed({}, {person});
    p.answer({person});
    const float step = 0.4f * (person.x1 - person.x0);
    for (int zooms = 0; zooms < 16; ++zooms) {
        // A glance between the zooms sees them where they are.
        if (p.next().kind == AnalysisKind::Look)
            p.answer(contains(p.next().region, person) ? std::vector<PersonBox>{person} : std::vector<PersonBox>{});
        ASSERT_EQ(p.next().kind, AnalysisKind::Zoom) << "zoom " << zooms;
        ASSERT_TRUE(contains(p.next().region, person)) << "zoom " << zooms;
        EXPECT_TRUE(p.answer({person}).publish);
        person.x0 += step;
        person.x1 += step;
    }
}

TEST(ZoomPlan, APerformerCutByTheRegionGrowsItAndOneTooLargeReturnsToWholeFramesForAWhile) {
    Planner p;
    const PersonBox person = performer(0.5f, 0.3f, 0.2f);
    p.feed({}, {person});
    p.answer({person});
    PictureRegion region = p.next().region;
    // The performer walks toward the camera: their box reaches the region's top.
    PersonBox nearer{person.x0, region.y + 0.02f, person.x1, region.y + region.h, 0.2f, 0.95f};
    const RegionPlan cut = p.answer({nearer});
    EXPECT_TRUE(cut.publish);
    EXPECT_FALSE(cut.settled) << "a cut-off person is not what a still should settle on";
    EXPECT_GT(p.next().region.h, region.h);

    // The zoom grows towards them a step at a time, until too large for one.
    const PersonBox large = performer(0.5f, 0.02f, 0.75f);
    EXPECT_TRUE(growUntilWhole(p, large));
    // A whole frame that sees them a little smaller again does not zoom back at once.
    p.answer({performer(0.5f, 0.04f, 0.5f)});
    EXPECT_EQ(p.next().kind, AnalysisKind::Whole);
}

// The second performer walking sideways out of their zoom, as the lead
// may: their whole height is in view, so their zoom moves their way at the
// height it had instead of growing by a fifth at every cut.
TEST(ZoomPlan, ASecondPerformerWalkingSidewaysKeepsTheirZoomsHeight) {
    Planner q;
    const PersonBox far = performer(0.1f, 0.04f, 0.25f);
    const PersonBox other = performer(0.9f, 0.04f, 0.25f);
    q.feed({}, {far, other});
    for (int looks = 0; looks < 2; ++looks) q.answer({contains(q.next().region, far) ? far : other});
    const bool secondIsFar = !contains(q.next().region, far);
    PersonBox walker = secondIsFar ? far : other;
    const PersonBox lead = secondIsFar ? other : far;
    float height = 0.0f;
    int turns = 0;
    bool cut = false;
    for (int n = 0; n < 40; ++n) {
        const AnalysisRequest asked = q.next();
        if (asked.slot == 0) {
            q.answer({lead});
            continue;
        }
        if (height == 0.0f) height = asked.region.h;
        EXPECT_LE(asked.region.h, height * 1.05f) << "turn " << turns;
        // A walk towards the middle, seen as far as the zoom shows them.
        const float step = (secondIsFar ? 0.4f : -0.4f) * (walker.x1 - walker.x0);
        walker.x0 += step;
        walker.x1 += step;
        PersonBox seen = walker;
        seen.x0 = std::max(seen.x0, asked.region.x);
        seen.x1 = std::min(seen.x1, asked.region.x + asked.region.w);
        cut = cut || seen.x0 != walker.x0 || seen.x1 != walker.x1;
        q.answer({seen});
        ++turns;
    }
    EXPECT_TRUE(cut) << "the walk reached past their zoom's side";
    EXPECT_GE(turns, 15) << "the second performer kept a zoom of their own";
}

// A tall performer the zoom grew too large for, whom the whole frame then
// misses (the network does not see them there): zoomed onto again, however
// tall, and the mask shown is not blanked by the empty whole frame.
TEST(ZoomPlan, APerformerTheWholeFrameMissesAfterTheirZoomGrewTooLargeIsZoomedOntoAgain) {
    Planner p;
    const PersonBox person = performer(0.5f, 0.3f, 0.2f);
    p.feed({}, {person});
    p.answer({person});
    const PersonBox large = performer(0.5f, 0.02f, 0.75f);
    ASSERT_TRUE(growUntilWhole(p, large));

    const RegionPlan missed = p.answer({});
    EXPECT_FALSE(missed.publish) << "the empty whole frame leaves the mask shown";
    ASSERT_EQ(p.next().kind, AnalysisKind::Zoom);
    EXPECT_TRUE(contains(p.next().region, large));
    // Found there: shown, and followed by zooms however tall they stand.
    EXPECT_TRUE(p.answer({large}).publish);
    EXPECT_EQ(p.next().kind, AnalysisKind::Zoom);
    EXPECT_TRUE(contains(p.next().region, large));
}

// A zoom left following an armchair the network took for the performer,
// who has run off: the detector's find of the one performer turns it onto
// them. A find the zoom still overlaps changes nothing.
TEST(ZoomPlan, TheDetectorsPerformerTurnsAZoomThatNoLongerOverlapsThemOntoThem) {
    Planner p;
    const PersonBox chair = performer(0.2f, 0.1f, 0.3f);
    p.feed({}, {chair});
    p.answer({chair});
    ASSERT_EQ(p.next().kind, AnalysisKind::Zoom);
    const AnalysisRequest onChair = p.next();

    p.planner.redirect(performer(0.22f, 0.12f, 0.3f), kWide);
    EXPECT_TRUE(fx::sameRequest(p.next(), onChair)) << "they are still in the zoom";

    const PersonBox ranOff = performer(0.8f, 0.1f, 0.3f);
    p.planner.redirect(ranOff, kWide);
    EXPECT_EQ(p.next().kind, AnalysisKind::Zoom);
    EXPECT_TRUE(contains(p.next().region, ranOff));
    // The zoom there follows them, not the chair.
    EXPECT_TRUE(p.answer({ranOff}).publish);
    EXPECT_TRUE(contains(p.next().region, ranOff));
}

// The network has lost the performer and the planner searches the tiles;
// the detector has them: a small one is zoomed onto at once, and the zoom's
// find is shown. A large one stays on whole frames, and so do a picture
// that carries its own cut-out and whole frames that show someone large (the
// detector may have missed the others). A search's finds get their zooms
// first: one may be a performer the detector missed.
TEST(ZoomPlan, WithoutAZoomTheDetectorsPerformerIsZoomedOntoWhenSmallEnough) {
    struct Case {
        const char* name;
        std::vector<PersonBox> whole;  // what the whole frame shows
        PersonBox found;               // where the detector sees the performer
        bool alpha;
        bool zooms;
    };
    const Case cases[] = {
        {"a small performer", {}, performer(0.7f, 0.05f, 0.4f), false, true},
        {"too tall for a zoom to gain", {}, performer(0.5f, 0.0f, 0.75f), false, false},
        {"the input's own cut-out", {}, performer(0.7f, 0.05f, 0.4f), true, false},
        {"the whole frame shows someone large", {performer(0.3f, 0.0f, 0.9f)}, performer(0.7f, 0.05f, 0.4f), false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Planner p;
        p.feed({}, c.whole, c.alpha);
        const AnalysisRequest before = p.next();
        ASSERT_EQ(before.kind, c.alpha || !c.whole.empty() ? AnalysisKind::Whole : AnalysisKind::Look);
        p.planner.redirect(c.found, kWide);
        if (!c.zooms) {
            EXPECT_TRUE(fx::sameRequest(p.next(), before));
            continue;
        }
        ASSERT_EQ(p.next().kind, AnalysisKind::Zoom);
        EXPECT_TRUE(contains(p.next().region, c.found));
        EXPECT_TRUE(p.answer({c.found}).publish);
        EXPECT_EQ(p.next().kind, AnalysisKind::Zoom);
        EXPECT_TRUE(contains(p.next().region, c.found));
    }

    Planner p;
    const PersonBox undetected = performer(0.2f, 0.05f, 0.3f);
    p.feed({}, {undetected});
    const AnalysisRequest verifying = p.next();
    ASSERT_EQ(verifying.kind, AnalysisKind::Verify);
    p.planner.redirect(performer(0.8f, 0.05f, 0.3f), kWide);
    EXPECT_TRUE(fx::sameRequest(p.next(), verifying)) << "the find the detector missed keeps its zoom";
}

// Someone walking sideways out of a close zoom: their whole height is in
// view, so the zoom moves their way at about the height it had. Grown by a fifth
// at every cut, a tall performer's zoom soon left for whole frames, where
// the network may not find them at once.
TEST(ZoomPlan, APerformerWalkingSidewaysIsFollowedByAZoomOfTheSameHeight) {
    Planner p;
    PersonBox person = performer(0.3f, 0.0f, 0.6f);
    p.feed({}, {person});
    p.answer({person});  // verified
    ASSERT_EQ(p.next().kind, AnalysisKind::Zoom);
    const float height = p.next().region.h;
    for (int step = 0; step < 12; ++step) {
        SCOPED_TRACE(testing::Message() << "step " << step);
        // Seen at the region's right edge: cut there, the rest beyond it.
        const PictureRegion region = p.next().region;
        const float width = person.x1 - person.x0;
        person.x1 = std::min(1.0f, region.x + region.w);
        person.x0 = person.x1 - width;
        p.answer({person});
        ASSERT_EQ(p.next().kind, AnalysisKind::Zoom) << "still zoomed";
        // As tall, or a little taller where the reach past the cut is wider
        // than the region: never a fifth taller at each step.
        EXPECT_GE(p.next().region.h, height - 1e-4f);
        EXPECT_LT(p.next().region.h, height * 1.1f);
        EXPECT_TRUE(contains(p.next().region, person));
        if (person.x1 >= 1.0f - 1e-4f) break;
    }
}

TEST(ZoomPlan, GlancesWhileZoomedFindNewcomersAndLargePerformers) {
    Planner p;
    const PersonBox person = performer(0.3f, 0.04f, 0.25f);
    p.feed({}, {person});
    p.answer({person});
    int zooms = 0;
    while (p.next().kind == AnalysisKind::Zoom && zooms < 20) {
        p.answer({person});
        ++zooms;
    }
    EXPECT_EQ(zooms, ZoomLimits::kLookEvery) << "a glance every few zoomed results";
    ASSERT_EQ(p.next().kind, AnalysisKind::Look);
    EXPECT_TRUE(fx::isWholePicture(p.next().region)) << "the first glance takes in the whole frame";

    // Someone new and sure of, near enough to share a zooming region: joined.
    const PersonBox newcomer = performer(0.5f, 0.04f, 0.25f);
    EXPECT_FALSE(p.answer({person, newcomer}).publish);
    ASSERT_EQ(p.next().kind, AnalysisKind::Zoom);
    EXPECT_TRUE(contains(p.next().region, person));
    EXPECT_TRUE(contains(p.next().region, newcomer));

    // A glance at the whole frame that finds someone large hands over to whole frames.
    Planner q;
    q.feed({}, {person});
    q.answer({person});
    while (q.next().kind == AnalysisKind::Zoom) q.answer({person});
    const RegionPlan large = q.answer({performer(0.6f, 0.02f, 0.8f)});
    EXPECT_TRUE(large.publish);
    EXPECT_EQ(q.next().kind, AnalysisKind::Whole);

    // One that finds the doubtful sofa the performer stands in front of
    // again: the zoom stays on the performer, and the sofa is not shown.
    Planner s;
    const PersonBox couch{0.1f, 0.0f, 0.7f, 0.85f, 0.35f, 0.75f};
    s.feed({}, {couch, person});
    s.answer({person});
    while (s.next().kind == AnalysisKind::Zoom) s.answer({person});
    EXPECT_FALSE(s.answer({couch}).publish);
    EXPECT_EQ(s.next().kind, AnalysisKind::Zoom);
    EXPECT_TRUE(contains(s.next().region, person));
}

TEST(ZoomPlan, AStillAlwaysSettlesEvenWhenTheSearchNeverEnds) {
    Planner p;
    // A scene that keeps offering candidates no zoom confirms.
    bool settled = false;
    for (int n = 0; n < 200 && !settled; ++n) {
        const AnalysisRequest request = p.next();
        std::vector<PersonBox> people;
        if (request.kind == AnalysisKind::Whole || request.kind == AnalysisKind::Look)
            people.push_back(performer(request.region.x + request.region.w * 0.5f, request.region.y, 0.1f, 0.6f));
        const RegionPlan plan = p.feed(request, people);
        settled = plan.publish && plan.settled;
    }
    EXPECT_TRUE(settled);
}

TEST(ZoomMapping, GeometryAndPeopleGoBackToPictureCoordinates) {
    const PictureRegion region{0.25f, 0.1f, 0.5f, 0.4f};
    fx::SubjectGeometry g;
    g.hasPerson = true;
    const float box[4] = {0.2f, 0.1f, 0.6f, 0.9f};
    std::copy(box, box + 4, g.box);
    g.head[0] = 0.4f;
    g.head[1] = 0.8f;
    g.head[2] = 0.1f;
    fx::mapGeometryToPicture(region, g);
    EXPECT_FLOAT_EQ(g.box[0], 0.25f + 0.2f * 0.5f);
    EXPECT_FLOAT_EQ(g.box[1], 0.1f + 0.1f * 0.4f);
    EXPECT_FLOAT_EQ(g.box[2], 0.25f + 0.6f * 0.5f);
    EXPECT_FLOAT_EQ(g.box[3], 0.1f + 0.9f * 0.4f);
    EXPECT_FLOAT_EQ(g.head[0], 0.25f + 0.4f * 0.5f);
    EXPECT_FLOAT_EQ(g.head[1], 0.1f + 0.8f * 0.4f);
    EXPECT_FLOAT_EQ(g.head[2], 0.1f * 0.4f) << "the radius is in frame heights";

    // A blob in the grid's top-left quarter (rows from the top).
    const std::vector<fx::MaskBlob> blobs = {{100, 0, 127, 0, 71, 0.8f}};
    const std::vector<PersonBox> people = fx::personBoxesInPicture(blobs, 256, 144, region);
    ASSERT_EQ(people.size(), 1u);
    EXPECT_FLOAT_EQ(people[0].x0, 0.25f);
    EXPECT_FLOAT_EQ(people[0].x1, 0.25f + 0.5f * 0.5f);
    EXPECT_FLOAT_EQ(people[0].y0, 0.1f + 0.5f * 0.4f);
    EXPECT_FLOAT_EQ(people[0].y1, 0.5f);
    EXPECT_FLOAT_EQ(people[0].confidence, 0.8f);
}

}  // namespace
