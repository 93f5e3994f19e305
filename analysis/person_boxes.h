// Person regions as boxes in picture coordinates, and the arithmetic the
// region planner does on them: unions, overlaps, cuts by a region's edges,
// and boxes moved on by the performer's motion.
//
// Plain arithmetic on boxes: no GL, no threads.
#pragma once

#include <cstdint>
#include <vector>

#include "analysis/mask_grid.h"
#include "analysis/subject_geometry.h"

namespace fx {

// One person region of an analysis, in picture coordinates (y up), and its
// share of the analysis image's pixels.
struct PersonBox {
    float x0 = 0.0f, y0 = 0.0f, x1 = 0.0f, y1 = 0.0f;
    float share = 0.0f;
    float confidence = 1.0f;  // the network's mean value over the region
};

// The mask's person regions (of MaskScratch::blobs, in analysis-grid cells)
// mapped through the region they were analysed in.
std::vector<PersonBox> personBoxesInPicture(const std::vector<MaskBlob>& blobs, int32_t width, int32_t height,
                                            const PictureRegion& analysed);

// The people that count: more than 1/400 of the analysis image (as
// hasPerson decides) and at least a share of the largest one, so a second
// performer counts and a stray speck beside one does not.
std::vector<PersonBox> significant(const std::vector<PersonBox>& people);

// The smallest box holding both (their shares added, confidence weighted by share).
PersonBox unite(const PersonBox& a, const PersonBox& b);
// The same over any number of boxes (at least one).
PersonBox unionOf(const std::vector<PersonBox>& people);
bool overlaps(const PersonBox& a, const PersonBox& b);
// `box` grown past `last` by at most `reach` of last's width and height on
// each side, and further by as much as its other side moved that way: a
// box that only moved keeps its place. `box` itself when the two do not
// overlap.
PersonBox grownAtMost(const PersonBox& box, const PersonBox& last, float reach);
// A region as a box (no share, full confidence).
PersonBox boxOf(const PictureRegion& region);
// Whether the box lies within the region shrunk by the margins.
bool inside(const PersonBox& box, const PictureRegion& region, float marginX, float marginY);

// Which edges of the analysed region a box found in it reaches, within a
// cell and a half of the grid: the person may go on beyond them. The
// picture's own edges cut nobody.
struct Cuts {
    bool left = false;
    bool right = false;
    bool bottom = false;
    bool top = false;
    bool any() const { return left || right || bottom || top; }
};

Cuts cutsByRegion(const PersonBox& box, const PictureRegion& region, int32_t gridWidth, int32_t gridHeight);

// The box a cut-off find probably belongs to: it reaches on past each cut
// side by half its own size that way.
PersonBox pastCuts(const PersonBox& box, const Cuts& cuts);

// The regions that touch `whom` grown by a quarter each way: the person a
// zoom follows, with a raised arm found apart from the body.
std::vector<PersonBox> touching(const std::vector<PersonBox>& regions, const PersonBox& whom);

// The mean motion over `box` where the performer moved (points back to
// where the content was); false where nothing in it moved.
bool meanMotionOver(const PictureMotion& motion, const PersonBox& box, float& dx, float& dy);

// Boxes moved on as far as their performer moved over `motion` (from its
// frame to the one the boxes are of): where they will be about one analysis
// later, for planning the region that analysis looks at.
void leadBoxes(std::vector<PersonBox>& boxes, const PictureMotion& motion);

}  // namespace fx
