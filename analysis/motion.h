// Motion from the frame an analysis looked at to the frame being drawn, so
// the person mask can be shown where the performer is now rather than where
// they were when the network saw them (the network's answer arrives a few
// frames late, more on a slow machine).
//
// All on the GPU, render thread only. Each analysed frame leaves a small
// luma pyramid of the whole picture (kMotionSide texels on its longer side,
// kMotionLevels levels in one atlas); when its mask is shown, every frame
// the current picture's pyramid is compared with it by Lucas-Kanade, coarse
// to fine, 4 x 4 windows of bilinear samples and three Gauss-Newton steps a
// level, each window by its pattern rather than its level (a change of the
// stage light moves nothing). The motion is tracked at every other texel
// of the finest level a side (the performer's motion reads no more of it),
// each texel of that grid following its own point down the levels. Three
// passes: the pyramid, the tracking, the performer's motion. A frame
// measured from the reference the last one was measured from needs no
// coarse levels: the last frame's motion there or at one of four texels
// around it starts the finest level's search (every other frame at 60
// fps). A software
// rasteriser pays mostly for each pass it must finish before the next can
// start, and shades a pass over a few hundred texels on one thread unless
// it is spread over its tiles (gl/spread.h): the tracking is.
// Where a window has too little texture to fix the motion, the coarser
// level's estimate stands, and at the coarsest level none. The tracked
// motion is then turned into the performer's motion (on the same grid):
// around each texel the motion most of what was person in the snapshot
// (its mask) agrees on, weighted by nearness, by how well that motion
// explains the picture and by the texture it was fixed by, so the
// background the performer uncovers behind them follows the performer, not
// the still room. Motion under a tenth of a texel counts as none, so a
// still picture's mask is exactly as it would be without any of this; and
// a picture of another scene than the reference's (a cut to another clip:
// the two pictures' coarse layouts do not correlate) has none.
#pragma once

#include <cstdint>

#include "gl/program.h"
#include "gl/spread.h"
#include "gl/texture.h"

namespace fx {

constexpr int kMotionSide = 64;
constexpr int kMotionLevels = 4;
constexpr int kMotionSnapshots = 5;
// The performer's motion under this many field texels is none; up to twice
// that it eases in. A tenth: someone strolling across the stage (a tenth of
// the frame's width a second) moves about a fifth of a texel while their
// mask is on its way (two frames at 60 fps), and is moved with it; with the
// threshold at a fifth they were hardly moved and trailed by two frames.
// Sensor noise on a still picture stays under it. The worker takes motion
// as none under about a third (kWorkerStillTexels), as the filter's
// history, the velocity and the zoom's lead always did: with its threshold
// at a fifth too, performers standing again after a walk or a run settled
// a little lower.
constexpr float kStillTexels = 0.1f;
constexpr float kWorkerStillTexels = 0.35f;
// The performer's motion carries in B how surely the picture is still the
// scene it was measured from (0 after a cut to another clip, 1 for the same
// shot); under this the worker takes it as not measured at all.
constexpr float kSameSceneMotion = 0.5f;

// The motion field's size for a frame: kMotionSide on the longer side, the
// other by the frame's aspect, at least 4.
void motionFieldSize(int32_t width, int32_t height, int32_t& columns, int32_t& rows);

// The mask a field's performer motion is weighted by: a texture covering
// `roi` of the picture (x, y, w, h; y up), nothing outside it.
struct MaskView {
    GLuint texture = 0;
    float roi[4] = {0.0f, 0.0f, 1.0f, 1.0f};
};

class MotionField {
public:
    bool initGL();
    void deinitGL();

    // Keeps the luma of `inputTexture` (the whole picture), labelled with
    // `time`, in place of the oldest snapshot that is not the one in use.
    // `measured`: the last estimate() was of this very picture, in this
    // frame; the snapshot is then the pyramid it drew, not drawn again.
    void snapshot(uint32_t inputTexture, float maxU, float maxV, int32_t width, int32_t height, double time,
                  bool measured, uint32_t outputFramebuffer);
    // Makes the snapshot of `time` the reference the motion is measured
    // from; false (and no reference) when none has that time.
    bool useReference(double time);
    // The performer's motion from the reference to `inputTexture`, into
    // personMotion(); without a reference the field is zero.
    void estimate(uint32_t inputTexture, float maxU, float maxV, const MaskView& mask, uint32_t outputFramebuffer);
    // RG: how far (in picture fractions, y up) the content at a picture
    // position was in the reference; zero everywhere until estimated. B:
    // whether the picture is the reference's scene (kSameSceneMotion).
    GLuint personMotion() const { return hasMotion ? person.texture.id : zeroMotion.id; }
    // A field of no motion.
    GLuint zero() const { return zeroMotion.id; }
    // When the last estimate measured from (the reference's time), or -1.
    double estimatedFrom() const { return hasMotion ? referenceTime : -1.0; }
    // Reads the last estimate of the performer's motion (RGBA floats a cell,
    // rows bottom first) into the pack buffer bound now, at `offset`; false
    // with nothing read when there is none. Its size: personMotionSize.
    bool readPersonMotion(uintptr_t offset) const;
    // The size of personMotion() for a frame: half the field's a side.
    static void personMotionSize(int32_t width, int32_t height, int32_t& columns, int32_t& rows);
    // The whole picture's motion as last measured, before it is made the
    // performer's (on personMotion()'s grid, xy as it, z the mismatch left), for a look
    // at it: the estimate itself never needs it in one texture. Binds the
    // default framebuffer.
    GLuint pictureMotion();

private:
    // The field's levels and the atlas for a frame of this size; what was
    // kept of a frame of another size is dropped.
    void levels(int32_t width, int32_t height);
    // Every level of the picture's luma into `atlas`, in one pass (a draw
    // a level).
    void drawLuma(uint32_t inputTexture, float maxU, float maxV, RenderTarget& atlas, uint32_t outputFramebuffer);
    // uAtlas, and each level's place in it as uLevels[l] (x and y offsets,
    // columns, rows).
    void setLevelUniforms(GlProgram& program);

    GlProgram lumaProgram;
    GlProgram sceneProgram;
    // The tracking, spread: every level; the finest from the last frame's
    // motion.
    GlProgram trackProgram;
    GlProgram warmProgram;
    GlProgram personProgram;
    GLuint vertexArray = 0;
    GlTexture zeroMotion;
    int32_t columns[kMotionLevels] = {};
    int32_t rows[kMotionLevels] = {};
    int32_t offsetX[kMotionLevels] = {};  // of each level in an atlas
    int32_t offsetY[kMotionLevels] = {};
    int32_t atlasColumns = 0;
    int32_t atlasRows = 0;
    // The texel of the current atlas that says whether it shows the
    // reference's scene.
    int32_t sceneX = 0;
    int32_t sceneY = 0;
    // Whether a snapshot holds `atlas`.
    bool snapshotHolds(int atlas) const;
    // An atlas no snapshot holds and not the last frame's.
    int freeAtlas() const;

    // The atlases of pyramids, for the analysed frames' (the snapshots, the
    // reference one of them) and the frames drawn. An analysed frame the
    // motion was measured to as well shares the drawn frame's atlas.
    RenderTarget atlases[kMotionSnapshots + 2];
    int snapshotAtlas[kMotionSnapshots] = {};
    double snapshotTimes[kMotionSnapshots] = {-1.0, -1.0, -1.0, -1.0, -1.0};
    int referenceSnapshot = 0;
    double referenceTime = -1.0;
    // The frame drawn's atlas, and the last frame's: where this frame's
    // picture is the last one's, the last frame's motion stands as it was,
    // so a frame presented again (a host waiting for the analysis) gets the
    // very same mask however often it is.
    int currentAtlas[2] = {};
    // The whole picture's motion, xy and the mismatch: this frame's and the
    // last one's, which, measured from the same reference, is where this
    // frame's search starts instead of the coarse levels (a fast performer
    // moves on about a texel a frame, within the finest level's reach).
    SpreadTarget flowSpread[2];
    int latestFlow = 0;  // also the index of the latest `current`
    // Each snapshot's picture by a number of its own (a time may come again
    // with another picture, a host's clock started over): which reference
    // flowSpread[latestFlow] was measured from, or 0.
    uint64_t snapshotSerials[kMotionSnapshots] = {};
    uint64_t lastSerial = 0;
    uint64_t latestFlowSerial = 0;
    RenderTarget flow;        // the same put together, when asked for
    bool flowGathered = false;
    int32_t personColumns = 0;  // the performer's motion: half the field's size a side
    int32_t personRows = 0;
    RenderTarget person;
    bool hasMotion = false;
    bool glReady = false;
};

}  // namespace fx
