/*
 * Turns a face network's raw scores and regressors into one box in crop fractions. The same index
 * picks an anchor, its score and its row of regressors, so the order in which the anchors are
 * built ties the three arrays together. No state is kept between calls.
 */
#include "analysis/face_detector.h"

#include <algorithm>
#include <cmath>

namespace fx {

std::vector<FaceAnchor> buildFaceAnchors() {
    std::vector<FaceAnchor> anchors;
    anchors.reserve(kFaceAnchorCount);
    // Grid size and anchors per cell: 16 * 16 * 2 = 512, then 8 * 8 * 6 = 384, together the 896
    // reserved above.
    const int grids[2][2] = {{16, 2}, {8, 6}};
    for (const auto& grid : grids) {
        const int size = grid[0];
        for (int row = 0; row < size; ++row) {
            for (int col = 0; col < size; ++col) {
                const FaceAnchor centre{(static_cast<float>(col) + 0.5f) / static_cast<float>(size),
                                        (static_cast<float>(row) + 0.5f) / static_cast<float>(size)};
                for (int k = 0; k < grid[1]; ++k) anchors.push_back(centre);
            }
        }
    }
    return anchors;
}

float faceProbability(float logit) { return 1.0f / (1.0f + std::exp(-std::clamp(logit, -100.0f, 100.0f))); }

bool decodeBestFace(const float* regressors, const float* scores, const std::vector<FaceAnchor>& anchors,
                    CropBox& box) {
    int best = -1;
    float bestProbability = 0.5f;
    const int count = static_cast<int>(std::min<size_t>(anchors.size(), kFaceAnchorCount));
    for (int i = 0; i < count; ++i) {
        const float probability = faceProbability(scores[i]);
        if (probability > bestProbability) {
            best = i;
            bestProbability = probability;
        }
    }
    if (best < 0) return false;
    const float* r = regressors + static_cast<size_t>(best) * kFaceRegressorsPerAnchor;
    const float scale = 1.0f / kFaceCropSize;
    // Regressors are in crop pixels: r[0] = 12.8 moves the centre by 0.1, r[2] = 64 gives a half
    // width of 0.25. The box may reach outside 0..1.
    const float centreX = anchors[best].x + r[0] * scale;
    const float centreY = anchors[best].y + r[1] * scale;
    const float halfWidth = r[2] * scale * 0.5f;
    const float halfHeight = r[3] * scale * 0.5f;
    box = {centreX - halfWidth, centreX + halfWidth, centreY - halfHeight, centreY + halfHeight};
    return true;
}

}  // namespace fx
