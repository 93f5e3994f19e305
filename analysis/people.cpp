/*
 * Turns a frame into detector input and the detector's output back into people. runDetector takes
 * the whole path: fillDetectorInput writes the pixels, the network runs, decodePeople turns centre
 * peaks into boxes and keypoints, and toFrame takes out the black bars. The DetectorShape from
 * detectorShapeFor ties the two ends together: the same one has to serve the filling and the
 * mapping back, or the coordinates shift. No state is kept here between calls.
 */
#include "analysis/people.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "nn/models.h"
#include "nn/network.h"

namespace fx {
namespace {

// Channel layout of one grid cell of the detector's output.
constexpr int kCentre = 0;
constexpr int kBoxSize = 1;        // height, width in cells
constexpr int kBoxOffset = 3;      // y, x within the cell
constexpr int kHeatmap = 5;        // 17 logits
constexpr int kRegression = 22;    // 17 x (y, x) from the centre cell
constexpr int kKeypointOffset = 56;  // 17 x (y, x) within the keypoint's cell
// The blocks lie end to end: 5 + 17 = 22, 22 + 34 = 56, 56 + 34 = 90. A block that grows has to
// move every one after it.
static_assert(kKeypointOffset + 2 * kKeypointCount == kDetectorChannels, "channel layout");

// A keypoint is placed on the heatmap cell that is both likely and near where
// the centre's regression put it: probability / (distance in cells + 1.8), so
// a close, fainter response beats a strong one on a neighbour's body.
constexpr float kKeypointDistanceBias = 1.8f;

// The clamp keeps exp finite: exp(80) still fits a float, exp(89) does not. A logit of 0 gives
// 0.5.
float probability(float logit) {
    const float clamped = std::min(std::max(logit, -80.0f), 80.0f);
    return 1.0f / (1.0f + std::exp(-clamped));
}

float clamp01(float v) { return std::min(std::max(v, 0.0f), 1.0f); }

// The cell is a raster index, y * gridWidth + x; decodePeople gets the row back by division and
// the column by remainder.
struct Peak {
    int cell;
    float score;
};

// Cells whose centre probability is at least minScore and not below any of
// their eight neighbours; of equal neighbours only the first in raster order,
// so a flat top gives one peak.
std::vector<Peak> centrePeaks(const float* heads, int gridWidth, int gridHeight, float minScore) {
    std::vector<Peak> peaks;
    // Neighbours are compared as raw logits. The sigmoid never reverses their order, so it is
    // worked out only for cells that turn out to be peaks.
    auto logitAt = [&](int x, int y) {
        return heads[(static_cast<size_t>(y) * gridWidth + x) * kDetectorChannels + kCentre];
    };
    for (int y = 0; y < gridHeight; ++y) {
        for (int x = 0; x < gridWidth; ++x) {
            const float v = logitAt(x, y);
            bool isPeak = true;
            for (int dy = -1; dy <= 1 && isPeak; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    if ((dx == 0 && dy == 0) || nx < 0 || ny < 0 || nx >= gridWidth || ny >= gridHeight) continue;
                    const float n = logitAt(nx, ny);
                    // Of two equal cells side by side, the right one finds an equal neighbour
                    // before it and drops out; the left one finds its equal after it and stays.
                    const bool before = dy < 0 || (dy == 0 && dx < 0);
                    if (n > v || (before && n == v)) {
                        isPeak = false;
                        break;
                    }
                }
            }
            if (!isPeak) continue;
            const float score = probability(v);
            if (score >= minScore) peaks.push_back({y * gridWidth + x, score});
        }
    }
    // decodePeople relies on this order, both to keep the more confident of two overlapping boxes
    // and to stop at maxPeople. Equal scores stay in raster order.
    std::stable_sort(peaks.begin(), peaks.end(), [](const Peak& a, const Peak& b) { return a.score > b.score; });
    return peaks;
}

// The keypoint heatmaps as probabilities, keypoint innermost.
std::vector<float> heatmapProbabilities(const float* heads, int cells) {
    // Worked out once for the whole grid, since the search windows of different people can cover
    // the same cells.
    std::vector<float> heat(static_cast<size_t>(cells) * kKeypointCount);
    for (int i = 0; i < cells; ++i)
        for (int k = 0; k < kKeypointCount; ++k)
            heat[static_cast<size_t>(i) * kKeypointCount + k] =
                probability(heads[static_cast<size_t>(i) * kDetectorChannels + kHeatmap + k]);
    return heat;
}

// Searched within this share of the grid's shorter side around the regressed
// position: a limb never reaches further from its body's centre.
constexpr float kKeypointSearchReach = 0.3f;

Keypoint placeKeypoint(const float* heads, const std::vector<float>& heat, int gridWidth, int gridHeight, int k,
                       float regressedX, float regressedY) {
    // A grid whose shorter side is 40 cells is searched 12 cells around; below 7 cells the minimum
    // of 2 takes over.
    const float reach = std::max(2.0f, kKeypointSearchReach * static_cast<float>(std::min(gridWidth, gridHeight)));
    // The window is cut to the grid. If the regressed position lies further outside than the
    // reach, begin passes end, the loops do not run and the fallback cell below stands.
    const int xBegin = std::max(0, static_cast<int>(std::floor(regressedX - reach)));
    const int xEnd = std::min(gridWidth - 1, static_cast<int>(std::ceil(regressedX + reach)));
    const int yBegin = std::max(0, static_cast<int>(std::floor(regressedY - reach)));
    const int yEnd = std::min(gridHeight - 1, static_cast<int>(std::ceil(regressedY + reach)));
    // The regression may point outside the grid; fall back to its nearest cell.
    int bestCell = std::min(std::max(static_cast<int>(std::lround(regressedY)), 0), gridHeight - 1) * gridWidth +
                   std::min(std::max(static_cast<int>(std::lround(regressedX)), 0), gridWidth - 1);
    // Lower than any weight a probability can give, so the first cell scanned replaces the
    // fallback even where the heatmap is almost 0.
    float bestWeight = -1.0f;
    for (int y = yBegin; y <= yEnd; ++y) {
        for (int x = xBegin; x <= xEnd; ++x) {
            const float dx = static_cast<float>(x) - regressedX;
            const float dy = static_cast<float>(y) - regressedY;
            const float p = heat[(static_cast<size_t>(y) * gridWidth + x) * kKeypointCount + k];
            const float weight = p / (std::sqrt(dx * dx + dy * dy) + kKeypointDistanceBias);
            if (weight > bestWeight) {
                bestWeight = weight;
                bestCell = y * gridWidth + x;
            }
        }
    }
    const float* cell = heads + static_cast<size_t>(bestCell) * kDetectorChannels;
    Keypoint point;
    // Offsets are stored y first, then x, and count in cells: row 10 with offset 0.5 on a grid 40
    // high gives 10.5 / 40 = 0.2625.
    point.y = clamp01((static_cast<float>(bestCell / gridWidth) + cell[kKeypointOffset + 2 * k]) / static_cast<float>(gridHeight));
    point.x = clamp01((static_cast<float>(bestCell % gridWidth) + cell[kKeypointOffset + 2 * k + 1]) / static_cast<float>(gridWidth));
    // The plain probability is reported, without the distance weighting that chose the cell.
    point.score = heat[static_cast<size_t>(bestCell) * kKeypointCount + k];
    return point;
}

}  // namespace

// Fits the frame into each input and keeps the fit with the most content pixels. A 16:9 frame
// fills 448 x 252 of an input 448 wide and 256 high, but only 256 x 144 of one 256 wide and 448
// high, so the first is chosen.
DetectorShape detectorShapeFor(float frameAspect, const DetectorModels& models) {
    // A NaN would pass through the clamp and reach lround, so an aspect that is not finite counts
    // as square.
    const float aspect = std::isfinite(frameAspect) ? std::min(std::max(frameAspect, 0.125f), 8.0f) : 1.0f;
    DetectorShape best;
    long bestArea = -1;
    for (const nn::ModelDescriptor* model : models.shapes) {
        if (model == nullptr) continue;
        const nn::TensorShape& in = model->tensors[model->inputTensor];
        DetectorShape s;
        s.model = model;
        s.inputWidth = in.w;
        s.inputHeight = in.h;
        // An input wider than the frame is filled in height, with bars left and right; otherwise
        // it is filled in width, with bars above and below.
        if (static_cast<float>(in.w) / static_cast<float>(in.h) > aspect) {
            s.contentHeight = in.h;
            s.contentWidth = std::max(1, static_cast<int>(std::lround(static_cast<float>(in.h) * aspect)));
        } else {
            s.contentWidth = in.w;
            s.contentHeight = std::max(1, static_cast<int>(std::lround(static_cast<float>(in.w) / aspect)));
        }
        // Rounding must not push the content past the input: the offsets would turn negative and
        // fillDetectorInput would write outside its rows.
        s.contentWidth = std::min(s.contentWidth, in.w);
        s.contentHeight = std::min(s.contentHeight, in.h);
        s.offsetX = (in.w - s.contentWidth) / 2;
        s.offsetY = (in.h - s.contentHeight) / 2;
        const long area = static_cast<long>(s.contentWidth) * s.contentHeight;
        // Of equal areas the earlier shape in the list stays.
        if (area > bestArea) {
            bestArea = area;
            best = s;
        }
    }
    return best;
}

void fillDetectorInput(const uint8_t* rgbaBottomUp, const DetectorShape& shape, float* tensor) {
    const float scale = nn::kDetectorInputScale;
    // A black byte becomes 0 * scale - 1 = -1, so the bars look to the network like black pixels.
    std::fill(tensor, tensor + static_cast<size_t>(shape.inputWidth) * shape.inputHeight * 3, -1.0f);
    for (int row = 0; row < shape.contentHeight; ++row) {
        // Turns the picture over: with 252 content rows, tensor row 0 reads source row 251. Source
        // rows are read as tightly packed, without padding.
        const uint8_t* source = rgbaBottomUp + static_cast<size_t>(shape.contentHeight - 1 - row) * shape.contentWidth * 4;
        float* target =
            tensor + (static_cast<size_t>(shape.offsetY + row) * shape.inputWidth + static_cast<size_t>(shape.offsetX)) * 3;
        for (int x = 0; x < shape.contentWidth; ++x) {
            // The source steps by four and the target by three, which leaves alpha out.
            for (int c = 0; c < 3; ++c) target[x * 3 + c] = static_cast<float>(source[x * 4 + c]) * scale - 1.0f;
        }
    }
}

std::vector<PersonDetection> decodePeople(const float* heads, int gridWidth, int gridHeight,
                                          const DetectionLimits& limits) {
    std::vector<PersonDetection> people;
    if (heads == nullptr || gridWidth <= 0 || gridHeight <= 0) return people;
    const float w = static_cast<float>(gridWidth);
    const float h = static_cast<float>(gridHeight);
    std::vector<float> heat;  // filled for the first person kept
    for (const Peak& peak : centrePeaks(heads, gridWidth, gridHeight, limits.minScore)) {
        // Counts people kept, so a peak dropped as empty or duplicate takes up no place.
        if (static_cast<int>(people.size()) >= limits.maxPeople) break;
        const float* cell = heads + static_cast<size_t>(peak.cell) * kDetectorChannels;
        const float row = static_cast<float>(peak.cell / gridWidth);
        const float column = static_cast<float>(peak.cell % gridWidth);
        const float centreY = row + cell[kBoxOffset];
        const float centreX = column + cell[kBoxOffset + 1];
        // A negative size becomes 0, and the empty box is dropped below.
        const float boxH = std::max(cell[kBoxSize], 0.0f);
        const float boxW = std::max(cell[kBoxSize + 1], 0.0f);
        PersonDetection person;
        person.score = peak.score;
        // The box reaches half its size either side of the centre and is cut at the input's edge:
        // centre 5, height 20 on a grid 40 high runs from -5 to 15 and comes out as 0 to 0.375.
        person.y0 = clamp01((centreY - 0.5f * boxH) / h);
        person.y1 = clamp01((centreY + 0.5f * boxH) / h);
        person.x0 = clamp01((centreX - 0.5f * boxW) / w);
        person.x1 = clamp01((centreX + 0.5f * boxW) / w);
        if (person.x1 <= person.x0 || person.y1 <= person.y0) continue;
        bool duplicate = false;
        // Compared only with people already kept, so a dropped duplicate cannot suppress anyone
        // else.
        for (const PersonDetection& kept : people) duplicate = duplicate || boxOverlap(kept, person) >= limits.duplicateOverlap;
        if (duplicate) continue;
        // Waits until a person has passed the box and duplicate tests, so a frame without people
        // costs no pass over the heatmaps.
        if (heat.empty()) heat = heatmapProbabilities(heads, gridWidth * gridHeight);
        for (int k = 0; k < kKeypointCount; ++k) {
            // The regression counts from the centre cell's own row and column, not from the box
            // centre, which has the box offset added.
            person.keypoints[static_cast<size_t>(k)] =
                placeKeypoint(heads, heat, gridWidth, gridHeight, k, column + cell[kRegression + 2 * k + 1],
                              row + cell[kRegression + 2 * k]);
        }
        people.push_back(person);
    }
    return people;
}

float boxOverlap(const PersonDetection& a, const PersonDetection& b) {
    const float w = std::min(a.x1, b.x1) - std::max(a.x0, b.x0);
    const float h = std::min(a.y1, b.y1) - std::max(a.y0, b.y0);
    // Has to come before the product: boxes apart in both directions have two negative sides,
    // which would multiply to a positive area.
    if (w <= 0.0f || h <= 0.0f) return 0.0f;
    const float both = w * h;
    // Two boxes 0.4 x 0.5, one moved 0.1 sideways, share 0.15 of 0.2 + 0.2 - 0.15 = 0.25: an
    // overlap of 0.6, below the default duplicate limit.
    const float either = (a.x1 - a.x0) * (a.y1 - a.y0) + (b.x1 - b.x0) * (b.y1 - b.y0) - both;
    return either > 0.0f ? both / either : 0.0f;
}

std::vector<PersonDetection> runDetector(nn::Network& network, const DetectorShape& shape,
                                         const uint8_t* rgbaBottomUp, const DetectionLimits& limits) {
    fillDetectorInput(rgbaBottomUp, shape, network.tensorData(network.inputIndex()));
    network.run();
    // The grid size is taken from the output tensor itself, so it follows whichever input shape
    // the network was loaded with.
    const nn::TensorShape& heads = network.tensorShape(network.outputIndex());
    std::vector<PersonDetection> people = decodePeople(network.tensorData(network.outputIndex()), heads.w, heads.h,
                                                       limits);
    for (PersonDetection& person : people) person = toFrame(person, shape);
    return people;
}

PersonDetection toFrame(const PersonDetection& detection, const DetectorShape& shape) {
    // The lower bound of 1 keeps a default, all-zero shape from dividing by zero.
    const float scaleX = static_cast<float>(shape.inputWidth) / static_cast<float>(std::max(shape.contentWidth, 1));
    const float scaleY = static_cast<float>(shape.inputHeight) / static_cast<float>(std::max(shape.contentHeight, 1));
    const float shiftX = static_cast<float>(shape.offsetX) / static_cast<float>(std::max(shape.inputWidth, 1));
    const float shiftY = static_cast<float>(shape.offsetY) / static_cast<float>(std::max(shape.inputHeight, 1));
    // The shift is in input fractions, so it comes off before scaling. With 252 content rows at
    // offset 2 of 256, y = 2/256 maps to 0 and 254/256 to 1; points in the bars land on the
    // frame's edge.
    auto mapX = [&](float x) { return clamp01((x - shiftX) * scaleX); };
    auto mapY = [&](float y) { return clamp01((y - shiftY) * scaleY); };
    PersonDetection out = detection;
    out.x0 = mapX(detection.x0);
    out.x1 = mapX(detection.x1);
    out.y0 = mapY(detection.y0);
    out.y1 = mapY(detection.y1);
    for (Keypoint& k : out.keypoints) {
        k.x = mapX(k.x);
        k.y = mapY(k.y);
    }
    return out;
}

}  // namespace fx
