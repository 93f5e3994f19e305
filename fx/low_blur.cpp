#include "fx/low_blur.h"

#include <algorithm>

namespace fx {
namespace {

// A 3 x 3 grid a third of a layer texel apart: cheap antialiasing of the
// reduction without a mip chain. The input is premultiplied, so colour is
// recovered from the averaged alpha.
const char* const kDownBody = R"(
in vec2 vUV;
out vec4 fragColor;
uniform sampler2D uIn;
uniform sampler2D uMask;
uniform vec2 uMax;
uniform vec2 uStep;
void main() {
    vec4 acc = vec4( 0.0 );
    float m = 0.0;
    for ( int j = 0; j < 3; ++j ) {
        for ( int i = 0; i < 3; ++i ) {
            vec2 q = clamp( vUV + ( vec2( float( i ), float( j ) ) - 1.0 ) * 0.33 * uStep, vec2( 0.0 ), vec2( 1.0 ) );
            acc += texture( uIn, q * uMax );
            m += texture( uMask, q ).r;
        }
    }
    acc /= 9.0;
    m /= 9.0;
    vec3 c = acc.a > 0.002 ? acc.rgb / acc.a : vec3( 0.0 );
    fragColor = vec4( dot( c, vec3( 0.2126, 0.7152, 0.0722 ) ), m, acc.a, 1.0 );
}
)";

const char* const kBlurBody = R"(
in vec2 vUV;
out vec4 fragColor;
uniform sampler2D uSrc;
uniform vec2 uDir;
void main() {
    const float w[5] = float[5]( 0.2270, 0.1946, 0.1216, 0.0541, 0.0162 );
    vec4 result = texture( uSrc, vUV ) * w[0];
    for ( int i = 1; i < 5; ++i ) {
        vec2 offset = float( i ) * uDir;
        result += ( texture( uSrc, vUV + offset ) + texture( uSrc, vUV - offset ) ) * w[i];
    }
    fragColor = result;
}
)";

}  // namespace

int lowBlurSize(int viewportSize, int divisor) { return std::max(16, viewportSize / std::max(divisor, 1)); }

bool LowBlur::init() {
    if (!ensureVertexArray(vertexArray)) return false;
    if (!downProgram.link(kFullscreenVertexShader, passSource(kDownBody).c_str(), "lowblur-down")) {
        return false;
    }
    return blurProgram.link(kFullscreenVertexShader, passSource(kBlurBody).c_str(), "lowblur-blur");
}

void LowBlur::release() {
    downProgram.release();
    blurProgram.release();
    releaseVertexArray(vertexArray);
    targetA.release();
    targetB.release();
}

GLuint LowBlur::run(const FrameState& frame, int divisor, float radius, int passes) {
    const int w = lowBlurSize(frame.width, divisor);
    const int h = lowBlurSize(frame.height, divisor);
    // A layer whose targets cannot be made (out of GPU memory) is left out:
    // the look then samples no texture, and nothing is drawn elsewhere.
    if (!targetA.ensure(w, h, GL_RGBA16F, Filter::Linear, Wrap::Clamp) || !targetB.ensure(w, h, GL_RGBA16F, Filter::Linear, Wrap::Clamp)) return 0;

    glDisable(GL_BLEND);
    targetA.bind(frame.outputFramebuffer);
    glViewport(0, 0, w, h);

    glUseProgram(downProgram.id);
    bindTextureUnit(downProgram, "uIn", 0, frame.inputTexture);
    bindTextureUnit(downProgram, "uMask", 1, frame.maskTexture);
    setUniform2f(downProgram, "uMax", frame.inputMax[0], frame.inputMax[1]);
    setUniform2f(downProgram, "uStep", 1.0f / static_cast<float>(w), 1.0f / static_cast<float>(h));
    drawFullscreen(vertexArray);

    glUseProgram(blurProgram.id);
    // The outermost tap (4 steps) lands one radius from the centre.
    const float stepX = radius * 0.25f / static_cast<float>(w);
    const float stepY = radius * 0.25f / static_cast<float>(h);
    for (int pass = 0; pass < passes; ++pass) {
        targetB.bind(frame.outputFramebuffer);
        bindTextureUnit(blurProgram, "uSrc", 0, targetA.texture.id);
        setUniform2f(blurProgram, "uDir", stepX, 0.0f);
        drawFullscreen(vertexArray);

        targetA.bind(frame.outputFramebuffer);
        bindTextureUnit(blurProgram, "uSrc", 0, targetB.texture.id);
        setUniform2f(blurProgram, "uDir", 0.0f, stepY);
        drawFullscreen(vertexArray);
    }

    glBindFramebuffer(GL_FRAMEBUFFER, frame.outputFramebuffer);
    glViewport(0, 0, frame.width, frame.height);
    return targetA.texture.id;
}

}  // namespace fx
