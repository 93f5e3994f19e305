// Reading the face detector's output: its 896 anchors and the best box.
#pragma once

#include <cstddef>
#include <vector>

#include "analysis/subject_geometry.h"

namespace fx {

// An anchor is only a centre in the 128 x 128 crop (0..1, y down).
struct FaceAnchor {
    float x;
    float y;
};

constexpr int kFaceAnchorCount = 896;
constexpr int kFaceRegressorsPerAnchor = 16;
constexpr int kFaceCropSize = 128;
constexpr std::size_t kFaceCropBytes = static_cast<std::size_t>(kFaceCropSize) * kFaceCropSize * 4;  // RGBA8

// In output order: a 16 x 16 grid with 2 anchors per cell, then an 8 x 8
// grid with 6; cells row by row, a cell's anchors consecutive.
std::vector<FaceAnchor> buildFaceAnchors();

// Logit to probability, the logit clamped so exp cannot overflow.
float faceProbability(float logit);

// The anchor with the highest probability, if that exceeds 0.5 (the first
// wins a tie), as a box in crop coordinates. False when no face.
bool decodeBestFace(const float* regressors, const float* scores, const std::vector<FaceAnchor>& anchors,
                    CropBox& box);

}  // namespace fx
