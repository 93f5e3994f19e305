/*
 * Resamples float grids that cover different parts of one picture. carryHistory() does the work:
 * for each cell of the target grid it finds the picture position, shifts it by the measured motion
 * if there is any, and reads the source grid there bilinearly. Joining masks builds on it:
 * joinedPlacement() picks a grid over all regions, then joinMasks() carries each mask onto that
 * grid and keeps the larger value per cell. Picture coordinates run y up while mask rows run from
 * the top, so v is flipped on the way.
 */
#include "analysis/mask_grid.h"

#include <algorithm>
#include <cmath>

namespace fx {

// The exact comparison with zero works after ignoreUnder(), which multiplies motion at or below
// its threshold by a weight of exactly 0.
bool PictureMotion::moves() const {
    return std::any_of(xy.begin(), xy.end(), [](float v) { return v != 0.0f; });
}

void PictureMotion::ignoreUnder(float texels, int32_t fieldColumns, int32_t fieldRows) {
    for (size_t i = 0; i + 1 < xy.size(); i += 2) {
        const float length = std::hypot(xy[i] * static_cast<float>(fieldColumns), xy[i + 1] * static_cast<float>(fieldRows));
        // With texels = 2, a length of 2 gives t = 0 and no motion, 3 gives t = 0.5 and weight
        // 0.5, and 4 or more keeps the motion whole. Since texels is the divisor, it must be above
        // zero.
        const float t = std::clamp((length - texels) / texels, 0.0f, 1.0f);
        const float weight = t * t * (3.0f - 2.0f * t);
        xy[i] *= weight;
        xy[i + 1] *= weight;
    }
}

void PictureMotion::at(float x, float y, float& dx, float& dy) const {
    dx = 0.0f;
    dy = 0.0f;
    if (columns <= 0 || rows <= 0 || xy.size() != static_cast<size_t>(columns) * rows * 2) return;
    // Cell i has its centre at (i + 0.5) / columns, hence the half-cell shift: with 4 columns, x =
    // 0.5 gives 1.5, midway between cells 1 and 2. Positions beyond the outermost centres take the
    // edge cell's value.
    const float gx = std::clamp(x * static_cast<float>(columns) - 0.5f, 0.0f, static_cast<float>(columns - 1));
    const float gy = std::clamp(y * static_cast<float>(rows) - 0.5f, 0.0f, static_cast<float>(rows - 1));
    const int32_t x0 = static_cast<int32_t>(gx);
    const int32_t y0 = static_cast<int32_t>(gy);
    const int32_t x1 = std::min(x0 + 1, columns - 1);
    const int32_t y1 = std::min(y0 + 1, rows - 1);
    const float fx = gx - static_cast<float>(x0);
    const float fy = gy - static_cast<float>(y0);
    for (int c = 0; c < 2; ++c) {
        auto cell = [&](int32_t cx, int32_t cy) { return xy[(static_cast<size_t>(cy) * columns + cx) * 2 + c]; };
        const float low = cell(x0, y0) + (cell(x1, y0) - cell(x0, y0)) * fx;
        const float high = cell(x0, y1) + (cell(x1, y1) - cell(x0, y1)) * fx;
        (c == 0 ? dx : dy) = low + (high - low) * fy;
    }
}

void carryHistory(const std::vector<float>& history, const GridPlacement& from, const GridPlacement& to,
                  std::vector<float>& out, const PictureMotion* motion) {
    // Cells skipped below keep this 0. The vector is overwritten before history is read, so out
    // and history must be different vectors.
    out.assign(static_cast<size_t>(to.width) * to.height, 0.0f);
    const float fw = static_cast<float>(from.width);
    const float fh = static_cast<float>(from.height);
    const float tw = static_cast<float>(to.width);
    const float th = static_cast<float>(to.height);
    for (int32_t row = 0; row < to.height; ++row) {
        // Cell centres of the new grid in picture coordinates (y up), then
        // in the old grid's continuous cell coordinates (rows from the top).
        const float cellY = to.region.y + (1.0f - (static_cast<float>(row) + 0.5f) / th) * to.region.h;
        for (int32_t col = 0; col < to.width; ++col) {
            const float cellX = to.region.x + (static_cast<float>(col) + 0.5f) / tw * to.region.w;
            float px = cellX;
            float py = cellY;
            if (motion != nullptr) {
                float dx = 0.0f;
                float dy = 0.0f;
                motion->at(cellX, cellY, dx, dy);
                px += dx;
                py += dy;
            }
            const float u = (px - from.region.x) / from.region.w;
            const float v = (py - from.region.y) / from.region.h;
            // Tested before the clamps below, which are there only for the half cell along the
            // border; without this test the old grid's edge values would smear over everything
            // outside its region.
            if (u < 0.0f || u > 1.0f || v < 0.0f || v > 1.0f) continue;  // was shown as no person
            const float gx = std::clamp(u * fw - 0.5f, 0.0f, fw - 1.0f);
            // The flip from y up to rows from the top: with 4 rows, v = 0.75 gives 0.25 * 4 - 0.5
            // = 0.5, midway between rows 0 and 1.
            const float gy = std::clamp((1.0f - v) * fh - 0.5f, 0.0f, fh - 1.0f);
            const int32_t x0 = static_cast<int32_t>(gx);
            const int32_t y0 = static_cast<int32_t>(gy);
            const int32_t x1 = std::min(x0 + 1, from.width - 1);
            const int32_t y1 = std::min(y0 + 1, from.height - 1);
            const float fx = gx - static_cast<float>(x0);
            const float fy = gy - static_cast<float>(y0);
            auto at = [&](int32_t x, int32_t y) { return history[static_cast<size_t>(y) * from.width + x]; };
            const float top = at(x0, y0) + (at(x1, y0) - at(x0, y0)) * fx;
            const float bottom = at(x0, y1) + (at(x1, y1) - at(x0, y1)) * fx;
            out[static_cast<size_t>(row) * to.width + col] = top + (bottom - top) * fy;
        }
    }
}

GridPlacement joinedPlacement(const GridPlacement& a, const GridPlacement& b) { return joinedPlacement({a, b}); }

// The list must not be empty, as front() seeds both the bounds and the finest cell size.
GridPlacement joinedPlacement(const std::vector<GridPlacement>& grids) {
    float x0 = grids.front().region.x, y0 = grids.front().region.y;
    float x1 = x0 + grids.front().region.w, y1 = y0 + grids.front().region.h;
    float cellX = grids.front().region.w / static_cast<float>(std::max(1, grids.front().width));
    float cellY = grids.front().region.h / static_cast<float>(std::max(1, grids.front().height));
    for (const GridPlacement& g : grids) {
        x0 = std::min(x0, g.region.x);
        y0 = std::min(y0, g.region.y);
        x1 = std::max(x1, g.region.x + g.region.w);
        y1 = std::max(y1, g.region.y + g.region.h);
        cellX = std::min(cellX, g.region.w / static_cast<float>(std::max(1, g.width)));
        cellY = std::min(cellY, g.region.h / static_cast<float>(std::max(1, g.height)));
    }
    // Sides rounded up to 32 cells, so a texture of this size is not re-made
    // on every small move of either region.
    auto side = [](float extent, float cell) {
        const float cells = cell > 0.0f ? std::ceil(extent / cell) : 1.0f;
        // Capped while still a float, because converting a value too large for int32_t is
        // undefined. As an example, 50 cells become (50 + 31) / 32 * 32 = 64, and 2000 are cut to
        // 1024.
        const int32_t n = static_cast<int32_t>(std::min(cells, static_cast<float>(kMaxJoinedSide)));
        return std::clamp((n + 31) / 32 * 32, 32, kMaxJoinedSide);
    };
    // The region stays the exact union; only the cell counts are rounded, so below the cap the
    // cells come out no coarser than the finest input's.
    return {{x0, y0, x1 - x0, y1 - y0}, side(x1 - x0, cellX), side(y1 - y0, cellY)};
}

void joinMasks(const std::vector<float>& a, const GridPlacement& placeA, const std::vector<float>& b,
               const GridPlacement& placeB, const GridPlacement& joined, std::vector<float>& out,
               std::vector<float>& scratch) {
    joinMasks({&a, &b}, {placeA, placeB}, joined, out, scratch);
}

void joinMasks(const std::vector<const std::vector<float>*>& masks, const std::vector<GridPlacement>& places,
               const GridPlacement& joined, std::vector<float>& out, std::vector<float>& scratch) {
    // The first mask goes straight into out, so at least one is needed, and places must follow the
    // order of masks.
    carryHistory(*masks.front(), places.front(), joined, out);
    for (size_t m = 1; m < masks.size(); ++m) {
        // scratch gets the same size as out, so one index serves both; it must be a separate
        // vector. Outside its own region a mask contributes 0, which leaves the other masks'
        // positive values as they are.
        carryHistory(*masks[m], places[m], joined, scratch);
        for (size_t i = 0; i < out.size(); ++i) out[i] = std::max(out[i], scratch[i]);
    }
}

}  // namespace fx
