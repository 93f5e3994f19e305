// Where the performer is, from one analysed person mask: the largest person
// region's box, a head point and radius, the face box, the luma spread of the
// person and of the frame; and how the render thread takes results over and
// eases toward them. Plain arithmetic: no GL, no threads.
#pragma once

#include <cstdint>
#include <vector>

namespace fx {

// Subject analysis results as effects see them. Picture coordinates 0..1,
// y up. Defaults are what an effect sees before the first analysis result.
struct SubjectGeometry {
    bool hasPerson = false;
    float box[4] = {0.3f, 0.1f, 0.7f, 0.9f};   // x0, y0, x1, y1
    float head[3] = {0.5f, 0.8f, 0.06f};        // x, y, radius in frame heights
    bool hasFace = false;
    float face[4] = {0.0f, 0.0f, 0.0f, 0.0f};   // x0, y0, x1, y1
    bool inputHasAlpha = false;
    float personLuma[3] = {0.1f, 0.45f, 0.9f};  // 10 %, 50 %, 90 % points
    float frameLuma[3] = {0.1f, 0.45f, 0.9f};
};

// A region of the picture, x, y the lower-left corner, w, h its size.
struct PictureRegion {
    float x = 0.0f;
    float y = 0.0f;
    float w = 0.0f;
    float h = 0.0f;
};

// One 4-connected person region of a mask: its pixel count and bounds in
// mask columns and rows (rows from the top).
struct MaskBlob {
    int32_t size = 0;
    int32_t minCol = 0, maxCol = -1, minRow = 0, maxRow = -1;
    float meanValue = 0.0f;  // how sure the network is, on average over the region
};

// The worker's reusable arrays for the region search.
struct MaskScratch {
    std::vector<int32_t> labels;
    std::vector<int32_t> stack;
    std::vector<MaskBlob> blobs;  // every person region of the last search
};

// Labels the person regions of a mask (values >= 0.5) into scratch.labels
// and lists them in scratch.blobs, in the order they were found.
void findPersonRegions(const float* mask, int32_t width, int32_t height, MaskScratch& scratch);

// Worker thread. mask: W x H values 0..1, rows top first; rgb: the network's
// input, W x H x 3 values 0..1, rows top first. Writes hasPerson, box, head,
// personLuma and frameLuma of `out`; leaves the other fields alone. Leaves
// every person region in scratch.blobs.
void analyseMask(const float* mask, const float* rgb, int32_t width, int32_t height, MaskScratch& scratch,
                 SubjectGeometry& out);

// The face detector's best box in crop coordinates (0..1, y down).
struct CropBox {
    float left = 0.0f;
    float right = 0.0f;
    float top = 0.0f;
    float bottom = 0.0f;
};

// The crop box into picture coordinates (y up) through the crop's region.
void mapFaceBox(const CropBox* box, const PictureRegion& crop, SubjectGeometry& out);

// Where the next face crop is taken: square in pixels around the face (or the
// head when no face was found), `frameAspect` = frame width / height.
PictureRegion nextFaceRegion(const SubjectGeometry& latest, float frameAspect);

// Temporal filter of the mask values against the previous frame's: confident
// values (near 0 or 1) are taken almost at once, uncertain ones near 0.5 move
// only 35 % of the way, so unsure edges do not flicker.
float filterMaskValue(float value, float previous);
// The same where the picture changed but nothing in it moved, so the change
// is noise (sensor grain, compression): uncertain values move only 15 % of
// the way.
float filterNoisyMaskValue(float value, float previous);

// Render thread: what effects see, eased toward the newest result.
// Box, head and face moved by (dx, dy), picture fractions.
void moveGeometry(SubjectGeometry& g, float dx, float dy);

struct ShownGeometry {
    SubjectGeometry shown;
    SubjectGeometry target;
    bool hasShown = false;
    // The last result as it came, when its frame was presented, and how fast
    // its performer moved then (picture fractions a second; zero: still).
    SubjectGeometry taken;
    double takenTime = 0.0;
    float velocity[2] = {0.0f, 0.0f};

    void takeOver(const SubjectGeometry& latest);
    // A moving performer's target is where they are by `now`: the taken
    // result moved on at their velocity, at most kLeadSeconds ahead.
    static constexpr double kLeadSeconds = 0.25;
    void lead(double now);
    // dt in seconds; box, head and face follow with 1/14 s, luma with 1/3 s.
    void ease(double deltaTime);
};

}  // namespace fx
