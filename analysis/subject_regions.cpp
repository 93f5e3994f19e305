#include "analysis/subject_regions.h"

#include <algorithm>
#include <cmath>

namespace fx {
namespace {

constexpr PictureRegion kWhole{0.0f, 0.0f, 1.0f, 1.0f};

// A region too large for a zoom that is wider than tall and that the network
// is unsure of: furniture it half takes for a person (a sofa with someone
// small standing in front of it), not a large performer, who stands taller
// than wide and is seen surely. It does not keep the analysis on whole
// frames by itself; the search looks for anyone small inside it.
bool doubtfulLarge(const PersonBox& box, float frameAspect) {
    const bool wide = (box.x1 - box.x0) * frameAspect > (box.y1 - box.y0);
    return wide && box.confidence < ZoomLimits::kJoinScore &&
           !RegionPlanner::zoomAround(box, frameAspect, ZoomLimits::kEnterHeight, AnalysisKind::Verify,
                                      RegionPlanner::Margin::MayNarrow);
}

std::vector<PersonBox> withoutDoubtfulLarge(const std::vector<PersonBox>& people, float frameAspect) {
    std::vector<PersonBox> out;
    for (const PersonBox& p : people)
        if (!doubtfulLarge(p, frameAspect)) out.push_back(p);
    return out;
}

// A zoom region `height` tall around a centre, for a grid of `rows`; none
// where that is too tall for a zoom.
std::optional<PictureRegion> zoomOfHeight(float centreX, float centreY, float height, float frameAspect,
                                          int32_t rows, float limit = ZoomLimits::kStayHeight) {
    return RegionPlanner::regionOfHeight(centreX, centreY, height, frameAspect,
                                         static_cast<float>(kGridColumns) / static_cast<float>(rows), limit);
}

// How tall the next zoom must be at least, after a find cut by the region
// `analysedHeight` tall: cut at the top or bottom, how tall they are is not
// known, so a fifth taller; cut only at a side, their whole height is in
// view (someone walking sideways out of it), so as tall as it was.
float heightPastCut(const Cuts& cuts, float analysedHeight) {
    return analysedHeight * (cuts.top || cuts.bottom ? 1.2f : 1.0f);
}

// Whether the zoom `kept` still serves people now at `everyone`, instead of
// the `fresh` region they would get: everyone well inside it, and its size
// and grid still right. A region that followed every jitter would resample
// the mask's history on every result. Or the fresh region is the kept one
// but for the jitter of the mask's edges from result to result: someone the
// picture's own edge cuts (the feet of a medium shot) is never well inside.
bool stillFits(const AnalysisRequest& kept, const AnalysisRequest& fresh, const PersonBox& everyone) {
    const PictureRegion& r = kept.region;
    const PictureRegion& f = fresh.region;
    if (fresh.gridRows != kept.gridRows) return false;
    const float ratio = f.h / r.h;
    // Across, a walker leaves that within a frame or two; up and down, and in
    // size, the mask's top edge jitters the most (hair, raised hands).
    const bool jitter = std::fabs(f.x + f.w * 0.5f - r.x - r.w * 0.5f) <= 0.015f * r.w &&
                        std::fabs(f.y + f.h * 0.5f - r.y - r.h * 0.5f) <= 0.03f * r.h && std::fabs(ratio - 1.0f) <= 0.05f;
    return jitter || (inside(everyone, r, r.w * 0.06f, r.h * 0.06f) && ratio > 0.8f && ratio < 1.25f);
}

// The regions of a zoomed analysis that look like a person: sure enough and
// not filling the region the way a sofa seen close up does.
std::vector<PersonBox> personLike(const std::vector<PersonBox>& people) {
    std::vector<PersonBox> out;
    for (const PersonBox& p : people)
        if (p.confidence >= ZoomLimits::kSureEnough && p.share <= ZoomLimits::kMostOfRegion) out.push_back(p);
    return out;
}

}  // namespace

bool sameRequest(const AnalysisRequest& a, const AnalysisRequest& b) {
    return a.kind == b.kind && a.slot == b.slot && a.gridRows == b.gridRows && a.gridColumns == b.gridColumns &&
           a.key == b.key && sameRegion(a.region, b.region);
}

bool sameRegion(const PictureRegion& a, const PictureRegion& b) {
    return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
}

bool isWholePicture(const PictureRegion& region) {
    return region.x == 0.0f && region.y == 0.0f && region.w == 1.0f && region.h == 1.0f;
}

void mapGeometryToPicture(const PictureRegion& analysed, SubjectGeometry& g) {
    if (isWholePicture(analysed)) return;
    for (int i = 0; i < 4; i += 2) {
        g.box[i] = analysed.x + g.box[i] * analysed.w;
        g.box[i + 1] = analysed.y + g.box[i + 1] * analysed.h;
        if (g.hasFace) {
            g.face[i] = analysed.x + g.face[i] * analysed.w;
            g.face[i + 1] = analysed.y + g.face[i + 1] * analysed.h;
        }
    }
    g.head[0] = analysed.x + g.head[0] * analysed.w;
    g.head[1] = analysed.y + g.head[1] * analysed.h;
    g.head[2] *= analysed.h;
}

std::optional<PictureRegion> RegionPlanner::regionOfHeight(float centreX, float centreY, float height,
                                                           float frameAspect, float gridAspect, float limit) {
    const float h = std::max(height, ZoomLimits::kMinHeight);
    const float w = h * gridAspect / frameAspect;
    if (h > limit || w > 1.0f) return std::nullopt;
    return PictureRegion{std::clamp(centreX - w * 0.5f, 0.0f, 1.0f - w), std::clamp(centreY - h * 0.5f, 0.0f, 1.0f - h),
                         w, h};
}

std::optional<PictureRegion> RegionPlanner::regionAround(const PersonBox& box, float frameAspect, float gridAspect,
                                                         float limit, Margin margin) {
    // Heights in frame heights; the width converted through the aspects so
    // the region has the grid's shape in pixels and the network sees no
    // stretch.
    const float size = std::max(box.y1 - box.y0, (box.x1 - box.x0) * frameAspect / gridAspect);
    // A performer half the frame tall still gains from a zoom: the margin
    // around one person narrows down to kTightPadding before the region
    // gives up to the whole frame.
    float height = ZoomLimits::kPadding * size;
    if (margin == Margin::MayNarrow && height > limit && ZoomLimits::kTightPadding * size <= limit) height = limit;
    return regionOfHeight((box.x0 + box.x1) * 0.5f, (box.y0 + box.y1) * 0.5f, height, frameAspect, gridAspect,
                          limit);
}

std::optional<AnalysisRequest> RegionPlanner::zoomAround(const PersonBox& box, float frameAspect, float limit,
                                                         AnalysisKind kind, Margin margin, int32_t currentRows) {
    // While a zoom follows someone its shape only changes once the box has
    // clearly turned, so a performer about as wide as tall (arms spread)
    // does not swap networks on every result.
    float turn = 1.0f;
    if (currentRows == kSquareGridRows) turn = 1.33f;
    if (currentRows == kWideGridRows) turn = 0.75f;
    const bool upright = (box.x1 - box.x0) * frameAspect <= turn * (box.y1 - box.y0);
    const int32_t shapes[2] = {upright ? kSquareGridRows : kWideGridRows, upright ? kWideGridRows : kSquareGridRows};
    for (int32_t rows : shapes) {
        const float gridAspect = static_cast<float>(kGridColumns) / static_cast<float>(rows);
        if (const std::optional<PictureRegion> region = regionAround(box, frameAspect, gridAspect, limit, margin))
            return AnalysisRequest{*region, kind, rows};
    }
    return std::nullopt;
}

PictureRegion RegionPlanner::tile(int index) {
    constexpr float kSize = 0.45f;
    constexpr float kStep = 0.275f;
    const int column = index % 3;
    const int row = index / 3;
    return {kStep * static_cast<float>(column), kStep * static_cast<float>(row), kSize, kSize};
}

RegionPlan RegionPlanner::onAnalysed(AnalysisRequest analysed, const std::vector<PersonBox>& people,
                                     bool inputHasAlpha, float frameAspect, int32_t gridWidth, int32_t gridHeight) {
    frameAspect = std::max(frameAspect, 0.01f);
    // The render thread may reduce one request in several frames before the
    // first result is back. Once a result has moved the plan on, a later one
    // for the old request must not plan again from a state that has gone (a
    // verification answered twice would choose again); the same zoom of a
    // later frame is still shown when it finds them.
    if (!sameRequest(analysed, next_)) {
        // A whole frame is a whole mask: shown as it always was, unless a
        // zoom shows the performer better by now.
        if (analysed.kind == AnalysisKind::Whole && !zoomed_) {
            personShown_ = !significant(people).empty();
            return {true, false, false};
        }
        const bool followed = analysed.kind == AnalysisKind::Zoom && zoomed_ && (analysed.slot == 0 || secondOn_);
        const bool found = followed && !personLike(significant(people)).empty();
        RegionPlan plan{found, false, found && secondOn_ && secondShown_};
        if (found) personShown_ = true;
        return plan;
    }
    // Only results that move the plan on count towards settling: how many
    // copies of a request were in flight depends on the GPU's and the
    // worker's pace, which must not decide when the analysis has settled.
    ++analyses_;
    // What a whole frame saw, less any large region that is only doubtfully
    // a person: it neither holds the analysis on whole frames nor hides
    // someone small beside it as a speck.
    const std::vector<PersonBox> seen =
        significant(isWholePicture(analysed.region) ? withoutDoubtfulLarge(people, frameAspect) : people);
    RegionPlan plan;
    switch (analysed.kind) {
        case AnalysisKind::Whole:
            plan = afterWhole(seen, inputHasAlpha, frameAspect);
            break;
        case AnalysisKind::Verify:
            plan = afterVerify(analysed, seen, frameAspect, gridWidth, gridHeight);
            break;
        case AnalysisKind::Zoom:
            plan = analysed.slot == 1 ? trackSecond(analysed, seen, frameAspect, gridWidth, gridHeight)
                                      : afterZoom(analysed, seen, frameAspect, gridWidth, gridHeight);
            break;
        case AnalysisKind::Look:
            plan = afterLook(analysed, seen, frameAspect);
            break;
        case AnalysisKind::Detect:
        case AnalysisKind::Stage:
            break;  // the stage planner's: never asked for by this one
    }
    if (!zoomed_) dropSecond();
    if (secondOn_ && analysed.kind == AnalysisKind::Zoom && analysed.slot == 0 && next_.kind == AnalysisKind::Zoom &&
        next_.slot == 0) {
        // The lead's and the second performer's zooms take turns.
        leadNext_ = next_;
        next_ = second_;
    }
    plan.together = plan.publish && secondOn_ && secondShown_;
    // Whatever the scene, a host waiting for a settled mask gets one.
    if (plan.publish && analyses_ >= ZoomLimits::kSettleWithin) plan.settled = true;
    if (plan.publish) personShown_ = !significant(people).empty();
    return plan;
}

void RegionPlanner::redirect(const PersonBox& performer, float frameAspect) {
    if (secondOn_ || alphaInput_) return;
    if (zoomed_ && overlaps(performer, boxOf(zoom_.region))) return;
    // Without a zoom, only an analysis that has lost them: a search (it can
    // take the tiles a second or more, with nothing new shown meanwhile),
    // whole frames after a zoom grew too large, or nobody shown. Whole
    // frames that show someone large, or several people, stay. Finds of a
    // search, or being verified, may include someone the detector missed:
    // each gets its zoom first, as ever.
    const bool lost = next_.kind == AnalysisKind::Look || wholeHold_ > 0 || !personShown_;
    if (!zoomed_ && (!lost || next_.kind == AnalysisKind::Verify || !candidates_.empty() || !confirmed_.empty()))
        return;
    const float limit = zoomed_ ? ZoomLimits::kStayHeight : ZoomLimits::kEnterHeight;
    const std::optional<AnalysisRequest> onto =
        zoomAround(performer, std::max(frameAspect, 0.01f), limit, AnalysisKind::Zoom, Margin::MayNarrow);
    if (!onto) return;
    follow(*onto, performer);
    misses_ = 0;
    growths_ = 0;
    wholeHold_ = 0;
    wholeBlind_ = false;
}

void RegionPlanner::follow(const AnalysisRequest& zoom, const PersonBox& whom) {
    zoomed_ = true;
    zoom_ = zoom;
    peopleBox_ = whom;
    next_ = zoom_;
}

void RegionPlanner::startSearch() {
    zoomed_ = false;
    searched_ = true;
    searchedTiles_ = 0;
    searchNextTile();
}

void RegionPlanner::searchNextTile() {
    next_ = {tile(searchTile_), AnalysisKind::Look};
    searchTile_ = (searchTile_ + 1) % kTileCount;
}

namespace {

// How much a region looks like someone standing: the network's confidence,
// less for boxes wider than tall (sofas, tables), and a little less the
// higher it starts in the frame: performers stand on the stage floor, while
// posters, plants and pictures hang higher.
float candidateScore(const PersonBox& box, float frameAspect) {
    const float height = std::max(box.y1 - box.y0, 1e-4f);
    const float aspect = (box.x1 - box.x0) * frameAspect / height;
    const float upright = aspect <= 0.75f ? 1.0f : (0.75f / aspect) * (0.75f / aspect);
    const float floor = 1.0f - 0.4f * std::clamp(box.y0, 0.0f, 1.0f);
    return box.confidence * upright * floor;
}

float overlapShare(const PersonBox& a, const PersonBox& b) {
    const float w = std::min(a.x1, b.x1) - std::max(a.x0, b.x0);
    const float h = std::min(a.y1, b.y1) - std::max(a.y0, b.y0);
    if (w <= 0.0f || h <= 0.0f) return 0.0f;
    const float smaller = std::min((a.x1 - a.x0) * (a.y1 - a.y0), (b.x1 - b.x0) * (b.y1 - b.y0));
    return smaller > 0.0f ? w * h / smaller : 0.0f;
}


}  // namespace

void RegionPlanner::addCandidates(const std::vector<PersonBox>& people, float frameAspect, bool withUnion) {
    std::vector<Candidate> found;
    if (withUnion && people.size() > 1) {
        // Several people that fit one region together are tried together first.
        const PersonBox everyone = unionOf(people);
        if (zoomAround(everyone, frameAspect, ZoomLimits::kEnterHeight, AnalysisKind::Verify))
            found.push_back({everyone, 2.0f, true});
    }
    for (const PersonBox& p : people)
        if (zoomAround(p, frameAspect, ZoomLimits::kEnterHeight, AnalysisKind::Verify, Margin::MayNarrow))
            found.push_back({p, candidateScore(p, frameAspect)});
    for (const Candidate& c : found) {
        bool merged = false;
        for (Candidate& kept : candidates_) {
            if (overlapShare(kept.box, c.box) > 0.5f) {  // the same place seen twice: keep the better
                if (c.score > kept.score) kept = c;
                merged = true;
                break;
            }
        }
        if (!merged) candidates_.push_back(c);
    }
    std::stable_sort(candidates_.begin(), candidates_.end(),
                     [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
    if (candidates_.size() > static_cast<size_t>(ZoomLimits::kCandidates))
        candidates_.resize(static_cast<size_t>(ZoomLimits::kCandidates));
}

bool RegionPlanner::verifyNext(float frameAspect) {
    while (!candidates_.empty()) {
        const Candidate c = candidates_.front();
        candidates_.erase(candidates_.begin());
        const std::optional<AnalysisRequest> zoom = zoomAround(c.box, frameAspect, ZoomLimits::kEnterHeight,
                                                               AnalysisKind::Verify,
                                                               c.group ? Margin::Full : Margin::MayNarrow);
        if (zoom) {
            verifying_ = c;
            next_ = *zoom;
            return true;
        }
    }
    return false;
}

RegionPlan RegionPlanner::afterWhole(const std::vector<PersonBox>& people, bool inputHasAlpha, float frameAspect) {
    zoomed_ = false;
    misses_ = 0;
    growths_ = 0;
    candidates_.clear();
    confirmed_.clear();
    searched_ = false;
    alphaInput_ = inputHasAlpha;
    if (inputHasAlpha) {
        next_ = {};  // the input carries its own cut-out
        return {true, true};
    }
    if (people.empty() && wholeHold_ > 0 && personShown_) {
        // Just left for whole frames by a zoom that showed them, and not
        // seen here: the network misses them in the whole frame. Zoomed onto
        // again, however tall; nothing is published, so the mask shown (moved
        // on with them) is not blanked meanwhile.
        const std::optional<AnalysisRequest> again =
            zoomAround(peopleBox_, frameAspect, 1.0f, AnalysisKind::Zoom, Margin::MayNarrow);
        if (again && !isWholePicture(again->region)) {  // a zoom that is the whole frame would see the same
            wholeBlind_ = true;
            wholeHold_ = 0;
            follow(*again, peopleBox_);
            return {false, false};
        }
    }
    wholeBlind_ = false;
    if (people.empty()) {
        // Nobody in the whole frame: small performers may still be there.
        // The first search runs all the tiles back to back; once one has
        // come up empty, tiles and whole frames alternate so anyone large who
        // walks in is seen at once.
        const bool settled = searchedEmpty_;
        startSearch();
        return {true, settled};
    }
    // Large: someone who would not fit a zoom by themselves. Small people
    // far apart are zoomed onto one by one instead.
    // Large: anyone who would not fit a zoom by themselves, however unlike a
    // person they look (a sofa the network half takes for one too: a large
    // performer must never lose the whole frame to a search). Small people
    // far apart are zoomed onto one by one instead, unless two of them are
    // sure: then the whole frame sees them all, which a zoom onto one of them
    // would not. Only someone alone on stage is zoomed onto with a narrowed
    // margin: beside anyone else, a person that large is a lead a zoom must
    // not drop.
    bool large = wholeHold_ > 0;
    int sure = 0;
    const Margin margin = people.size() == 1 ? Margin::MayNarrow : Margin::Full;
    for (const PersonBox& p : people) {
        if (!zoomAround(p, frameAspect, ZoomLimits::kEnterHeight, AnalysisKind::Verify, margin)) large = true;
        if (candidateScore(p, frameAspect) >= ZoomLimits::kJoinScore) ++sure;
    }
    if (sure > 2 && !zoomAround(unionOf(people), frameAspect, ZoomLimits::kEnterHeight, AnalysisKind::Verify))
        large = true;
    if (wholeHold_ > 0) --wholeHold_;
    if (large) {
        searchedEmpty_ = false;
        next_ = {};  // large enough for the whole frame: exactly as ever
        return {true, true};
    }
    // Published as ever; the zoom that follows is what settles it, or a
    // search that has already found nobody to zoom onto.
    addCandidates(people, frameAspect, true);
    if (verifyNext(frameAspect)) return {true, false};
    const bool settled = searchedEmpty_;
    startSearch();
    return {true, settled};
}

RegionPlan RegionPlanner::afterVerify(const AnalysisRequest& analysed, const std::vector<PersonBox>& people,
                                      float frameAspect, int32_t gridWidth, int32_t gridHeight) {
    const std::vector<PersonBox> liked = personLike(people);
    bool confirmedNow = false;
    if (!liked.empty()) {
        const PersonBox found = unionOf(liked);
        const Cuts cuts = cutsByRegion(found, analysed.region, gridWidth, gridHeight);
        if (cuts.any()) {
            // Runs on past the zoom's edge: a small performer the candidate
            // box caught only part of, or part of someone large. It counts,
            // at four fifths of its score, and gets up to kRetries more looks
            // reaching on past the cut, which may show all of them.
            confirmed_.push_back({found, 0.8f * candidateScore(found, frameAspect)});
            if (verifying_.retries < ZoomLimits::kRetries) {
                Candidate again = verifying_;
                again.box = pastCuts(found, cuts);
                ++again.retries;
                candidates_.insert(candidates_.begin(), again);
            }
        } else {
            confirmed_.push_back({found, candidateScore(found, frameAspect)});
            confirmedNow = true;
        }
    }
    if (confirmedNow) {
        // Everyone the whole frame saw, confirmed together: followed together.
        if (verifying_.group) {
            confirmed_ = {confirmed_.back()};
            candidates_.clear();
            return chooseConfirmed(frameAspect);
        }
    }
    // Every candidate gets its zoom before one is chosen: the first one
    // that looks like a person close up may be a plant.
    if (verifyNext(frameAspect)) return {false, false};
    if (!confirmed_.empty()) return chooseConfirmed(frameAspect);
    // Nobody close up: the tiles, then the whole frame again.
    if (!searched_) {
        startSearch();
    } else {
        searchedEmpty_ = true;
        next_ = {};
    }
    return {false, false};
}

RegionPlan RegionPlanner::chooseConfirmed(float frameAspect) {
    // The likeliest one; others on stage join later through the glances.
    // A region around all of them would take in every sofa a zoom mistook.
    const PersonBox chosen = std::max_element(confirmed_.begin(), confirmed_.end(), [](const Candidate& a,
                                                                                      const Candidate& b) {
                                 return a.score < b.score;
                             })->box;
    // Someone as sure across the stage, too far for one region with the
    // lead: zoomed onto in turn with them.
    const Candidate* other = nullptr;
    for (const Candidate& c : confirmed_) {
        if (c.score < ZoomLimits::kSecondScore || overlaps(c.box, chosen) || (other != nullptr && c.score <= other->score))
            continue;
        if (!zoomAround(unite(chosen, c.box), frameAspect, ZoomLimits::kEnterHeight, AnalysisKind::Zoom)) other = &c;
    }
    const std::optional<PersonBox> second = other != nullptr ? std::optional<PersonBox>(other->box) : std::nullopt;
    confirmed_.clear();
    candidates_.clear();
    const std::optional<AnalysisRequest> zoom =
        zoomAround(chosen, frameAspect, ZoomLimits::kEnterHeight, AnalysisKind::Zoom, Margin::MayNarrow);
    if (!zoom) {
        next_ = {};
        return {false, false};
    }
    follow(*zoom, chosen);
    sinceLook_ = 0;
    searchedEmpty_ = false;
    dropSecond();
    if (second) startSecond(*second, frameAspect);
    return {false, false};
}

void RegionPlanner::startSecond(const PersonBox& box, float frameAspect) {
    std::optional<AnalysisRequest> zoom =
        zoomAround(box, frameAspect, ZoomLimits::kEnterHeight, AnalysisKind::Zoom, Margin::MayNarrow);
    if (!zoom) return;
    zoom->slot = 1;
    second_ = *zoom;
    secondBox_ = box;
    secondOn_ = true;
    secondShown_ = false;
    secondMisses_ = 0;
}

RegionPlan RegionPlanner::trackSecond(const AnalysisRequest& analysed, const std::vector<PersonBox>& people,
                                      float frameAspect, int32_t gridWidth, int32_t gridHeight) {
    next_ = leadNext_;  // the lead's zoom comes next, whatever this one found
    if (!secondOn_) return {false, false};
    // Only whom it was following; anyone else is the glances' to find.
    const std::vector<PersonBox> followed = touching(personLike(people), secondBox_);
    if (followed.empty()) {
        // Not published: a doubtful frame keeps what is shown of them; a
        // second miss lets them go, and the lead's zoom goes on alone.
        if (++secondMisses_ >= ZoomLimits::kSecondMisses) dropSecond();
        return {false, false};
    }
    secondMisses_ = 0;
    const PersonBox everyone = unionOf(followed);
    const Cuts cuts = cutsByRegion(everyone, analysed.region, gridWidth, gridHeight);
    const PersonBox wanted = cuts.any() ? pastCuts(everyone, cuts) : everyone;
    std::optional<AnalysisRequest> zoom = zoomAround(wanted, frameAspect, ZoomLimits::kStayHeight, AnalysisKind::Zoom,
                                                     Margin::MayNarrow, second_.gridRows);
    const float atLeast = heightPastCut(cuts, analysed.region.h);
    if (cuts.any() && (!zoom || zoom->region.h < atLeast)) {
        // Cut by the region: next time a region at least that tall, around
        // where the rest of them probably is, as far as one fits.
        const int32_t rows = zoom ? zoom->gridRows : second_.gridRows;
        const std::optional<PictureRegion> grown = zoomOfHeight(
            (wanted.x0 + wanted.x1) * 0.5f, (wanted.y0 + wanted.y1) * 0.5f, atLeast, frameAspect, rows);
        zoom = grown ? std::optional<AnalysisRequest>(AnalysisRequest{*grown, AnalysisKind::Zoom, rows})
                     : std::nullopt;
    }
    if (!zoom || overlaps(everyone, boxOf(zoom_.region))) {
        // Grown too large for a zoom (the glances at the whole frame see
        // them), or come into the lead's region: the lead's zoom goes on alone.
        dropSecond();
        return {false, false};
    }
    if (!cuts.any() && stillFits(second_, *zoom, everyone)) zoom = second_;
    zoom->slot = 1;
    second_ = *zoom;
    secondBox_ = everyone;
    secondShown_ = true;
    return {true, leadSettled_};
}

RegionPlan RegionPlanner::afterZoom(const AnalysisRequest& analysed, const std::vector<PersonBox>& people,
                                    float frameAspect, int32_t gridWidth, int32_t gridHeight) {
    if (personLike(people).empty()) {
        // Lost them: a wider look at the same place once (a fast move or a
        // doubtful frame), then the whole frame. Nothing is published, so a
        // single doubtful frame does not blank the mask.
        ++misses_;
        const float gridAspect = static_cast<float>(gridWidth) / static_cast<float>(std::max(1, gridHeight));
        const std::optional<PictureRegion> wider =
            misses_ == 1 ? regionOfHeight(analysed.region.x + analysed.region.w * 0.5f,
                                          analysed.region.y + analysed.region.h * 0.5f, analysed.region.h * 1.6f,
                                          frameAspect, gridAspect, ZoomLimits::kStayHeight)
                         : std::nullopt;
        if (wider) {
            next_ = {*wider, AnalysisKind::Zoom, gridHeight};
        } else {
            zoomed_ = false;
            wholeBlind_ = false;
            misses_ = 0;
            next_ = {};
        }
        return {false, false};
    }
    return track(analysed, people, frameAspect, gridWidth, gridHeight);
}

RegionPlan RegionPlanner::track(const AnalysisRequest& analysed, const std::vector<PersonBox>& people,
                                float frameAspect, int32_t gridWidth, int32_t gridHeight) {
    misses_ = 0;
    searchedEmpty_ = false;
    // The zoom follows whom it was following: regions that touch them (a
    // raised arm found apart from the body). Anything else it sees is left
    // to the glances, which ask more before someone joins.
    std::vector<PersonBox> followed = touching(personLike(people), peopleBox_);
    if (followed.empty()) followed = personLike(people);
    PersonBox everyone = unionOf(followed);
    // Someone followed does not grow by half again from one zoom to the
    // next: a find that does has taken in what stands beside them (an
    // armchair, a blanket the network joins to them). The zoom grows
    // towards it only that fast, so it stays on them rather than growing
    // too large and leaving them to whole frames, where the network takes
    // in more of it still. Moving, however fast, is not growing.
    if (zoomed_ && analysed.kind == AnalysisKind::Zoom)
        everyone = grownAtMost(everyone, peopleBox_, ZoomLimits::kGrowthReach);
    const Cuts cuts = cutsByRegion(everyone, analysed.region, gridWidth, gridHeight);
    const bool cut = cuts.any();
    const float limit = wholeBlind_ ? 1.0f : ZoomLimits::kStayHeight;
    std::optional<AnalysisRequest> zoom =
        zoomAround(cut ? pastCuts(everyone, cuts) : everyone, frameAspect, limit, AnalysisKind::Zoom,
                   Margin::MayNarrow, zoomed_ ? zoom_.gridRows : gridHeight);
    if (cut && zoom) {
        // The person runs on past the region's edge: next time a region
        // around where the rest of them probably is, and never smaller than
        // heightPastCut (grown at every side cut, it soon left the zoom for
        // whole frames, where a performer can be lost for half a second).
        ++growths_;
        const float atLeast = heightPastCut(cuts, analysed.region.h);
        if (zoom->region.h < atLeast) {
            const PictureRegion& r = zoom->region;
            const std::optional<PictureRegion> grown =
                zoomOfHeight(r.x + r.w * 0.5f, r.y + r.h * 0.5f, atLeast, frameAspect, zoom->gridRows, limit);
            if (grown) {
                zoom->region = *grown;
            } else {
                zoom.reset();
            }
        }
    } else {
        growths_ = 0;
    }
    if (!zoom) {
        // Grown too large to gain from a zoom: whole frames for a while, so
        // the analysis does not swing between the two.
        peopleBox_ = everyone;
        zoomed_ = false;
        wholeHold_ = ZoomLimits::kWholeAfterTooLarge;
        next_ = {};
        return {true, true};
    }
    if (zoomed_ && !cut && stillFits(zoom_, *zoom, everyone)) zoom = zoom_;
    follow(*zoom, everyone);
    if (++sinceLook_ >= ZoomLimits::kLookEvery) {
        sinceLook_ = 0;
        // Whole frame and tiles in turn: the whole frame every other glance
        // for anyone large walking in, the tiles for anyone small.
        const int index = lookIndex_;
        lookIndex_ = (lookIndex_ + 1) % (2 * kTileCount);
        next_ = {index % 2 == 0 ? kWhole : tile(index / 2), AnalysisKind::Look};
    }
    leadSettled_ = !cut || growths_ > ZoomLimits::kMaxGrowth;
    // With a second performer taken on, settled once their zoom has found them too.
    return {true, leadSettled_ && (!secondOn_ || secondShown_)};
}

RegionPlan RegionPlanner::afterLook(const AnalysisRequest& analysed, const std::vector<PersonBox>& people,
                                    float frameAspect) {
    if (zoomed_) {
        // A glance while zoomed: someone large in the whole frame takes over
        // (this result is published, as a whole frame always was); someone
        // new elsewhere, and sure, joins the region while it still zooms.
        // Large: anyone too large for a zoom of their own, or more than two
        // sure people spread wider than one region.
        bool large = false;
        int sure = 0;
        if (isWholePicture(analysed.region)) {
            for (const PersonBox& p : people) {
                if (!zoomAround(p, frameAspect, ZoomLimits::kStayHeight, AnalysisKind::Zoom, Margin::MayNarrow))
                    large = true;
                if (candidateScore(p, frameAspect) >= ZoomLimits::kJoinScore) ++sure;
            }
            if (sure > 2 && !zoomAround(unionOf(people), frameAspect, ZoomLimits::kStayHeight, AnalysisKind::Zoom))
                large = true;
        }
        if (large) {
            zoomed_ = false;
            next_ = {};
            return {true, true};
        }
        PersonBox joined = peopleBox_;
        bool someoneNew = false;
        const PersonBox* newcomer = nullptr;
        for (const PersonBox& p : people) {
            // Only someone who looks as much like a performer as a zoom would
            // have confirmed: a glance at a whole frame or a tile is coarse.
            if (overlaps(p, peopleBox_) || (secondOn_ && overlaps(p, secondBox_)) ||
                candidateScore(p, frameAspect) < ZoomLimits::kJoinScore)
                continue;
            joined = unite(joined, p);
            someoneNew = true;
            if (newcomer == nullptr || candidateScore(p, frameAspect) > candidateScore(*newcomer, frameAspect))
                newcomer = &p;
        }
        std::optional<AnalysisRequest> zoom;
        if (someoneNew) zoom = zoomAround(joined, frameAspect, ZoomLimits::kStayHeight, AnalysisKind::Zoom);
        // Too far from the lead to share a region: followed in turn with them.
        if (someoneNew && !zoom && !secondOn_) startSecond(*newcomer, frameAspect);
        next_ = zoom ? *zoom : zoom_;
        return {false, false};
    }
    addCandidates(people, frameAspect, false);
    ++searchedTiles_;
    // While nobody is shown, a tile that finds nobody either is published:
    // it shows what is shown already and keeps results coming.
    const RegionPlan plan{people.empty() && !personShown_, false};
    if (searchedEmpty_) {
        // Between whole frames on an empty stage: check a find at once.
        if (!verifyNext(frameAspect)) next_ = {};
        return plan;
    }
    if (searchedTiles_ < kTileCount) {
        searchNextTile();
    } else if (!verifyNext(frameAspect)) {
        searchedEmpty_ = true;
        next_ = {};
    }
    return plan;
}

}  // namespace fx
