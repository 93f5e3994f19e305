// Small passes shaded on every thread of a software rasteriser. Mesa's
// llvmpipe gives each 64 x 64 tile of a target to one thread, so a pass over
// a 64 x 36 field runs on one thread however many the machine has, and
// costs its whole shading time on the render thread. A SpreadTarget holds a
// field's texels in blocks, one block a tile; the pass is drawn block by
// block with kSpreadVertexShader (vUV the texel's place in the whole field,
// exactly as a fullscreen pass gives it), and gather() puts the blocks back
// together into an ordinary target for sampling. On a GPU the blocks cost
// nothing to speak of. Render thread only.
#pragma once

#include <cstdint>

#include "gl/program.h"
#include "gl/texture.h"

// The vertex stage of a spread pass: out vUV as kFullscreenVertexShader's,
// over the field; reads the uSpread* uniforms that SpreadTarget::draw sets.
extern const char* const kSpreadVertexShader;

// GLSL for passes that read a spread field straight from its blocks (blocks
// of `block` texels, a field of `field` texels): spreadTexel, one texel, and
// spreadSample, bilinear at a field position p (0..1) with the field's
// edge repeated, as a clamped texture would be sampled.
extern const char* const kSpreadSampleSource;

class SpreadTarget {
public:
    bool initGL();
    void deinitGL();
    // Blocks for a field of columns x rows texels; no GL call while the
    // field's size and format stay the same.
    bool ensure(GLint columns, GLint rows, GLenum internalFormat);
    // Draws the field with `program` (linked with kSpreadVertexShader, in
    // use, its other uniforms and textures set) into the blocks.
    void draw(GlProgram& program, GLuint vertexArray, uint32_t fallbackFramebuffer);
    // The field, texel for texel, into `into` (of the field's size).
    void gather(RenderTarget& into, GLuint vertexArray, uint32_t fallbackFramebuffer);
    // The blocks on `unit` for `sampler` of a pass that reads them with
    // kSpreadSampleSource, and the block's and field's sizes into the
    // uniforms named.
    void bindBlocks(GlProgram& program, const char* sampler, int unit, const char* blockUniform,
                    const char* fieldUniform) const;

private:
    RenderTarget blocks;
    GlProgram gatherProgram;
    GLint fieldColumns = 0;
    GLint fieldRows = 0;
    GLint blockColumns = 1;
    GLint blockRows = 1;
    GLint across = 1;  // blocks in a row of tiles
    GLint down = 1;
};
