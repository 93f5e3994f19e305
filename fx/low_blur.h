// One low-frequency layer of the input: a reduction into a small half-float
// target (R luminance, G mask, B alpha, A 1) followed by separable 9-tap
// Gaussian passes. Render thread only.
#pragma once

#include "fx/effect.h"
#include "gl/texture.h"

namespace fx {

struct LowBlur {
    GlProgram downProgram;
    GlProgram blurProgram;
    GLuint vertexArray = 0;
    RenderTarget targetA;  // reduction and vertical passes: holds the result
    RenderTarget targetB;  // horizontal passes

    bool init();
    void release();
    // Layer texture, valid until the next run or release; 0 when the layer's
    // targets could not be made. radius is in layer texels.
    GLuint run(const FrameState& frame, int divisor, float radius, int passes);
};

// Layer size for a viewport dimension: never below 16 texels.
int lowBlurSize(int viewportSize, int divisor);

}  // namespace fx
