/*
 * Carries a list of performers from one detection pass to the next. update scores each track's
 * predicted box against each detection with affinity, pairs them best first, and rebuilds the list
 * from matched, briefly missed and new tracks. predicted leaves the track unchanged, so it can
 * also be asked for times between passes. confirm and leadIndex work on the list the last update
 * left, and an index from leadIndex holds only until the next update. All times have to come from
 * the same clock, in seconds.
 */
#include "analysis/people_tracks.h"

#include <algorithm>
#include <cmath>

namespace fx {
namespace {

float centreX(const PersonDetection& d) { return 0.5f * (d.x0 + d.x1); }
float centreY(const PersonDetection& d) { return 0.5f * (d.y0 + d.y1); }
float height(const PersonDetection& d) { return d.y1 - d.y0; }

// How well a detection fits a track's prediction: its overlap when that is
// enough, else a small positive score for a hop of someone about as tall (a
// short one, or as far as a runner gets in `elapsed` seconds), else 0 (no
// match). Overlaps always rank above hops, and nearer hops above further.
float affinity(const PersonDetection& prediction, const PersonDetection& found, double elapsed) {
    const float iou = boxOverlap(prediction, found);
    // An overlap scores at least 1.15, while a hop reaches at most 1.
    if (iou >= TrackLimits::kMatchOverlap) return 1.0f + iou;
    const float hp = height(prediction);
    const float hf = height(found);
    // Two boxes of height 0 would pass the ratio test below and could make the reach 0, which is
    // divided by.
    if (hp <= 0.0f || hf <= 0.0f) return 0.0f;
    // Heights 0.5 and 0.3 are too different (0.5 > 0.48); 0.5 and 0.32 still match.
    if (std::max(hp, hf) > TrackLimits::kSameHeight * std::min(hp, hf)) return 0.0f;
    const float dx = centreX(prediction) - centreX(found);
    const float dy = centreY(prediction) - centreY(found);
    // The larger reach counts: for a height of 0.4 seen 0.5 s ago, 0.3 by height and 0.6 by speed
    // give 0.6. Elapsed time runs from the last match, so the reach can grow while a track is
    // missed.
    const float reach = std::max(TrackLimits::kHopHeights * std::max(hp, hf),
                                 TrackLimits::kTopSpeed * static_cast<float>(std::max(elapsed, 0.0)));
    const float distance = std::sqrt(dx * dx + dy * dy);
    // The factor 0.999 leaves 0.001 at the very limit of the reach, because update takes only
    // scores above 0.
    return distance <= reach ? 1.0f - distance / reach * 0.999f : 0.0f;
}

}  // namespace

PersonDetection PerformerTracks::predicted(const PerformerTrack& track, double now) {
    // A time before the last sighting counts as no time passed, so a box is never moved backwards.
    const float dt = static_cast<float>(std::min(std::max(now - track.seenAt, 0.0), TrackLimits::kMaxPredict));
    PersonDetection p = track.detection;
    float shiftX = track.velocityX * dt;
    float shiftY = track.velocityY * dt;
    // Kept inside the frame: the box stops at the edge instead of leaving.
    shiftX = std::min(std::max(shiftX, -p.x0), 1.0f - p.x1);
    // Both edges move by the same limited shift, so the box keeps its size: with y from 0.1 to
    // 0.9, a shift of 0.3 is cut to 0.1.
    shiftY = std::min(std::max(shiftY, -p.y0), 1.0f - p.y1);
    p.x0 += shiftX, p.x1 += shiftX;
    p.y0 += shiftY, p.y1 += shiftY;
    // Keypoints take the box's limited shift so the pose stays with it, and are clamped one by one
    // since they may lie outside the box.
    for (Keypoint& k : p.keypoints) {
        k.x = std::min(std::max(k.x + shiftX, 0.0f), 1.0f);
        k.y = std::min(std::max(k.y + shiftY, 0.0f), 1.0f);
    }
    return p;
}

void PerformerTracks::update(const std::vector<PersonDetection>& found, double now) {
    // 1. Predict.
    std::vector<PersonDetection> predictions;
    // predictions[t] belongs to tracks_[t], so the list must keep its order until the pairs are
    // used up.
    predictions.reserve(tracks_.size());
    for (const PerformerTrack& t : tracks_) predictions.push_back(predicted(t, now));

    // 2. Associate: greedily, the best fitting pair first, each track and
    // each detection used once.
    struct Pair {
        float score;
        size_t track;
        size_t detection;
    };
    std::vector<Pair> pairs;
    for (size_t t = 0; t < tracks_.size(); ++t)
        for (size_t d = 0; d < found.size(); ++d) {
            const float score = affinity(predictions[t], found[d], now - tracks_[t].seenAt);
            if (score > 0.0f) pairs.push_back({score, t, d});
        }
    std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.score > b.score; });
    std::vector<bool> trackUsed(tracks_.size(), false);
    std::vector<bool> detectionUsed(found.size(), false);

    // 3. Update, start, end.
    for (const Pair& p : pairs) {
        // If A fits detection 1 with 1.6, and B fits it with 1.5 and detection 2 with 1.2, A takes
        // 1 and B is left with 2.
        if (trackUsed[p.track] || detectionUsed[p.detection]) continue;
        trackUsed[p.track] = detectionUsed[p.detection] = true;
        PerformerTrack& t = tracks_[p.track];
        const PersonDetection& d = found[p.detection];
        const double dt = now - t.seenAt;
        // Without time passed there is no speed to measure and dt would divide by zero; the
        // detection is still taken over.
        if (dt > 0.0) {
            // Measured between the two real detections, not from the prediction, over all the time
            // since the last match, missed passes included.
            const float measuredX = static_cast<float>((centreX(d) - centreX(t.detection)) / dt);
            const float measuredY = static_cast<float>((centreY(d) - centreY(t.detection)) / dt);
            // The first measurement is taken as it is; later ones blend in.
            const float blend = t.matched > 1 ? TrackLimits::kVelocityBlend : 1.0f;
            // matched is raised only further down, so it is still 1 at the second detection, which
            // sets the velocity outright. Later, 0.2 with a measured 0.4 becomes 0.3.
            t.velocityX += blend * (measuredX - t.velocityX);
            t.velocityY += blend * (measuredY - t.velocityY);
        }
        t.detection = d;
        t.seenAt = now;
        t.misses = 0;
        ++t.matched;
    }
    std::vector<PerformerTrack> kept;
    kept.reserve(tracks_.size() + found.size());
    for (size_t t = 0; t < tracks_.size(); ++t) {
        PerformerTrack track = tracks_[t];
        // Only an unmatched track reaches the increment. Misses 1 and 2 are stored with the copy
        // pushed below; the third in a row ends the track.
        if (!trackUsed[t] && ++track.misses > TrackLimits::kMaxMisses) continue;
        kept.push_back(track);
    }
    for (size_t d = 0; d < found.size(); ++d) {
        if (detectionUsed[d] || found[d].score < TrackLimits::kStartScore) continue;
        PerformerTrack track;
        // clear() does not reset the counter, so a track started afterwards does not take over an
        // old id.
        track.id = nextId_++;
        track.detection = found[d];
        track.seenAt = now;
        track.matched = 1;
        kept.push_back(track);
    }
    tracks_ = std::move(kept);
}

// Only the miss count is reset: position, time and velocity still date from the last detection.
// Ids whose track has ended are ignored.
void PerformerTracks::confirm(const std::vector<uint32_t>& ids) {
    for (PerformerTrack& t : tracks_)
        if (std::find(ids.begin(), ids.end(), t.id) != ids.end()) t.misses = 0;
}

int PerformerTracks::leadIndex() const {
    int lead = -1;
    for (size_t i = 0; i < tracks_.size(); ++i) {
        if (lead < 0) {
            lead = static_cast<int>(i);
            continue;
        }
        const PersonDetection& a = tracks_[i].detection;
        const PersonDetection& b = tracks_[static_cast<size_t>(lead)].detection;
        const float ha = height(a);
        const float hb = height(b);
        // Against a leader of height 0.50, a box of 0.60 takes over wherever it stands (0.60 >
        // 0.55), while one of 0.52 has to be nearer the middle. An exact tie leaves the earlier
        // track in the lead.
        if (ha > 1.1f * hb) {
            lead = static_cast<int>(i);
        } else if (ha * 1.1f >= hb && std::fabs(centreX(a) - 0.5f) < std::fabs(centreX(b) - 0.5f)) {
            lead = static_cast<int>(i);
        }
    }
    return lead;
}

}  // namespace fx
