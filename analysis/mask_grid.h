// The analysis grids over the picture: where a grid lies, the performer's
// motion measured over the picture, and resampling a mask's values from one
// grid onto another (carrying the temporal filter's history, joining zooms).
//
// Plain arithmetic on float grids: no GL, no threads.
#pragma once

#include <cstdint>
#include <vector>

#include "analysis/subject_geometry.h"

namespace fx {

// An analysis grid: its size and the part of the picture it covers.
struct GridPlacement {
    PictureRegion region{0.0f, 0.0f, 1.0f, 1.0f};
    int32_t width = 0;
    int32_t height = 0;
};

// The performer's motion over the whole picture as the render thread
// measured it: per cell of a columns x rows grid (rows bottom first), how
// far (picture fractions, y up) the content there was in the frame
// presented at `fromTime`. Without cells: none measured.
struct PictureMotion {
    int32_t columns = 0;
    int32_t rows = 0;
    double fromTime = -1.0;
    std::vector<float> xy;  // two a cell

    bool moves() const;
    // Motion under `texels` of a fieldColumns x fieldRows field counts as
    // none, then eases in up to twice that (a smoothstep).
    void ignoreUnder(float texels, int32_t fieldColumns, int32_t fieldRows);
    // At picture position (x, y): bilinear between cell centres.
    void at(float x, float y, float& dx, float& dy) const;
};

// The temporal filter's history, values top row first on the grid `from`,
// resampled onto the grid `to` (bilinear). Places inside the picture but
// outside `from`'s region were shown as no person and carry 0. With
// `motion`, each new cell takes the history from where its content was.
void carryHistory(const std::vector<float>& history, const GridPlacement& from, const GridPlacement& to,
                  std::vector<float>& out, const PictureMotion* motion = nullptr);

// Two zoomed masks in one: a grid over both regions, as fine as the finer
// of the two (at most kMaxJoinedSide cells a side), each mask resampled into
// it and the larger value kept. `scratch` is reused between calls.
constexpr int32_t kMaxJoinedSide = 1024;
GridPlacement joinedPlacement(const GridPlacement& a, const GridPlacement& b);
// The same over any number of grids (at least one).
GridPlacement joinedPlacement(const std::vector<GridPlacement>& grids);
// Any number of masks in one grid, the largest value kept.
void joinMasks(const std::vector<const std::vector<float>*>& masks, const std::vector<GridPlacement>& places,
               const GridPlacement& joined, std::vector<float>& out, std::vector<float>& scratch);
void joinMasks(const std::vector<float>& a, const GridPlacement& placeA, const std::vector<float>& b,
               const GridPlacement& placeB, const GridPlacement& joined, std::vector<float>& out,
               std::vector<float>& scratch);

}  // namespace fx
