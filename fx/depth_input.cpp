/*
 * Pairs the GLSL that samples the depth map with the C++ that feeds its two uniforms, so names
 * must change in both.
 */
#include "fx/depth_input.h"

namespace fx {

// The weights sum to 1 (0.4 + 4 * 0.15), so flat depth passes unchanged.
const char* const kDepthInputGlsl = R"(
uniform sampler2D uDepth;
uniform float uHasDepth;

float depthAt( vec2 p ) { return texture( uDepth, p ).r; }

// The 224-pixel depth map, softened with a small cross filter.
float aiDepth( vec2 uv ) {
    float s = 1.5 / 224.0;
    return 0.4 * depthAt( uv )
         + 0.15 * ( depthAt( uv + vec2( s, 0.0 ) ) + depthAt( uv - vec2( s, 0.0 ) )
                  + depthAt( uv + vec2( 0.0, s ) ) + depthAt( uv - vec2( 0.0, s ) ) );
}
)";

void bindDepthInput(GlProgram& program, const Depth* depth, int unit, GLuint fallback) {
    if (depth != nullptr && depth->hasDepthMap()) {
        bindTextureUnit(program, "uDepth", unit, depth->depthTextureName());
        setUniform1f(program, "uHasDepth", 1.0f);
    } else {
        bindTextureUnit(program, "uDepth", unit, fallback);
        // Written in both branches because a program keeps its uniform values between draws.
        setUniform1f(program, "uHasDepth", 0.0f);
    }
}

}  // namespace fx
