#include "analysis/stage_plan.h"

#include <algorithm>
#include <optional>

namespace fx {

PersonBox pictureBox(const PersonDetection& d) {
    PersonBox box;
    box.x0 = d.x0;
    box.x1 = d.x1;
    box.y0 = 1.0f - d.y1;
    box.y1 = 1.0f - d.y0;
    box.confidence = d.score;
    return box;
}

namespace {

std::optional<AnalysisRequest> zoomOnto(const PersonBox& box, float frameAspect, float limit, int32_t currentRows) {
    return RegionPlanner::zoomAround(box, frameAspect, limit, AnalysisKind::Stage, RegionPlanner::Margin::Full,
                                     currentRows);
}

float centre(const PersonBox& b) { return 0.5f * (b.x0 + b.x1); }

}  // namespace

AnalysisRequest StagePlanner::detection(float frameAspect) const {
    const DetectorShape shape = detectorShapeFor(frameAspect, detector_);
    AnalysisRequest request;
    request.kind = AnalysisKind::Detect;
    request.gridColumns = shape.contentWidth;
    request.gridRows = shape.contentHeight;
    return request;
}

std::vector<PersonBox> StagePlanner::predictedBoxes(const std::vector<uint32_t>& ids, double time) const {
    std::vector<PersonBox> boxes;
    for (const PerformerTrack& t : tracks_.tracks())
        if (std::find(ids.begin(), ids.end(), t.id) != ids.end())
            boxes.push_back(pictureBox(PerformerTracks::predicted(t, time)));
    return boxes;
}

void StagePlanner::noteDetectionCost(double seconds) {
    if (!(seconds >= 0.0)) return;
    // Smoothed, so one slow run (the first, loading the network) does not
    // space detections out for long.
    cost_ = cost_ > 0.0 ? cost_ + 0.3 * (seconds - cost_) : seconds;
}

double StagePlanner::detectionInterval() const {
    const double every = active_ ? StageLimits::kDetectEveryOnStage : StageLimits::kDetectEvery;
    return std::max(every, cost_ / StageLimits::kDetectShare);
}

void StagePlanner::onDetectionStarted() {
    pending_ = false;
    running_ = true;
}

void StagePlanner::onDetectionFailed(double time) {
    pending_ = false;
    running_ = false;
    lastDetect_ = time;
    detected_ = true;
}

bool StagePlanner::onDetected(const std::vector<PersonDetection>& found, double time, float frameAspect) {
    tracks_.update(found, time);
    pending_ = false;
    running_ = false;
    lastDetect_ = time;
    detected_ = true;
    const std::vector<StageGroup> before = groups_;
    groups_.clear();
    active_ = false;

    std::vector<const PerformerTrack*> live;
    for (const PerformerTrack& t : tracks_.tracks()) live.push_back(&t);
    if (live.size() < 2) return false;
    std::sort(live.begin(), live.end(), [&](const PerformerTrack* a, const PerformerTrack* b) {
        return centre(pictureBox(PerformerTracks::predicted(*a, time))) <
               centre(pictureBox(PerformerTracks::predicted(*b, time)));
    });
    // Left to right, each performer joins the group before them when one zoom
    // covers both at little more height than either needs alone.
    std::vector<std::vector<PersonBox>> boxes;
    std::vector<StageGroup> groups;
    for (const PerformerTrack* t : live) {
        const PersonBox own = pictureBox(PerformerTracks::predicted(*t, time));
        const std::optional<AnalysisRequest> alone = zoomOnto(own, frameAspect, ZoomLimits::kEnterHeight, 0);
        if (!alone) return false;  // someone too large for a zoom: whole frames serve best
        if (!groups.empty()) {
            std::vector<PersonBox> with = boxes.back();
            with.push_back(own);
            const std::optional<AnalysisRequest> current =
                zoomOnto(unionOf(boxes.back()), frameAspect, ZoomLimits::kEnterHeight, 0);
            const std::optional<AnalysisRequest> joined =
                zoomOnto(unionOf(with), frameAspect, ZoomLimits::kEnterHeight, 0);
            auto detail = [](const AnalysisRequest& r) { return static_cast<float>(r.gridRows) / r.region.h; };
            if (current && joined &&
                detail(*joined) >= StageLimits::kMergeDetail * std::min(detail(*current), detail(*alone))) {
                boxes.back() = with;
                groups.back().trackIds.push_back(t->id);
                groups.back().key = std::min(groups.back().key, t->id);
                continue;
            }
        }
        boxes.push_back({own});
        StageGroup group;
        group.key = t->id;
        group.trackIds = {t->id};
        groups.push_back(group);
    }
    if (groups.size() > static_cast<size_t>(StageLimits::kMaxGroups)) return false;
    for (size_t i = 0; i < groups.size(); ++i) {
        for (const StageGroup& old : before)
            if (old.key == groups[i].key) {
                groups[i].analysed = old.analysed;
                groups[i].request.gridRows = old.request.gridRows;  // keeps the network while the shape holds
            }
        if (!refreshRequest(groups[i], static_cast<int>(i), time, frameAspect)) return false;
    }
    groups_ = std::move(groups);
    cursor_ %= groups_.size();
    active_ = true;
    return true;
}

bool StagePlanner::refreshRequest(StageGroup& group, int slot, double time, float frameAspect) const {
    const std::vector<PersonBox> boxes = predictedBoxes(group.trackIds, time);
    if (boxes.empty()) return false;
    // Up to the whole height: a group that has grown since it was formed is
    // still better seen in its own region than not at all.
    const std::optional<AnalysisRequest> zoom = zoomOnto(unionOf(boxes), frameAspect, 1.0f, group.request.gridRows);
    if (!zoom) return false;
    group.request = *zoom;
    group.request.slot = static_cast<uint8_t>(slot);
    group.request.key = group.key;
    return true;
}

RegionPlan StagePlanner::onAnalysed(const AnalysisRequest& analysed, bool seenSomeone) {
    if (!active_ || analysed.kind != AnalysisKind::Stage) return {};
    const auto group = std::find_if(groups_.begin(), groups_.end(),
                                    [&](const StageGroup& g) { return g.key == analysed.key; });
    if (group == groups_.end()) return {};  // regrouped since it was asked for
    group->analysed = true;
    if (seenSomeone) tracks_.confirm(group->trackIds);
    if (static_cast<size_t>(group - groups_.begin()) == cursor_) cursor_ = (cursor_ + 1) % groups_.size();
    const bool settled =
        std::all_of(groups_.begin(), groups_.end(), [](const StageGroup& g) { return g.analysed; });
    return {true, settled, groups_.size() > 1};
}

AnalysisRequest StagePlanner::next(const AnalysisRequest& otherwise, double time, float frameAspect) {
    const double every = detectionInterval();
    // The first detection follows the first analysis, so a picture is
    // published as soon as without a detector. One asked for is asked for
    // until it is made: results of requests still in flight must not turn
    // the render thread back to something else before it submits it.
    const bool due = !detected_ || time - lastDetect_ >= every || time < lastDetect_;
    if (!running_ && (due || pending_) && detectorShapeFor(frameAspect, detector_).model != nullptr) {
        pending_ = true;
        return detection(frameAspect);
    }
    if (!active_) return otherwise;
    for (size_t tried = 0; tried < groups_.size(); ++tried) {
        const size_t slot = (cursor_ + tried) % groups_.size();
        if (refreshRequest(groups_[slot], static_cast<int>(slot), time + StageLimits::kLookAhead, frameAspect)) {
            cursor_ = slot;
            return groups_[slot].request;
        }
    }
    return otherwise;
}

uint32_t StagePlanner::leadKey() const {
    if (!active_) return 0;
    const int lead = tracks_.leadIndex();
    if (lead < 0) return 0;
    const uint32_t id = tracks_.tracks()[static_cast<size_t>(lead)].id;
    for (const StageGroup& g : groups_)
        if (std::find(g.trackIds.begin(), g.trackIds.end(), id) != g.trackIds.end()) return g.key;
    return 0;
}

}  // namespace fx
