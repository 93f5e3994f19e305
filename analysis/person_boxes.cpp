#include "analysis/person_boxes.h"

#include <algorithm>

namespace fx {

namespace {

// The share of the largest region another must reach to count.
constexpr float kShareOfLargest = 0.15f;

}  // namespace

std::vector<PersonBox> significant(const std::vector<PersonBox>& people) {
    float largest = 0.0f;
    for (const PersonBox& p : people) largest = std::max(largest, p.share);
    std::vector<PersonBox> out;
    for (const PersonBox& p : people)
        if (p.share > 1.0f / 400.0f && p.share >= kShareOfLargest * largest) out.push_back(p);
    return out;
}

PersonBox unite(const PersonBox& a, const PersonBox& b) {
    const float share = a.share + b.share;
    return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1), share,
            share > 0.0f ? (a.confidence * a.share + b.confidence * b.share) / share : 1.0f};
}

PersonBox unionOf(const std::vector<PersonBox>& people) {
    PersonBox box = people.front();
    for (size_t i = 1; i < people.size(); ++i) box = unite(box, people[i]);
    return box;
}

namespace {

// One axis of grownAtMost: each end of the span [lo, hi] reaches at most
// `reach` of last's length past last's, and further by as much as the other
// end moved the same way: a span that only moved keeps its place, however
// far it moved.
void trimGrowth(float& lo, float& hi, float lastLo, float lastHi, float reach) {
    const float room = reach * (lastHi - lastLo);
    const float highest = lastHi + room + std::max(0.0f, lo - lastLo);
    const float lowest = lastLo - room - std::max(0.0f, lastHi - hi);
    hi = std::min(hi, highest);
    lo = std::max(lo, lowest);
}

}  // namespace

PersonBox grownAtMost(const PersonBox& box, const PersonBox& last, float reach) {
    if (!overlaps(box, last)) return box;
    PersonBox out = box;
    trimGrowth(out.x0, out.x1, last.x0, last.x1, reach);
    trimGrowth(out.y0, out.y1, last.y0, last.y1, reach);
    return out;
}

bool overlaps(const PersonBox& a, const PersonBox& b) {
    return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

PersonBox boxOf(const PictureRegion& region) {
    return {region.x, region.y, region.x + region.w, region.y + region.h};
}

bool inside(const PersonBox& box, const PictureRegion& region, float marginX, float marginY) {
    return box.x0 >= region.x + marginX && box.x1 <= region.x + region.w - marginX && box.y0 >= region.y + marginY &&
           box.y1 <= region.y + region.h - marginY;
}

Cuts cutsByRegion(const PersonBox& box, const PictureRegion& region, int32_t gridWidth, int32_t gridHeight) {
    const float cellX = region.w / static_cast<float>(gridWidth);
    const float cellY = region.h / static_cast<float>(gridHeight);
    constexpr float kEdge = 1e-4f;
    Cuts cuts;
    cuts.left = region.x > kEdge && box.x0 <= region.x + 1.5f * cellX;
    cuts.right = region.x + region.w < 1.0f - kEdge && box.x1 >= region.x + region.w - 1.5f * cellX;
    cuts.bottom = region.y > kEdge && box.y0 <= region.y + 1.5f * cellY;
    cuts.top = region.y + region.h < 1.0f - kEdge && box.y1 >= region.y + region.h - 1.5f * cellY;
    return cuts;
}

// The box a cut-off find probably belongs to: it reaches on past each cut
// side by half its own size that way (legs below a cut at the hips, a head
// above one at the shoulders), so the next region shows the rest instead of
// creeping towards it a padding at a time.
PersonBox pastCuts(const PersonBox& box, const Cuts& cuts) {
    const float reachX = 0.5f * (box.x1 - box.x0);
    const float reachY = 0.5f * (box.y1 - box.y0);
    PersonBox out = box;
    if (cuts.left) out.x0 = std::max(0.0f, box.x0 - reachX);
    if (cuts.right) out.x1 = std::min(1.0f, box.x1 + reachX);
    if (cuts.bottom) out.y0 = std::max(0.0f, box.y0 - reachY);
    if (cuts.top) out.y1 = std::min(1.0f, box.y1 + reachY);
    return out;
}

// The regions that touch `whom` grown by a quarter each way: the person a
// zoom follows, with a raised arm found apart from the body.
std::vector<PersonBox> touching(const std::vector<PersonBox>& regions, const PersonBox& whom) {
    PersonBox near = whom;
    const float growX = (near.x1 - near.x0) * 0.25f;
    const float growY = (near.y1 - near.y0) * 0.25f;
    near.x0 -= growX;
    near.x1 += growX;
    near.y0 -= growY;
    near.y1 += growY;
    std::vector<PersonBox> out;
    for (const PersonBox& p : regions)
        if (overlaps(p, near)) out.push_back(p);
    return out;
}

std::vector<PersonBox> personBoxesInPicture(const std::vector<MaskBlob>& blobs, int32_t width, int32_t height,
                                            const PictureRegion& analysed) {
    std::vector<PersonBox> out;
    out.reserve(blobs.size());
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    const float count = w * h;
    for (const MaskBlob& b : blobs) {
        const float u0 = static_cast<float>(b.minCol) / w;
        const float u1 = static_cast<float>(b.maxCol + 1) / w;
        const float v0 = 1.0f - static_cast<float>(b.maxRow + 1) / h;
        const float v1 = 1.0f - static_cast<float>(b.minRow) / h;
        out.push_back({analysed.x + u0 * analysed.w, analysed.y + v0 * analysed.h, analysed.x + u1 * analysed.w,
                       analysed.y + v1 * analysed.h, static_cast<float>(b.size) / count, b.meanValue});
    }
    return out;
}

bool meanMotionOver(const PictureMotion& motion, const PersonBox& box, float& dx, float& dy) {
    constexpr int kSamples = 5;  // a side, across the box
    float sumX = 0.0f;
    float sumY = 0.0f;
    int moving = 0;
    for (int j = 0; j < kSamples; ++j) {
        for (int i = 0; i < kSamples; ++i) {
            const float x = box.x0 + (box.x1 - box.x0) * (static_cast<float>(i) + 0.5f) / kSamples;
            const float y = box.y0 + (box.y1 - box.y0) * (static_cast<float>(j) + 0.5f) / kSamples;
            float mx = 0.0f;
            float my = 0.0f;
            motion.at(x, y, mx, my);
            if (mx == 0.0f && my == 0.0f) continue;  // no performer there, or not moving
            sumX += mx;
            sumY += my;
            ++moving;
        }
    }
    dx = moving > 0 ? sumX / static_cast<float>(moving) : 0.0f;
    dy = moving > 0 ? sumY / static_cast<float>(moving) : 0.0f;
    return moving > 0;
}

void leadBoxes(std::vector<PersonBox>& boxes, const PictureMotion& motion) {
    for (PersonBox& box : boxes) {
        float dx = 0.0f;
        float dy = 0.0f;
        if (!meanMotionOver(motion, box, dx, dy)) continue;
        // The motion points back to where the content was: onward is the other way.
        box.x0 = std::clamp(box.x0 - dx, 0.0f, 1.0f);
        box.x1 = std::clamp(box.x1 - dx, 0.0f, 1.0f);
        box.y0 = std::clamp(box.y0 - dy, 0.0f, 1.0f);
        box.y1 = std::clamp(box.y1 - dy, 0.0f, 1.0f);
    }
}

}  // namespace fx
