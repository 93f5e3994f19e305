// Performers followed across detections: one id per performer while they
// move, cross another or are missed once or twice; new tracks only for
// confident finds; the lead is the tallest.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "analysis/people_tracks.h"

namespace fx {
namespace {

PersonDetection box(float x0, float y0, float x1, float y1, float score = 0.9f) {
    PersonDetection d;
    d.x0 = x0, d.y0 = y0, d.x1 = x1, d.y1 = y1;
    d.score = score;
    return d;
}

// A performer 20 % of the frame wide walking right at `speed` frame widths
// per second, seen at time t.
PersonDetection walker(double t, float speed, float start = 0.1f, float top = 0.3f, float h = 0.5f) {
    const float x = start + speed * static_cast<float>(t);
    return box(x, top, x + 0.1f, top + h);
}

TEST(PerformerTracks, AWalkerKeepsOneIdAndIsPredictedAhead) {
    PerformerTracks tracks;
    for (int i = 0; i <= 6; ++i) tracks.update({walker(0.25 * i, 0.3f)}, 0.25 * i);
    ASSERT_EQ(tracks.tracks().size(), 1u);
    const PerformerTrack& t = tracks.tracks()[0];
    EXPECT_EQ(t.id, 1u);
    EXPECT_EQ(t.matched, 7);
    EXPECT_NEAR(t.velocityX, 0.3f, 1e-4f);
    EXPECT_NEAR(t.velocityY, 0.0f, 1e-5f);
    const PersonDetection ahead = PerformerTracks::predicted(t, 1.5 + 0.2);
    EXPECT_NEAR(ahead.x0, walker(1.7, 0.3f).x0, 1e-4f);
    // Never predicted beyond the limit, nor out of the frame.
    EXPECT_NEAR(PerformerTracks::predicted(t, 10.0).x0, walker(1.5 + TrackLimits::kMaxPredict, 0.3f).x0, 1e-4f);
    PerformerTrack fast = t;
    fast.velocityX = 50.0f;
    EXPECT_NEAR(PerformerTracks::predicted(fast, 2.0).x1, 1.0f, 1e-6f);
}

// Someone fast leaves their old box behind between detections: the hop
// keeps them on their track, where box overlap alone would start a new one
// and leave the old one standing where nobody is.
TEST(PerformerTracks, ARunnerIsFollowedByTheHop) {
    struct Case {
        const char* name;
        double every;   // seconds between detections
        float height;   // of the frame
        double still;   // seconds standing before running
    };
    const Case cases[] = {{"small, seen often", 0.1, 0.2f, 0.0},
                          {"breaking into a run between detections half a second apart", 0.5, 0.45f, 0.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PerformerTracks tracks;
        for (int i = 0; i <= 3; ++i) {
            const double t = c.every * i;
            tracks.update({walker(std::max(0.0, t - c.still), 0.8f, 0.1f, 0.5f, c.height)}, t);
        }
        ASSERT_EQ(tracks.tracks().size(), 1u);
        EXPECT_EQ(tracks.tracks()[0].matched, 4);
        EXPECT_NEAR(tracks.tracks()[0].velocityX, 0.8f, 0.25f);
    }
}

struct MissCase {
    int misses;
    bool kept;
};

TEST(PerformerTracks, AMissedDetectionOrTwoKeepTheTrack) {
    for (const MissCase c : {MissCase{1, true}, MissCase{2, true}, MissCase{3, false}}) {
        SCOPED_TRACE(c.misses);
        PerformerTracks tracks;
        tracks.update({walker(0.0, 0.2f)}, 0.0);
        tracks.update({walker(0.2, 0.2f)}, 0.2);
        double t = 0.2;
        for (int i = 0; i < c.misses; ++i) tracks.update({}, t += 0.2);
        ASSERT_EQ(tracks.tracks().size(), c.kept ? 1u : 0u);
        if (!c.kept) continue;
        EXPECT_EQ(tracks.tracks()[0].misses, c.misses);
        // Found again where the motion says: the same performer.
        tracks.update({walker(t + 0.2, 0.2f)}, t + 0.2);
        ASSERT_EQ(tracks.tracks().size(), 1u);
        EXPECT_EQ(tracks.tracks()[0].id, 1u);
        EXPECT_EQ(tracks.tracks()[0].misses, 0);
    }
}

// A track the segmentation confirms survives detections that miss it.
TEST(PerformerTracks, ConfirmedTracksOutliveMissedDetections) {
    PerformerTracks tracks;
    tracks.update({walker(0.0, 0.0f), walker(0.0, 0.0f, 0.7f)}, 0.0);
    for (int i = 1; i <= 5; ++i) {
        tracks.update({walker(0.0, 0.0f, 0.7f)}, 0.2 * i);  // the first is never detected again
        tracks.confirm({1});
    }
    ASSERT_EQ(tracks.tracks().size(), 2u);
    EXPECT_EQ(tracks.tracks()[0].misses, 0);
    for (int i = 6; i <= 8; ++i) tracks.update({walker(0.0, 0.0f, 0.7f)}, 0.2 * i);
    EXPECT_EQ(tracks.tracks().size(), 1u) << "unconfirmed, it ends after the usual misses";
}

// Two performers walking towards each other and past: each keeps its id,
// because the prediction of each lies on their own side.
TEST(PerformerTracks, CrossingPerformersKeepTheirIds) {
    PerformerTracks tracks;
    for (int i = 0; i <= 10; ++i) {
        const double t = 0.15 * i;
        tracks.update({walker(t, 0.4f, 0.1f), walker(t, -0.4f, 0.8f, 0.32f)}, t);
    }
    ASSERT_EQ(tracks.tracks().size(), 2u);
    for (const PerformerTrack& track : tracks.tracks()) {
        EXPECT_EQ(track.matched, 11) << "track " << track.id;
        EXPECT_NEAR(track.velocityX, track.id == 1 ? 0.4f : -0.4f, 0.05f) << "track " << track.id;
    }
}

TEST(PerformerTracks, OnlyConfidentFindsStartTracksAndTheTallestLeads) {
    PerformerTracks tracks;
    EXPECT_EQ(tracks.leadIndex(), -1);
    tracks.update({box(0.1f, 0.2f, 0.2f, 0.6f), box(0.4f, 0.1f, 0.55f, 0.9f), box(0.7f, 0.2f, 0.8f, 0.5f, 0.25f)}, 0.0);
    ASSERT_EQ(tracks.tracks().size(), 2u);  // the weak find starts nothing
    EXPECT_EQ(tracks.tracks()[static_cast<size_t>(tracks.leadIndex())].id, 2u);
    // A weak find keeps an existing track going.
    tracks.update({box(0.1f, 0.2f, 0.2f, 0.6f, 0.22f), box(0.4f, 0.1f, 0.55f, 0.9f)}, 0.2);
    ASSERT_EQ(tracks.tracks().size(), 2u);
    EXPECT_EQ(tracks.tracks()[0].misses, 0);
    // Of two about as tall, the one nearer the middle leads.
    PerformerTracks pair;
    pair.update({box(0.05f, 0.2f, 0.15f, 0.7f), box(0.45f, 0.21f, 0.55f, 0.69f)}, 0.0);
    EXPECT_EQ(pair.tracks()[static_cast<size_t>(pair.leadIndex())].id, 2u);
}

}  // namespace
}  // namespace fx
