// The room's estimated depth as an effect's pass reads it: the GLSL that
// samples the depth map and the binding that goes with it, shared by every
// effect that runs the depth analysis (FrameState::depth).
#pragma once

#include "analysis/depth.h"
#include "gl/program.h"

namespace fx {

// Declares `uDepth` and `uHasDepth` and the functions `depthAt( p )` (the
// map at p, 1 = near) and `aiDepth( uv )` (the 224-pixel map softened with a
// small cross filter). Goes into an effect's body before its first use.
extern const char* const kDepthInputGlsl;

// Binds the depth map to `unit` as uDepth and sets uHasDepth to 1 once
// `depth` has one; before that binds `fallback` (the sampler needs a valid
// texture; the shader does not read it while uHasDepth is 0).
void bindDepthInput(GlProgram& program, const Depth* depth, int unit, GLuint fallback);

}  // namespace fx
