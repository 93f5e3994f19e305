// Several performers at once: when the person worker runs the multi-person
// detector, and how the performers it follows are zoomed onto in turn.
//
// The segmentation networks see one close-up performer well and a band on a
// wide shot badly. The detector finds everyone; its tracks are grouped into
// zoom regions (neighbours who fit one zoom share it), and the segmentation
// looks at each region in turn. The published mask joins every region's
// latest filtered mask. While at most one performer is followed, or one of
// them is too large for a zoom, the single-performer planner (RegionPlanner)
// leads exactly as it does without a detector; the detector only runs now
// and then to notice a second performer.
//
// Plain arithmetic: no GL, no threads; the person worker owns the planner.
#pragma once

#include <cstdint>
#include <vector>

#include "analysis/people.h"
#include "analysis/people_tracks.h"
#include "analysis/subject_regions.h"

namespace fx {

struct StageLimits {
    // Seconds between two detections: while one or no performer is followed
    // the detector only watches for more (it costs some fifteen zooms), while
    // several are it keeps their tracks and regions current.
    static constexpr double kDetectEvery = 0.5;
    static constexpr double kDetectEveryOnStage = 0.25;
    // On a slow machine a detection may take longer than those intervals
    // leave room for: detections are then spaced so that they take at most
    // this share of the time. They run beside the zooms, on cores the zooms
    // and the host share.
    static constexpr double kDetectShare = 0.25;
    // Neighbours share one zoom when it shows them in at least this share of
    // the detail (analysis rows per frame height) their own zooms would:
    // one analysis instead of two at little loss. Performers standing close
    // share one; a row spread wide keeps a zoom each, since the wide network
    // over all of them would give each a fraction of the rows.
    static constexpr float kMergeDetail = 0.8f;
    // A zoom's region is placed where its performers will be this long after
    // the analysis that asks for it: the next read-back is at least a frame
    // of a 30 Hz submission away.
    static constexpr double kLookAhead = 0.05;
    // More groups than this and a round of zooms would take too long to keep
    // up with anyone: the whole frame serves instead.
    static constexpr int kMaxGroups = 6;
};

// A detection (y down) as a picture box (y up), its score as the confidence.
PersonBox pictureBox(const PersonDetection& d);

// One zoom region and the performers in it.
struct StageGroup {
    uint32_t key = 0;  // the smallest id of its tracks: names its mask history
    std::vector<uint32_t> trackIds;
    AnalysisRequest request;  // the zoom last asked for (kind Stage, slot its index, its key)
    bool analysed = false;    // a zoom of it has been analysed since it was formed
};

class StagePlanner {
public:
    // Without detector models it never asks for a detection.
    explicit StagePlanner(const DetectorModels& detector = DetectorModels{}) : detector_(detector) {}

    // A detection of the frame seen at `time` (frame fractions, y down).
    // Returns whether several performers are followed now.
    bool onDetected(const std::vector<PersonDetection>& found, double time, float frameAspect);

    // Whether a detection is still wanted: the first of the read-backs made
    // for one request is; the others, in flight at the same time, are not.
    bool wantsDetection() const { return pending_; }
    // The detection asked for runs beside the zooms now: none is asked for
    // again until its result is in (onDetected or onDetectionFailed), and
    // the zooms go on meanwhile.
    void onDetectionStarted();
    // A detection that could not run (its network refused): tried again
    // after the usual interval.
    void onDetectionFailed(double time);
    // How long the last detection took the worker (seconds of its clock).
    void noteDetectionCost(double seconds);
    // The seconds between two detections as things stand.
    double detectionInterval() const;

    // A Stage zoom's result, `seenSomeone` when its mask shows a person;
    // publish when its group still exists. Settled once every group has been
    // analysed since it was formed. A zoom that sees someone confirms its
    // group's tracks.
    RegionPlan onAnalysed(const AnalysisRequest& analysed, bool seenSomeone = false);

    // After any analysis of the frame seen at `time`: a detection when one is
    // due, else the next group's zoom while several performers are followed,
    // else `otherwise` (the single-performer planner's next request).
    AnalysisRequest next(const AnalysisRequest& otherwise, double time, float frameAspect);

    bool active() const { return active_; }
    const std::vector<StageGroup>& groups() const { return groups_; }
    const PerformerTracks& tracks() const { return tracks_; }
    // The key of the group holding the lead performer; 0 when not active.
    uint32_t leadKey() const;
    void reset() { *this = StagePlanner(detector_); }

    // The detection request for a picture of this aspect: the whole frame,
    // reduced to the detector's content size.
    AnalysisRequest detection(float frameAspect) const;

private:
    std::vector<PersonBox> predictedBoxes(const std::vector<uint32_t>& ids, double time) const;
    bool refreshRequest(StageGroup& group, int slot, double time, float frameAspect) const;

    DetectorModels detector_;
    PerformerTracks tracks_;
    std::vector<StageGroup> groups_;
    bool active_ = false;
    double lastDetect_ = 0.0;
    bool detected_ = false;      // a detection has been made since the start
    bool pending_ = false;       // a detection is asked for and not made yet
    bool running_ = false;       // one runs beside the zooms
    double cost_ = 0.0;          // a detection's recent cost, seconds
    size_t cursor_ = 0;          // the group whose zoom comes next
};

}  // namespace fx
