// Performers followed across detections.
//
// The detector runs only every so often; between two runs a performer may
// have walked a body's width. A track is one small record per performer:
// where they were last found, how fast they move, how long they have been
// followed and how many detections in a row missed them. Each detection pass
// runs the same three steps: predict every track to the pass's time,
// associate detections with tracks (box overlap with the prediction, or a
// short hop for someone small and fast), then update the matched tracks,
// start tracks for new confident people and end tracks missed too often.
//
// Plain arithmetic: no GL, no threads; the person worker owns the tracks.
#pragma once

#include <cstdint>
#include <vector>

#include "analysis/people.h"

namespace fx {

struct PerformerTrack {
    uint32_t id = 0;             // unique for the life of the tracks
    PersonDetection detection;   // the last detection matched (frame fractions, y down)
    double seenAt = 0.0;         // when that detection was made, seconds
    float velocityX = 0.0f;      // box centre's motion, frame widths per second
    float velocityY = 0.0f;      // frame heights per second
    int matched = 0;             // detections matched since the track started
    int misses = 0;              // detections in a row that missed it
};

struct TrackLimits {
    // A detection overlapping a track's predicted box this much is that
    // performer (intersection over union): low, because the prediction of a
    // turning performer is rough and boxes of arms raised or lowered differ.
    static constexpr float kMatchOverlap = 0.15f;
    // Without overlap, a detection of about the same height whose centre is
    // within this many box heights of the prediction is still that performer:
    // someone small crossing the stage fast leaves their old box behind.
    static constexpr float kHopHeights = 0.75f;
    // Further still, a detection of about the same height is that performer
    // within the distance someone running flat out (this many frame widths
    // a second) covers since the track was last seen: between two
    // detections a runner crosses a third of the stage, and a new track
    // there would leave the old one behind as a performer nobody is.
    static constexpr float kTopSpeed = 1.2f;
    static constexpr float kSameHeight = 1.6f;  // heights within this ratio are "about the same"
    // Only confident finds start a track; a weaker find may keep one going.
    static constexpr float kStartScore = 0.3f;
    // A track survives this many detections in a row without its performer
    // (hidden behind another, a blurred frame) before it ends.
    static constexpr int kMaxMisses = 2;
    // Velocity is smoothed over detections: this much of a new measurement.
    static constexpr float kVelocityBlend = 0.5f;
    // A prediction never runs ahead more than this long: a performer stops.
    static constexpr double kMaxPredict = 0.5;
};

class PerformerTracks {
public:
    // One detection pass made at `now` (seconds, increasing).
    void update(const std::vector<PersonDetection>& found, double now);

    const std::vector<PerformerTrack>& tracks() const { return tracks_; }

    // The track's box moved on by its velocity to `now` (at most kMaxPredict
    // ahead of when it was seen), kept inside the frame.
    static PersonDetection predicted(const PerformerTrack& track, double now);

    // The performer the look's geometry follows: the tallest box, of nearly
    // equal heights (within a tenth) the one nearest the middle. -1 without
    // tracks.
    int leadIndex() const;

    // The segmentation has just seen the performers of these tracks (a zoom
    // onto them found someone): a detection that missed them since does not
    // count against them. Keeps a performer the detector finds only now and
    // then from being dropped and taken on again.
    void confirm(const std::vector<uint32_t>& ids);

    void clear() { tracks_.clear(); }

private:
    std::vector<PerformerTrack> tracks_;
    uint32_t nextId_ = 1;
};

}  // namespace fx
