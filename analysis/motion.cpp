#include "analysis/motion.h"

#include <algorithm>

namespace fx {
namespace {

// The picture's luma, reduced: the motion is measured on brightness alone.
const char* const kLumaBody = R"(
in vec2 vUV;
out vec4 fragColor;
void main() {
    vec3 c = reduce4x4( vUV ).rgb;
    fragColor = vec4( dot( c, vec3( 0.299, 0.587, 0.114 ) ) );
}
)";

// One level down: at twice the texel size a bilinear sample at the new
// texel's centre is the mean of the four below it.
const char* const kDownBody = R"(
in vec2 vUV;
out vec4 fragColor;
uniform sampler2D uSource;
void main() { fragColor = vec4( texture( uSource, vUV ).r ); }
)";

// Luma with its gradient per texel (central differences), x right, y up.
const char* const kGradientBody = R"(
in vec2 vUV;
out vec4 fragColor;
uniform sampler2D uLuma;
void main() {
    float c = texture( uLuma, vUV ).r;
    float l = textureOffset( uLuma, vUV, ivec2( -1, 0 ) ).r;
    float r = textureOffset( uLuma, vUV, ivec2( 1, 0 ) ).r;
    float d = textureOffset( uLuma, vUV, ivec2( 0, -1 ) ).r;
    float u = textureOffset( uLuma, vUV, ivec2( 0, 1 ) ).r;
    fragColor = vec4( c, 0.5 * ( r - l ), 0.5 * ( u - d ), 0.0 );
}
)";

// Lucas-Kanade at one level: the motion u (texels) that makes the reference
// around this texel plus u look like the current picture around it, over a
// 4 x 4 window of samples between texel centres, from the coarser level's
// guess, two Gauss-Newton steps. A window whose smaller eigenvalue of the
// gradient matrix is under kMinEigen cannot fix the motion in some
// direction: the guess stands. Out: xy the motion in picture fractions, z
// the mean squared mismatch left.
const char* const kTrackBody = R"(
in vec2 vUV;
out vec4 fragColor;
uniform sampler2D uCurrent;
uniform sampler2D uGradient;
uniform sampler2D uReference;
uniform sampler2D uGuess;
uniform vec2 uSize;
const float kMinEigen = 2.0e-3;
void main() {
    vec2 texel = 1.0 / uSize;
    vec2 u = texture( uGuess, vUV ).xy * uSize;
    float values[16];
    vec2 slopes[16];
    float gxx = 0.0;
    float gxy = 0.0;
    float gyy = 0.0;
    for ( int k = 0; k < 16; ++k ) {
        vec2 o = vec2( float( k % 4 ), float( k / 4 ) ) - 1.5;
        // The values from the luma itself, as the reference's are: an
        // unchanged picture then matches exactly.
        values[k] = texture( uCurrent, vUV + o * texel ).r;
        vec2 s = texture( uGradient, vUV + o * texel ).yz;
        slopes[k] = s;
        gxx += s.x * s.x;
        gxy += s.x * s.y;
        gyy += s.y * s.y;
    }
    float det = gxx * gyy - gxy * gxy;
    float halfTrace = 0.5 * ( gxx + gyy );
    float minEigen = halfTrace - sqrt( max( halfTrace * halfTrace - det, 0.0 ) );
    bool textured = minEigen > kMinEigen;
    float mismatch = 0.0;
    for ( int step = 0; step < 3; ++step ) {
        vec2 b = vec2( 0.0 );
        mismatch = 0.0;
        for ( int k = 0; k < 16; ++k ) {
            vec2 o = vec2( float( k % 4 ), float( k / 4 ) ) - 1.5;
            float e = values[k] - texture( uReference, vUV + ( o + u ) * texel ).r;
            b += slopes[k] * e;
            mismatch += e * e;
        }
        // The last pass only measures what the steps left.
        if ( step == 2 || !textured ) break;
        vec2 delta = vec2( gyy * b.x - gxy * b.y, gxx * b.y - gxy * b.x ) / det;
        u += clamp( delta, vec2( -2.0 ), vec2( 2.0 ) );
    }
    fragColor = vec4( u / uSize, mismatch / 16.0, 0.0 );
}
)";

// The performer's motion around each texel: the motion of what was person in
// the reference (its mask where the motion says the content was), weighted
// by nearness and by how well the motion matched, over 7 x 7 texels. Away
// from anyone it is zero; under kStillTexels it is zero exactly.
const char* const kPersonBody = R"(
in vec2 vUV;
out vec4 fragColor;
uniform sampler2D uFlow;
uniform sampler2D uMask;
uniform vec4 uMaskRoi;
uniform vec2 uSize;
const float kStillTexels = 0.25;
const float kMismatchWeight = 200.0;
float maskAt( vec2 p ) {
    vec2 c = ( p - uMaskRoi.xy ) / uMaskRoi.zw;
    if ( c.x < 0.0 || c.x > 1.0 || c.y < 0.0 || c.y > 1.0 ) return 0.0;
    return texture( uMask, c ).r;
}
void main() {
    vec2 texel = 1.0 / uSize;
    vec2 sum = vec2( 0.0 );
    float weights = 0.0;
    for ( int j = -3; j <= 3; ++j ) {
        for ( int i = -3; i <= 3; ++i ) {
            vec2 q = vUV + vec2( float( i ), float( j ) ) * texel;
            vec3 f = texture( uFlow, q ).xyz;
            float w = maskAt( q + f.xy ) * exp( -float( i * i + j * j ) / 8.0 ) * exp( -f.z * kMismatchWeight );
            sum += w * f.xy;
            weights += w;
        }
    }
    vec2 m = weights > 0.05 ? sum / weights : vec2( 0.0 );
    float texels = length( m * uSize );
    fragColor = vec4( m * smoothstep( kStillTexels, 2.0 * kStillTexels, texels ), 0.0, 0.0 );
}
)";

void drawInto(RenderTarget& target, uint32_t outputFramebuffer, GLuint vertexArray) {
    target.bind(outputFramebuffer);
    glViewport(0, 0, target.texture.width, target.texture.height);
    drawFullscreen(vertexArray);
}

}  // namespace

void motionFieldSize(int32_t width, int32_t height, int32_t& columns, int32_t& rows) {
    const int64_t w = std::max(1, width);
    const int64_t h = std::max(1, height);
    if (w >= h) {
        columns = kMotionSide;
        rows = static_cast<int32_t>(std::max<int64_t>(4, (kMotionSide * h + w / 2) / w));
    } else {
        rows = kMotionSide;
        columns = static_cast<int32_t>(std::max<int64_t>(4, (kMotionSide * w + h / 2) / h));
    }
}

bool MotionField::initGL() {
    glReady = false;
    if (!ensureVertexArray(vertexArray)) return false;
    if (!lumaProgram.link(kFullscreenVertexShader, reductionPassSource(kLumaBody).c_str(), "motion-luma")) return false;
    if (!downProgram.link(kFullscreenVertexShader, passSource(kDownBody).c_str(), "motion-down")) return false;
    if (!gradientProgram.link(kFullscreenVertexShader, passSource(kGradientBody).c_str(), "motion-gradient"))
        return false;
    if (!trackProgram.link(kFullscreenVertexShader, passSource(kTrackBody).c_str(), "motion-track")) return false;
    if (!personProgram.link(kFullscreenVertexShader, passSource(kPersonBody).c_str(), "motion-person")) return false;
    const uint16_t zero[2] = {0, 0};  // binary16 zeros
    if (!zeroMotion.create(1, 1, GL_RG16F, true, false, zero)) return false;
    std::fill(snapshotTimes, snapshotTimes + kMotionSnapshots, -1.0);
    referenceTime = -1.0;
    hasMotion = false;
    glReady = true;
    return true;
}

void MotionField::deinitGL() {
    for (RenderTarget& t : snapshots) t.release();
    for (int level = 0; level < kMotionLevels; ++level) {
        reference[level].release();
        currentLuma[level].release();
        gradient[level].release();
        flow[level].release();
    }
    person.release();
    zeroMotion.release();
    lumaProgram.release();
    downProgram.release();
    gradientProgram.release();
    trackProgram.release();
    personProgram.release();
    releaseVertexArray(vertexArray);
    std::fill(snapshotTimes, snapshotTimes + kMotionSnapshots, -1.0);
    referenceTime = -1.0;
    hasMotion = false;
    glReady = false;
}

bool MotionField::levels(int32_t width, int32_t height) {
    int32_t c = 0;
    int32_t r = 0;
    motionFieldSize(width, height, c, r);
    if (c != columns[0] || r != rows[0]) {
        // Another frame size: what was kept is of another picture.
        std::fill(snapshotTimes, snapshotTimes + kMotionSnapshots, -1.0);
        referenceTime = -1.0;
        hasMotion = false;
    }
    for (int level = 0; level < kMotionLevels; ++level) {
        columns[level] = c;
        rows[level] = r;
        c = std::max(1, (c + 1) / 2);
        r = std::max(1, (r + 1) / 2);
    }
    return true;
}

void MotionField::lumaOf(uint32_t inputTexture, float maxU, float maxV) {
    glUseProgram(lumaProgram.id);
    bindTextureUnit(lumaProgram, "uIn", 0, inputTexture);
    setUniform2f(lumaProgram, "uMax", maxU, maxV);
    // Samples over one and a half texels: the smoother the picture, the
    // further a window's gradient predicts how it changes when it moves.
    setUniform2f(lumaProgram, "uStep", 2.0f / static_cast<float>(columns[0]), 2.0f / static_cast<float>(rows[0]));
}

void MotionField::snapshot(uint32_t inputTexture, float maxU, float maxV, int32_t width, int32_t height,
                           double time, uint32_t outputFramebuffer) {
    if (!glReady || !levels(width, height)) return;
    // The oldest, but never the one the motion is measured from.
    int oldest = -1;
    for (int i = 0; i < kMotionSnapshots; ++i) {
        if (i == referenceSnapshot && referenceTime >= 0.0) continue;
        if (oldest < 0 || snapshotTimes[i] < snapshotTimes[oldest]) oldest = i;
    }
    RenderTarget& target = snapshots[oldest];
    snapshotTimes[oldest] = -1.0;
    if (!target.ensure(columns[0], rows[0], GL_R16F, true, false)) return;
    glDisable(GL_BLEND);
    lumaOf(inputTexture, maxU, maxV);
    drawInto(target, outputFramebuffer, vertexArray);
    // A clock that started again (the host paused) makes the kept pictures'
    // times ambiguous: only the newest keeps its time.
    for (int i = 0; i < kMotionSnapshots; ++i)
        if (i != oldest && snapshotTimes[i] >= time) snapshotTimes[i] = -1.0;
    snapshotTimes[oldest] = time;
}

bool MotionField::useReference(double time, uint32_t outputFramebuffer) {
    referenceTime = -1.0;
    hasMotion = false;
    if (!glReady) return false;
    int found = -1;
    for (int i = 0; i < kMotionSnapshots && found < 0; ++i)
        if (snapshotTimes[i] == time && time >= 0.0) found = i;
    if (found < 0) return false;
    // The levels below are made exactly as the current picture's are, so
    // that an unchanged picture matches at every level.
    glDisable(GL_BLEND);
    glUseProgram(downProgram.id);
    GLuint source = snapshots[found].texture.id;
    for (int level = 1; level < kMotionLevels; ++level) {
        if (!reference[level].ensure(columns[level], rows[level], GL_R16F, true, false)) return false;
        bindTextureUnit(downProgram, "uSource", 0, source);
        drawInto(reference[level], outputFramebuffer, vertexArray);
        source = reference[level].texture.id;
    }
    referenceSnapshot = found;
    referenceTime = time;
    return true;
}

bool MotionField::readPersonMotion(uintptr_t offset) const {
    if (!hasMotion || person.framebuffer == 0) return false;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, person.framebuffer);
    glReadPixels(0, 0, columns[0], rows[0], GL_RGBA, GL_FLOAT, reinterpret_cast<void*>(offset));
    return true;
}

GLuint MotionField::referenceLevel(int level) const {
    return level == 0 ? snapshots[referenceSnapshot].texture.id : reference[level].texture.id;
}

void MotionField::estimate(uint32_t inputTexture, float maxU, float maxV, const MaskView& mask,
                           uint32_t outputFramebuffer) {
    hasMotion = false;
    if (!glReady || referenceTime < 0.0) return;
    for (int level = 0; level < kMotionLevels; ++level) {
        if (!currentLuma[level].ensure(columns[level], rows[level], GL_R16F, true, false) ||
            !gradient[level].ensure(columns[level], rows[level], GL_RGBA16F, true, false) ||
            !flow[level].ensure(columns[level], rows[level], GL_RGBA16F, true, false))
            return;
    }
    if (!person.ensure(columns[0], rows[0], GL_RG16F, true, false)) return;
    glDisable(GL_BLEND);

    // The current picture's pyramid, with gradients.
    lumaOf(inputTexture, maxU, maxV);
    drawInto(currentLuma[0], outputFramebuffer, vertexArray);
    glUseProgram(downProgram.id);
    for (int level = 1; level < kMotionLevels; ++level) {
        bindTextureUnit(downProgram, "uSource", 0, currentLuma[level - 1].texture.id);
        drawInto(currentLuma[level], outputFramebuffer, vertexArray);
    }
    glUseProgram(gradientProgram.id);
    for (int level = 0; level < kMotionLevels; ++level) {
        bindTextureUnit(gradientProgram, "uLuma", 0, currentLuma[level].texture.id);
        drawInto(gradient[level], outputFramebuffer, vertexArray);
    }

    // Coarse to fine.
    glUseProgram(trackProgram.id);
    for (int level = kMotionLevels - 1; level >= 0; --level) {
        bindTextureUnit(trackProgram, "uGradient", 0, gradient[level].texture.id);
        bindTextureUnit(trackProgram, "uReference", 1, referenceLevel(level));
        bindTextureUnit(trackProgram, "uGuess", 2,
                        level + 1 < kMotionLevels ? flow[level + 1].texture.id : zeroMotion.id);
        bindTextureUnit(trackProgram, "uCurrent", 3, currentLuma[level].texture.id);
        setUniform2f(trackProgram, "uSize", static_cast<float>(columns[level]), static_cast<float>(rows[level]));
        drawInto(flow[level], outputFramebuffer, vertexArray);
    }

    glUseProgram(personProgram.id);
    bindTextureUnit(personProgram, "uFlow", 0, flow[0].texture.id);
    bindTextureUnit(personProgram, "uMask", 1, mask.texture);
    setUniform4f(personProgram, "uMaskRoi", mask.roi);
    setUniform2f(personProgram, "uSize", static_cast<float>(columns[0]), static_cast<float>(rows[0]));
    drawInto(person, outputFramebuffer, vertexArray);

    for (int unit = 3; unit >= 0; --unit) {
        glActiveTexture(GL_TEXTURE0 + unit);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    glUseProgram(0);
    hasMotion = true;
}

}  // namespace fx
