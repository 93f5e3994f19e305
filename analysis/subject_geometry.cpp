/*
 * Turns a person mask into a box, head point, radius and luma points, maps face boxes into the
 * picture, picks the next face crop, and eases the shown values toward the newest result.
 * analyseMask searches for regions first, because placeHead reads the labels that search leaves in
 * the scratch arrays. Mask rows count downward while results count upward, so vertical conversions
 * subtract from 1. On the showing side takeOver comes first: lead rebuilds the target from the
 * result it stored, and ease then moves the shown values toward that target.
 */
#include "analysis/subject_geometry.h"

#include <algorithm>
#include <cmath>

namespace fx {
namespace {

constexpr int kLumaBins = 64;
constexpr float kPersonThreshold = 0.5f;

bool isPerson(float value) { return value >= kPersonThreshold; }

struct Region {
    int32_t label = 0;
    int32_t size = 0;
    double valueSum = 0.0;
    int32_t minCol = 0, maxCol = -1, minRow = 0, maxRow = -1;
};

// Flood fill with an explicit stack: a person can cover the whole mask, far
// deeper than a thread's stack would allow for recursion.
Region fillRegion(const float* mask, int32_t width, int32_t height, int32_t seed, int32_t label,
                  MaskScratch& scratch) {
    Region region;
    region.label = label;
    // The minimums start one past the last index and the maximums at -1, so the seed pixel sets
    // all four.
    region.minCol = width;
    region.minRow = height;
    std::vector<int32_t>& labels = scratch.labels;
    std::vector<int32_t>& stack = scratch.stack;
    labels[seed] = label;
    stack.push_back(seed);
    auto visit = [&](int32_t pixel) {
        if (labels[pixel] == 0 && isPerson(mask[pixel])) {
            // Labelled when pushed, not when popped, so a pixel enters the stack at most once and
            // the stack stays within the capacity largestRegion reserved.
            labels[pixel] = label;
            stack.push_back(pixel);
        }
    };
    while (!stack.empty()) {
        const int32_t pixel = stack.back();
        stack.pop_back();
        ++region.size;
        region.valueSum += mask[pixel];
        const int32_t row = pixel / width;
        const int32_t col = pixel % width;
        region.minCol = std::min(region.minCol, col);
        region.maxCol = std::max(region.maxCol, col);
        region.minRow = std::min(region.minRow, row);
        region.maxRow = std::max(region.maxRow, row);
        // The column tests stop a step from wrapping into another row: at width 4, pixel 4 starts
        // row 1, and pixel 3 is the end of row 0.
        if (col > 0) visit(pixel - 1);
        if (col < width - 1) visit(pixel + 1);
        if (row > 0) visit(pixel - width);
        if (row < height - 1) visit(pixel + width);
    }
    return region;
}

// Every 4-connected person region; the largest is the first of the largest
// size found.
Region largestRegion(const float* mask, int32_t width, int32_t height, MaskScratch& scratch) {
    const int32_t count = width * height;
    // Label 0 means not visited, so labels of the previous search must be wiped. Real labels start
    // at 1.
    scratch.labels.assign(static_cast<size_t>(count), 0);
    scratch.stack.clear();
    scratch.stack.reserve(static_cast<size_t>(count));
    scratch.blobs.clear();
    Region best;
    int32_t nextLabel = 1;
    for (int32_t pixel = 0; pixel < count; ++pixel) {
        if (scratch.labels[pixel] != 0 || !isPerson(mask[pixel])) continue;
        const Region region = fillRegion(mask, width, height, pixel, nextLabel++, scratch);
        // The fill counts its seed, so region.size is at least 1 here and the mean never divides
        // by zero.
        scratch.blobs.push_back({region.size, region.minCol, region.maxCol, region.minRow, region.maxRow,
                                 static_cast<float>(region.valueSum / region.size)});
        if (region.size > best.size) best = region;
    }
    // Without any person pixel this is still the default region, with size 0 and label 0.
    return best;
}

float histogramPoint(const int32_t* histogram, int32_t total, float fraction) {
    // At least 1, or a small total would be met by an empty first bin: 5 pixels at 0.1 truncate to
    // 0.
    const int32_t threshold = std::max(1, static_cast<int32_t>(static_cast<float>(total) * fraction));
    int32_t running = 0;
    for (int bin = 0; bin < kLumaBins; ++bin) {
        running += histogram[bin];
        // The answer is the centre of the bin where the running count reaches the threshold. With
        // 1000 pixels and 0.1, the bin holding the 100th darkest pixel wins; bin 6 gives 6.5 / 64,
        // about 0.102.
        if (running >= threshold) return (static_cast<float>(bin) + 0.5f) / kLumaBins;
    }
    return (kLumaBins - 0.5f) / kLumaBins;
}

void histogramPoints(const int32_t* histogram, int32_t total, float* out) {
    out[0] = histogramPoint(histogram, total, 0.1f);
    out[1] = histogramPoint(histogram, total, 0.5f);
    out[2] = histogramPoint(histogram, total, 0.9f);
}

// Luma spread of the whole frame and of every person pixel (all regions:
// the look's levels should fit everyone on stage, not only the largest).
void measureLuma(const float* mask, const float* rgb, int32_t count, SubjectGeometry& out) {
    int32_t frameHistogram[kLumaBins] = {};
    int32_t personHistogram[kLumaBins] = {};
    int32_t personCount = 0;
    for (int32_t pixel = 0; pixel < count; ++pixel) {
        const float* c = rgb + pixel * 3;
        const float luma = 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
        // Luma 1.0 gives 64, one past the last bin, so the clamp puts it into bin 63.
        const int bin = std::clamp(static_cast<int>(luma * kLumaBins), 0, kLumaBins - 1);
        ++frameHistogram[bin];
        if (isPerson(mask[pixel])) {
            ++personHistogram[bin];
            ++personCount;
        }
    }
    histogramPoints(frameHistogram, count, out.frameLuma);
    // With too few person pixels the percentiles would mean little, so the frame's points stand
    // in; they must be filled first. A 256 x 144 mask needs more than 92 pixels.
    if (personCount > count / 400) {
        histogramPoints(personHistogram, personCount, out.personLuma);
    } else {
        std::copy(out.frameLuma, out.frameLuma + 3, out.personLuma);
    }
}

// Head point and radius from the top band of the best region: the band's
// centre of mass across, about one radius below the region's top.
void placeHead(const Region& region, int32_t width, int32_t height, const MaskScratch& scratch,
               SubjectGeometry& out) {
    const int32_t rows = region.maxRow - region.minRow + 1;
    const double bandFraction = static_cast<double>(height) / width < 1.0 ? 0.1 : 0.08;
    const int32_t band = std::max(2, static_cast<int32_t>(bandFraction * rows) + 2);
    // The band has at least two rows, so for a very flat region it is cut at the region's last
    // row.
    const int32_t bandEnd = std::min(region.maxRow + 1, region.minRow + band);

    int64_t count = 0;
    int64_t columnSum = 0;
    int32_t widest = 0;
    for (int32_t row = region.minRow; row < bandEnd; ++row) {
        int32_t leftmost = -1;
        int32_t rightmost = -1;
        for (int32_t col = region.minCol; col <= region.maxCol; ++col) {
            // Another region can reach into this bounding box; only pixels with this region's
            // label count.
            if (scratch.labels[static_cast<size_t>(row) * width + col] != region.label) continue;
            ++count;
            columnSum += col;
            if (leftmost < 0) leftmost = col;
            rightmost = col;
        }
        if (leftmost >= 0) widest = std::max(widest, rightmost - leftmost + 1);
    }

    // The added 0.5 turns a column index into a pixel centre: a mean column of 9.5 in a mask 20
    // wide gives 0.5. The fallback reads out.box, so the box must be written before this call.
    const float headX = count > 0
                            ? static_cast<float>((static_cast<double>(columnSum) / static_cast<double>(count) + 0.5) /
                                                 width)
                            : (out.box[0] + out.box[2]) * 0.5f;
    // For 100 rows from row 20 of a 256 x 144 mask, widest 30, the radius is min(9, 15) = 9 and
    // the drop min(9.9, 12) = 9.9. The head lands at y = 1 - 30.4 / 144, about 0.789.
    double radius = std::min(0.09 * rows, widest * 0.5);
    double drop = 0.0;
    if (radius > 1.5) {
        drop = std::min(1.1 * radius, static_cast<double>(band));
    } else {
        // Tiny regions get a radius of 1.5 mask pixels; 1.65 is the same 1.1 radii of drop as
        // above.
        radius = 1.5;
        drop = std::min(1.65, static_cast<double>(band));
    }
    out.head[0] = headX;
    out.head[1] = static_cast<float>(1.0 - (drop + region.minRow + 0.5) / height);
    out.head[2] = static_cast<float>(radius / height);
}

}  // namespace

void findPersonRegions(const float* mask, int32_t width, int32_t height, MaskScratch& scratch) {
    largestRegion(mask, width, height, scratch);
}

void analyseMask(const float* mask, const float* rgb, int32_t width, int32_t height, MaskScratch& scratch,
                 SubjectGeometry& out) {
    const int32_t count = width * height;
    const Region best = largestRegion(mask, width, height, scratch);
    // Judged on the largest region alone, while measureLuma counts all person pixels, so several
    // small regions can set personLuma with hasPerson false.
    out.hasPerson = best.size > count / 400;
    measureLuma(mask, rgb, count, out);

    const SubjectGeometry defaults;
    if (!out.hasPerson) {
        // `out` may still hold an earlier person's values, so box and head go back to their
        // defaults.
        std::copy(defaults.box, defaults.box + 4, out.box);
        std::copy(defaults.head, defaults.head + 3, out.head);
        return;
    }
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    out.box[0] = static_cast<float>(best.minCol) / w;
    // The bounds are inclusive, hence the + 1 for the far edge. Rows 20 to 119 of 144 become y
    // from 0.167 to 0.861.
    out.box[1] = 1.0f - static_cast<float>(best.maxRow + 1) / h;
    out.box[2] = static_cast<float>(best.maxCol + 1) / w;
    out.box[3] = 1.0f - static_cast<float>(best.minRow) / h;
    placeHead(best, width, height, scratch, out);
}

void mapFaceBox(const CropBox* box, const PictureRegion& crop, SubjectGeometry& out) {
    if (box == nullptr) {
        out.hasFace = false;
        std::fill(out.face, out.face + 4, 0.0f);
        return;
    }
    out.face[0] = crop.x + box->left * crop.w;
    // Flipping y makes the detector's bottom edge the lower y0. With crop.y 0.5 and crop.h 0.4, a
    // bottom of 0.75 maps to 0.6 and a top of 0.25 to 0.8.
    out.face[1] = crop.y + (1.0f - box->bottom) * crop.h;
    out.face[2] = crop.x + box->right * crop.w;
    out.face[3] = crop.y + (1.0f - box->top) * crop.h;
    out.hasFace = true;
}

PictureRegion nextFaceRegion(const SubjectGeometry& latest, float frameAspect) {
    constexpr float kMinSize = 0.06f;
    // A face fills about a quarter of the crop: room for a turned head and
    // for the motion until the next result.
    constexpr float kExtentPerHalf = 4.2f;
    float centreX = 0.0f;
    float centreY = 0.0f;
    float size = 0.0f;
    bool sized = false;
    float extent = 0.0f;
    if (latest.hasFace) {
        centreX = (latest.face[0] + latest.face[2]) * 0.5f;
        centreY = (latest.face[1] + latest.face[3]) * 0.5f;
        const float half = (latest.face[3] - latest.face[1]) * 0.5f;
        if (half < 0.01f) {
            size = kMinSize;
            sized = true;
        } else {
            extent = kExtentPerHalf * half;
        }
    } else {
        centreX = latest.head[0];
        centreY = latest.head[1];
        extent = kExtentPerHalf * latest.head[2];
    }
    if (!sized) {
        // The side stays between kMinSize and the full picture height. A face 0.2 high has a half
        // of 0.1 and asks for 0.42.
        if (extent >= 1.0f) {
            size = 1.0f;
        } else if (extent <= kMinSize) {
            size = kMinSize;
        } else {
            size = extent;
        }
    }
    const float aspect = frameAspect > 0.1f ? frameAspect : 0.1f;
    // Size is a fraction of the height, so dividing by the aspect makes the crop square in pixels:
    // 0.42 at 1920 x 1080 is about 454 pixels each way. The region is not clamped and may reach
    // past the picture's edge.
    const float width = size / aspect;
    return {centreX - width * 0.5f, centreY - size * 0.5f, width, size};
}

namespace {

// `least` of the way for a value of 0.5, `least + rest` (all of it) for 0 or 1.
float followMaskValue(float value, float previous, float least, float rest) {
    // The step depends on how decided the new value is, not the old one. With 0.35 and 0.65, a
    // value of 0.75 after 0 moves 0.675 of the way, to about 0.51.
    return previous + (least + rest * std::fabs(2.0f * value - 1.0f)) * (value - previous);
}

}  // namespace

// The two weights must add up to 1, or a value of 0 or 1 would no longer be reached in one step.
float filterMaskValue(float value, float previous) { return followMaskValue(value, previous, 0.35f, 0.65f); }

float filterNoisyMaskValue(float value, float previous) { return followMaskValue(value, previous, 0.15f, 0.85f); }

// The flags switch at once, while positions and luma glide through ease after the first result.
// takenTime and velocity are not set here; the caller sets them before lead runs.
void ShownGeometry::takeOver(const SubjectGeometry& latest) {
    shown.hasPerson = latest.hasPerson;
    shown.hasFace = latest.hasFace;
    shown.inputHasAlpha = latest.inputHasAlpha;
    if (!hasShown) {
        // The first result is shown at once rather than slid in from the defaults.
        std::copy(latest.box, latest.box + 4, shown.box);
        std::copy(latest.head, latest.head + 3, shown.head);
        std::copy(latest.face, latest.face + 4, shown.face);
        std::copy(latest.personLuma, latest.personLuma + 3, shown.personLuma);
        std::copy(latest.frameLuma, latest.frameLuma + 3, shown.frameLuma);
    }
    target = latest;
    taken = latest;
    hasShown = true;
}

namespace {

void easeValues(float* shown, const float* target, int count, float k) {
    for (int i = 0; i < count; ++i) shown[i] += (target[i] - shown[i]) * k;
}

float easingFactor(double deltaTime, double rate) {
    // The exponential makes easing independent of frame rate: two half steps cover as much as one
    // whole step. At 1/60 s, rate 14 moves about 21 % and rate 3 about 5 %. A negative time would
    // push values away from the target, so it gives 0.
    return deltaTime < 0.0 ? 0.0f : static_cast<float>(1.0 - std::exp(-rate * deltaTime));
}

}  // namespace

void moveGeometry(SubjectGeometry& g, float dx, float dy) {
    for (int i = 0; i < 4; i += 2) {
        g.box[i] += dx;
        g.box[i + 1] += dy;
        // Without a face the box stays all zero instead of drifting with the motion.
        if (g.hasFace) {
            g.face[i] += dx;
            g.face[i + 1] += dy;
        }
    }
    g.head[0] += dx;
    g.head[1] += dy;
}

void ShownGeometry::lead(double now) {
    if (velocity[0] == 0.0f && velocity[1] == 0.0f) return;
    const auto ahead = static_cast<float>(std::clamp(now - takenTime, 0.0, kLeadSeconds));
    // Starts again from the taken result each time, so offsets do not add up over frames. At 0.2 a
    // second the shift is 0.02 after 0.1 s and stops at 0.05.
    target = taken;
    moveGeometry(target, velocity[0] * ahead, velocity[1] * ahead);
}

void ShownGeometry::ease(double deltaTime) {
    const float k = easingFactor(deltaTime, 14.0);
    const float kLuma = easingFactor(deltaTime, 3.0);
    easeValues(shown.box, target.box, 4, k);
    // With no face in the target, the shown box holds its place rather than sliding toward zeros.
    if (target.hasFace) {
        // A right edge above 0 is the sign that a face box has already been shown.
        if (shown.face[2] > 0.0f) {
            easeValues(shown.face, target.face, 4, k);
        } else {
            std::copy(target.face, target.face + 4, shown.face);  // a first face jumps into place
        }
    }
    easeValues(shown.head, target.head, 3, k);
    easeValues(shown.personLuma, target.personLuma, 3, kLuma);
    easeValues(shown.frameLuma, target.frameLuma, 3, kLuma);
}

}  // namespace fx
