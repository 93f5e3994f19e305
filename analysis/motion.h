// Motion from the frame an analysis looked at to the frame being drawn, so
// the person mask can be shown where the performer is now rather than where
// they were when the network saw them (the network's answer arrives a few
// frames late, more on a slow machine).
//
// All on the GPU, render thread only. Each analysed frame leaves a small
// luma snapshot of the whole picture (kMotionSide texels on its longer side);
// when its mask is shown, every frame the current picture's luma is compared
// with that snapshot by pyramidal Lucas-Kanade over four levels, coarse to
// fine, 4 x 4 windows of bilinear samples and two Gauss-Newton steps a
// level. Where a window has too little texture to fix the motion, the
// coarser level's estimate stands, and at the coarsest level none. The field
// is then turned into the performer's motion: around each texel the motion
// of what was person in the snapshot (its mask), weighted by how well that
// motion explains the picture, so the background the performer uncovers
// behind them follows the performer, not the still room. Motion under
// kStillTexels of a texel counts as none, so a still picture's mask is
// exactly as it would be without any of this.
#pragma once

#include <cstdint>

#include "gl/program.h"
#include "gl/texture.h"

namespace fx {

constexpr int kMotionSide = 64;
constexpr int kMotionLevels = 4;
constexpr int kMotionSnapshots = 5;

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
    void snapshot(uint32_t inputTexture, float maxU, float maxV, int32_t width, int32_t height, double time,
                  uint32_t outputFramebuffer);
    // Makes the snapshot of `time` the reference the motion is measured
    // from; false (and no reference) when none has that time.
    bool useReference(double time, uint32_t outputFramebuffer);
    // The performer's motion from the reference to `inputTexture`, into
    // personMotion(); without a reference the field is zero.
    void estimate(uint32_t inputTexture, float maxU, float maxV, const MaskView& mask, uint32_t outputFramebuffer);
    // RG: how far (in picture fractions, y up) the content at a picture
    // position was in the reference; zero everywhere until estimated.
    GLuint personMotion() const { return hasMotion ? person.texture.id : zeroMotion.id; }
    bool hasReference() const { return referenceTime >= 0.0; }
    // A field of no motion.
    GLuint zero() const { return zeroMotion.id; }
    // When the last estimate measured from (the reference's time), or -1.
    double estimatedFrom() const { return hasMotion ? referenceTime : -1.0; }
    // Reads the last estimate of the performer's motion (RGBA floats a cell,
    // rows bottom first) into the pack buffer bound now, at `offset`; false
    // with nothing read when there is none. Its size: motionFieldSize.
    bool readPersonMotion(uintptr_t offset) const;
    // The whole picture's motion as measured, before it is made the
    // performer's (xy as personMotion(), z the mismatch left).
    GLuint pictureMotion() const { return flow[0].texture.id; }

private:
    bool levels(int32_t width, int32_t height);
    // Binds the luma program for the reduction of the picture to level 0.
    void lumaOf(uint32_t inputTexture, float maxU, float maxV);
    GLuint referenceLevel(int level) const;

    GlProgram lumaProgram;
    GlProgram downProgram;
    GlProgram gradientProgram;
    GlProgram trackProgram;
    GlProgram personProgram;
    GLuint vertexArray = 0;
    GlTexture zeroMotion;
    int32_t columns[kMotionLevels] = {};
    int32_t rows[kMotionLevels] = {};
    RenderTarget snapshots[kMotionSnapshots];
    double snapshotTimes[kMotionSnapshots] = {-1.0, -1.0, -1.0, -1.0, -1.0};
    RenderTarget reference[kMotionLevels];  // level 0 is the snapshot in use itself
    int referenceSnapshot = 0;
    double referenceTime = -1.0;
    RenderTarget currentLuma[kMotionLevels];
    RenderTarget gradient[kMotionLevels];
    RenderTarget flow[kMotionLevels];
    RenderTarget person;
    bool hasMotion = false;
    bool glReady = false;
};

}  // namespace fx
