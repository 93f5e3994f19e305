#include "analysis/motion.h"

#include <algorithm>
#include <numeric>
#include <string>

namespace fx {
namespace {

// The atlas's layout, set by setLevelUniforms; LEVELS is defined in front
// of it.
const char* const kAtlasSource = R"(
uniform vec2 uAtlas;
uniform vec4 uLevels[LEVELS];
)";

// passSource of an atlas pass: the level count and kAtlasSource in front of the body.
std::string atlasPassSource(const char* body) {
    const std::string text = "#define LEVELS " + std::to_string(kMotionLevels) + "\n" + kAtlasSource + body;
    return passSource(text.c_str());
}

// One level of the picture's luma pyramid in the atlas (uLevel: its x and
// y offsets, columns and rows in atlas texels; drawn into its own viewport
// there), reduced straight from the picture (reduce4x4) over one and a half
// of its texels. The snapshot of an analysed frame is made by the very same
// draws, so an unchanged picture matches it exactly at every level.
const char* const kLumaBody = R"(
in vec2 vUV;
out vec4 fragColor;
uniform vec4 uLevel;
void main() {
    fragColor = vec4( dot( reduce4x4( vUV, 2.0 / uLevel.zw ).rgb, vec3( 0.299, 0.587, 0.114 ) ) );
}
)";

// Whether the current picture is still the reference's scene, 0 to 1: the
// correlation of the two at the coarsest level, each less its mean and by
// its own contrast (so a change of light alone keeps it one). After a cut
// to another clip nothing in the new picture was in the reference, and the
// motion a search finds in it anyway is noise. The current picture's
// coarsest level is computed here as the pyramid's pass computes it: that
// pass is still drawing it.
const char* const kSceneBody = R"(
in vec2 vUV;
out vec4 fragColor;
uniform sampler2D uReference;
uniform vec4 uLevel;  // the coarsest level: its place in the atlas, its size
// The correlation under which the two are of different scenes (out: 0), and
// from which of the same (1). Unrelated photos correlate up to about 0.75 at
// this size, half of them under 0.1; frames of one shot with people moving
// in it 0.99.
const float kOtherScene = 0.2;
const float kSameScene = 0.4;
void main() {
    int columns = int( uLevel.z );
    int rows = int( uLevel.w );
    float n = float( columns * rows );
    float sumNow = 0.0, sumThen = 0.0, squaresNow = 0.0, squaresThen = 0.0, products = 0.0;
    for ( int j = 0; j < rows; ++j ) {
        for ( int i = 0; i < columns; ++i ) {
            vec2 p = ( vec2( float( i ), float( j ) ) + 0.5 ) / uLevel.zw;
            float now = dot( reduce4x4( p, 2.0 / uLevel.zw ).rgb, vec3( 0.299, 0.587, 0.114 ) );
            float then = texelFetch( uReference, ivec2( uLevel.xy ) + ivec2( i, j ), 0 ).r;
            sumNow += now;
            sumThen += then;
            squaresNow += now * now;
            squaresThen += then * then;
            products += now * then;
        }
    }
    float spreadNow = squaresNow - sumNow * sumNow / n;
    float spreadThen = squaresThen - sumThen * sumThen / n;
    float covariance = products - sumNow * sumThen / n;
    // A picture of about one grey at this size has no layout to compare (a
    // blackout, or a small performer on a dark stage): the same scene, as
    // far as this can tell; the windows themselves find nothing to track
    // in a plain reference.
    bool plain = spreadNow < 1.0e-4 * n || spreadThen < 1.0e-4 * n;
    float correlation = plain ? 1.0 : covariance / sqrt( spreadNow * spreadThen );
    fragColor = vec4( smoothstep( kOtherScene, kSameScene, correlation ) );
}
)";

// Lucas-Kanade, coarse to fine, for this texel on its own: at each level
// from COARSEST to the finest, the motion u (texels) that makes the reference
// around this point plus u look like the current picture around it, over a
// 4 x 4 window of samples between texel centres, three Gauss-Newton steps from
// the coarser level's estimate (none above the coarsest, or with WARM the
// best of the last frame's motions around); the gradient by central
// differences of the current picture. All levels in one pass: a pass costs
// a software rasteriser more than repeating the coarse levels' little work
// for every texel. A window whose smaller eigenvalue of the gradient matrix
// is under kMinEigen cannot fix the motion in some direction: the coarser
// estimate stands. The windows are compared by their pattern, not their
// level: the stage light may change between the two pictures (a fade, a
// flash, a camera's exposure following it), and a motion fitted to a
// change of light alone threw the mask across the picture. So each window
// is taken less its mean (the light's offset, a parameter of its own: the
// gradient matrix is less the mean gradient's part too, or the steps come
// out short and the mask trails), and its contrast is matched to the
// current window's where the two differ by more than kSameContrast. Within
// that the contrast is left as it is: at a moving edge it changes as well,
// and a gain fitted to it held the motion back. Out: xy the motion in
// picture fractions, z the finest window's mean squared mismatch before its
// last step, w how much the texel counts towards the performer's motion:
// whether its content was person in the reference (the mask where the
// motion says it was), how well the motion explains the picture, and how
// much texture the window has to fix it by.
// Each use is a program of its own, its levels and start fixed when it is
// compiled: a software rasteriser runs both sides of a branch on a uniform,
// and every pass of a loop whose bounds it cannot see.
const char* const kTrackBody = R"(
in vec2 vUV;
out vec4 fragColor;
uniform sampler2D uCurrent;
uniform sampler2D uReference;
uniform sampler2D uMask;
uniform vec4 uMaskRoi;
uniform vec2 uScene;  // the texel of the current atlas that says whether the scene is the reference's
#if WARM
uniform sampler2D uPrevious;  // the last frame's motion from the same reference, spread
uniform vec2 uPreviousBlock;
uniform vec2 uPreviousField;
uniform sampler2D uPreviousCurrent;  // and the last frame's atlas
#endif
const float kMinEigen = 2.0e-3;
// Contrasts within this (the log of their ratio, about 15 %) are the same.
const float kSameContrast = 0.14;
// A reference window whose values spread less than this (squared, summed:
// a hundredth of the luma range on average) is plain.
const float kPlainSpread = 1.6e-3;
const float kMismatchWeight = 200.0;
// A window's least gradient eigenvalue at which it counts half towards the
// performer's motion: a plain shirt fits any motion about as well, and says
// nothing about the performer's.
const float kTextureHalf = 1.0e-2;
// The picture position this texel tracks: the centre of the finest level's
// texel under it. The finest level is tracked on a grid half its size a
// side (the performer's motion reads no more of it), each texel at one of
// the finest level's own texel centres.
vec2 trackedPoint() {
    vec2 size = uLevels[0].zw;
    return ( floor( vUV * size ) + 0.5 ) / size;
}
float maskAt( vec2 p ) {
    vec2 c = ( p - uMaskRoi.xy ) / uMaskRoi.zw;
    if ( c.x < 0.0 || c.x > 1.0 || c.y < 0.0 || c.y > 1.0 ) return 0.0;
    return texture( uMask, c ).r;
}
// Texel coordinates of a level (centres at +0.5), kept inside it, in the atlas.
vec2 atlasAt( vec4 level, vec2 p ) {
    return ( clamp( p, vec2( 0.5 ), level.zw - 0.5 ) + level.xy ) / uAtlas;
}
// The current picture around this texel at a level: the 4 x 4 window's
// samples and the neighbours their gradients need, a 6 x 6 lattice one
// texel apart (index i + 6 j, from here - 2.5) without its unused corners.
// Read once, for the window, its gradients, the choice of where to start
// and the check for an unchanged picture alike.
void readLattice( vec4 level, vec2 point, out float lattice[36] ) {
    vec2 here = point * level.zw;
    for ( int k = 0; k < 36; ++k ) {
        int i = k % 6;
        int j = k / 6;
        bool corner = ( i == 0 || i == 5 ) && ( j == 0 || j == 5 );
        lattice[k] = corner ? 0.0 : texture( uCurrent, atlasAt( level, here + vec2( float( i ), float( j ) ) - 2.5 ) ).r;
    }
}
// One level: the motion from `motion` (picture fractions) on.
vec2 track( vec4 level, vec2 point, float lattice[36], vec2 motion, out float mismatch, out float detail ) {
    vec2 here = point * level.zw;
    vec2 u = motion * level.zw;
    float values[16];
    vec2 slopes[16];
    float gxx = 0.0;
    float gxy = 0.0;
    float gyy = 0.0;
    float mean = 0.0;
    vec2 meanSlope = vec2( 0.0 );
    for ( int k = 0; k < 16; ++k ) {
        int c = ( k / 4 + 1 ) * 6 + k % 4 + 1;
        values[k] = lattice[c];
        mean += values[k];
        vec2 g = 0.5 * vec2( lattice[c + 1] - lattice[c - 1], lattice[c + 6] - lattice[c - 6] );
        slopes[k] = g;
        meanSlope += g;
        gxx += g.x * g.x;
        gxy += g.x * g.y;
        gyy += g.y * g.y;
    }
    mean /= 16.0;
    meanSlope /= 16.0;
    gxx -= 16.0 * meanSlope.x * meanSlope.x;
    gxy -= 16.0 * meanSlope.x * meanSlope.y;
    gyy -= 16.0 * meanSlope.y * meanSlope.y;
    float spread = 0.0;
    for ( int k = 0; k < 16; ++k ) {
        values[k] -= mean;
        spread += values[k] * values[k];
    }
    float det = gxx * gyy - gxy * gxy;
    float halfTrace = 0.5 * ( gxx + gyy );
    float minEigen = halfTrace - sqrt( max( halfTrace * halfTrace - det, 0.0 ) );
    bool textured = minEigen > kMinEigen;
    detail = minEigen;
    mismatch = 0.0;
    for ( int step = 0; step < 3; ++step ) {
        float samples[16];
        float sampleMean = 0.0;
        for ( int k = 0; k < 16; ++k ) {
            vec2 at = here + u + vec2( float( k % 4 ), float( k / 4 ) ) - 1.5;
            samples[k] = texture( uReference, atlasAt( level, at ) ).r;
            sampleMean += samples[k];
        }
        sampleMean /= 16.0;
        float sampleSpread = 0.0;
        for ( int k = 0; k < 16; ++k ) {
            samples[k] -= sampleMean;
            sampleSpread += samples[k] * samples[k];
        }
        // The log of the contrast the light gained, beyond what counts as
        // the same; an unchanged window's is exactly none.
        float contrast = sampleSpread > 1.0e-8 ? 0.5 * log( max( spread, 1.0e-8 ) / sampleSpread ) : 0.0;
        float beyond = max( abs( contrast ) - kSameContrast, 0.0 );
        float gain = beyond > 0.0 ? exp( sign( contrast ) * min( beyond, 1.4 ) ) : 1.0;
        vec2 b = vec2( 0.0 );
        mismatch = 0.0;
        for ( int k = 0; k < 16; ++k ) {
            float e = values[k] - gain * samples[k];
            b += slopes[k] * e;
            mismatch += e * e;
        }
        // Nothing in the reference here to find the window in (a plain wall,
        // a blackout): the estimate stands.
        if ( !textured || sampleSpread < kPlainSpread ) break;
        vec2 delta = vec2( gyy * b.x - gxy * b.y, gxx * b.y - gxy * b.x ) / det;
        u += clamp( delta, vec2( -2.0 ), vec2( 2.0 ) );
    }
    return u / level.zw;
}
// The squared mismatch of the window's middle 2 x 2 samples at a level with
// the motion `motion`: enough to choose where the search starts.
float mismatchOf( vec4 level, vec2 point, float lattice[36], vec2 motion ) {
    vec2 here = point * level.zw;
    vec2 u = motion * level.zw;
    float sum = 0.0;
    for ( int k = 0; k < 4; ++k ) {
        vec2 s = here + vec2( float( k % 2 ), float( k / 2 ) ) - 0.5;
        float e = lattice[( k / 2 + 2 ) * 6 + k % 2 + 2] - texture( uReference, atlasAt( level, s + u ) ).r;
        sum += e * e;
    }
    return sum;
}
#if WARM
// Whether every sample this texel's window and its gradients read is the
// last frame's.
bool unchanged( vec4 level, vec2 point, float lattice[36] ) {
    vec2 here = point * level.zw;
    for ( int k = 0; k < 36; ++k ) {
        int i = k % 6;
        int j = k / 6;
        if ( ( i == 0 || i == 5 ) && ( j == 0 || j == 5 ) ) continue;
        vec2 s = atlasAt( level, here + vec2( float( i ), float( j ) ) - 2.5 );
        if ( lattice[k] != texture( uPreviousCurrent, s ).r ) return false;
    }
    return true;
}
#endif
void main() {
    float mismatch = 0.0;
    float detail = 0.0;
    float lattice[36];
    vec2 point = trackedPoint();
    vec2 motion = vec2( 0.0 );
#if WARM
    // The finest level alone.
    readLattice( uLevels[0], point, lattice );
    ivec2 at = ivec2( vUV * uPreviousField );
    vec4 previous = spreadTexel( uPrevious, uPreviousBlock, at );
    if ( unchanged( uLevels[0], point, lattice ) ) {
        fragColor = previous;
        return;
    }
    // No coarse levels this frame: the last frame's motion here or two
    // of the finest level's texels away (the next texel of this grid),
    // whichever explains the picture best, so an edge moving into texels
    // whose last motion was the room's takes the motion of the texels
    // behind it.
    motion = previous.xy;
    float best = mismatchOf( uLevels[0], point, lattice, motion );
    ivec2 last = ivec2( uPreviousField ) - 1;
    for ( int k = 0; k < 4; ++k ) {
        ivec2 o = k < 2 ? ivec2( 2 * k - 1, 0 ) : ivec2( 0, 2 * k - 5 );
        vec2 m = spreadTexel( uPrevious, uPreviousBlock, clamp( at + o, ivec2( 0 ), last ) ).xy;
        float e = mismatchOf( uLevels[0], point, lattice, m );
        if ( e < best ) {
            best = e;
            motion = m;
        }
    }
    motion = track( uLevels[0], point, lattice, motion, mismatch, detail );
#else
    for ( int l = COARSEST; l >= 0; --l ) {
        readLattice( uLevels[l], point, lattice );
        motion = track( uLevels[l], point, lattice, motion, mismatch, detail );
    }
#endif
    mismatch /= 16.0;
    float textureWeight = detail / ( detail + kTextureHalf );
    float sameScene = texelFetch( uCurrent, ivec2( uScene ), 0 ).r;
    fragColor = vec4( motion, mismatch,
                      maskAt( point + motion ) * exp( -mismatch * kMismatchWeight ) * textureWeight * sameScene );
}
)";

// The performer's motion around each texel: the motion of what was person in
// the reference, over the 5 x 5 tracked texels around (two of the field's
// texels apart, the reach of two of its own texels), by the weight the
// track gave each (person, fitting, textured) and by nearness: the motion
// most of them agree on (within about half a texel), not their mean, which
// a few texels of the room seen past an arm or a plain shirt would pull
// towards none. It looks no further: two performers, or a head and the
// arms pushing below it, move apart, and a motion carried from further
// away moved a still head with the arms.
// Away from anyone it is zero; under kStillTexels (STILL) of the field's
// texel it is zero exactly.
const char* const kPersonBody = R"(
in vec2 vUV;
out vec4 fragColor;
uniform sampler2D uFlow;
uniform vec2 uFlowBlock;
uniform vec2 uTracked;  // the tracked texels a side, on this grid
uniform vec2 uFieldSize;  // the field's texels a side, the motion's unit
uniform sampler2D uCurrent;  // the current atlas, for its scene texel
uniform vec2 uScene;
// Agreement of two motions in field texels: full when the same, half at
// about 0.4 texels apart, none from 0.6. A software rasteriser pays for
// every exp() in these loops; this costs a few multiplies.
float agree( vec2 a, vec2 b ) {
    vec2 d = a - b;
    return max( 1.0 - dot( d, d ) / 0.36, 0.0 );
}
// How much of the weighted motions agrees with `candidate`.
float supportOf( vec2 motions[25], float weights[25], vec2 candidate ) {
    float s = 0.0;
    for ( int b = 0; b < 25; ++b ) s += weights[b] * agree( motions[b], candidate );
    return s;
}
// The weighted mean of the motions that agree with `around` (itself where
// none does).
vec2 meanAgreeing( vec2 motions[25], float weights[25], vec2 around ) {
    vec2 sum = vec2( 0.0 );
    float sumWeight = 0.0;
    for ( int b = 0; b < 25; ++b ) {
        float w = weights[b] * agree( motions[b], around );
        sum += w * motions[b];
        sumWeight += w;
    }
    return sumWeight > 1.0e-6 ? sum / sumWeight : around;
}
void main() {
    ivec2 last = ivec2( uTracked ) - 1;
    ivec2 centre = ivec2( vUV * uTracked );
    // The motions in field texels, and their weights.
    vec2 near[25];
    float nearWeight[25];
    float weights = 0.0;
    for ( int k = 0; k < 25; ++k ) {
        ivec2 o = ivec2( k % 5 - 2, k / 5 - 2 );
        vec4 f = spreadTexel( uFlow, uFlowBlock, clamp( centre + o, ivec2( 0 ), last ) );
        near[k] = f.xy * uFieldSize;
        nearWeight[k] = f.w * exp( -float( o.x * o.x + o.y * o.y ) / 4.5 );
        weights += nearWeight[k];
    }
    float support = 0.0;
    vec2 mode = vec2( 0.0 );
    // The candidates: the nearest 3 x 3 taps.
    for ( int c = 0; c < 9; ++c ) {
        int a = ( c / 3 + 1 ) * 5 + c % 3 + 1;
        float s = supportOf( near, nearWeight, near[a] );
        if ( s > support ) {
            support = s;
            mode = near[a];
        }
    }
    vec2 m = weights > 0.05 ? meanAgreeing( near, nearWeight, mode ) : vec2( 0.0 );
    float texels = length( m );
    // B: whether the picture is the reference's scene at all, for the
    // worker, to whom a motion of none would say the picture stood still.
    fragColor = vec4( m / uFieldSize * smoothstep( STILL, 2.0 * STILL, texels ),
                      texelFetch( uCurrent, ivec2( uScene ), 0 ).r, 0.0 );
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

void MotionField::personMotionSize(int32_t width, int32_t height, int32_t& columns, int32_t& rows) {
    motionFieldSize(width, height, columns, rows);
    columns = std::max(1, (columns + 1) / 2);
    rows = std::max(1, (rows + 1) / 2);
}

bool MotionField::initGL() {
    glReady = false;
    if (!ensureVertexArray(vertexArray)) return false;
    if (!lumaProgram.link(kFullscreenVertexShader, reductionPassSource(kLumaBody).c_str(), "motion-luma") ||
        !sceneProgram.link(kFullscreenVertexShader, reductionPassSource(kSceneBody).c_str(), "motion-scene"))
        return false;
    // Every level; the finest from the last frame's motion.
    const auto trackSource = [](int coarsest, bool warm) {
        const std::string defines = "#define COARSEST " + std::to_string(coarsest) +
                                    "\n#define WARM " + (warm ? "1" : "0") + "\n";
        return atlasPassSource((defines + kSpreadSampleSource + kTrackBody).c_str());
    };
    if (!trackProgram.link(kSpreadVertexShader, trackSource(kMotionLevels - 1, false).c_str(), "motion-track") ||
        !warmProgram.link(kSpreadVertexShader, trackSource(0, true).c_str(), "motion-track-warm"))
        return false;
    const std::string personSource = passSource(
        ("#define STILL " + std::to_string(kStillTexels) + "\n" + kSpreadSampleSource + kPersonBody).c_str());
    if (!personProgram.link(kFullscreenVertexShader, personSource.c_str(), "motion-person")) return false;
    if (!flowSpread[0].initGL() || !flowSpread[1].initGL()) return false;
    latestFlowSerial = 0;
    const uint16_t zero[2] = {0, 0};  // binary16 zeros
    if (!zeroMotion.create(1, 1, GL_RG16F, Filter::Linear, Wrap::Clamp, zero)) return false;
    std::fill(snapshotTimes, snapshotTimes + kMotionSnapshots, -1.0);
    std::iota(snapshotAtlas, snapshotAtlas + kMotionSnapshots, 0);
    currentAtlas[0] = kMotionSnapshots;
    currentAtlas[1] = kMotionSnapshots + 1;
    referenceTime = -1.0;
    hasMotion = false;
    glReady = true;
    return true;
}

void MotionField::deinitGL() {
    for (RenderTarget& t : atlases) t.release();
    flow.release();
    person.release();
    zeroMotion.release();
    lumaProgram.release();
    sceneProgram.release();
    trackProgram.release();
    warmProgram.release();
    personProgram.release();
    flowSpread[0].deinitGL();
    flowSpread[1].deinitGL();
    latestFlowSerial = 0;
    releaseVertexArray(vertexArray);
    std::fill(snapshotTimes, snapshotTimes + kMotionSnapshots, -1.0);
    referenceTime = -1.0;
    hasMotion = false;
    glReady = false;
}

void MotionField::levels(int32_t width, int32_t height) {
    int32_t c = 0;
    int32_t r = 0;
    motionFieldSize(width, height, c, r);
    if (c != columns[0] || r != rows[0]) {
        // Another frame size: what was kept is of another picture.
        std::fill(snapshotTimes, snapshotTimes + kMotionSnapshots, -1.0);
        referenceTime = -1.0;
        hasMotion = false;
        latestFlowSerial = 0;
    }
    for (int level = 0; level < kMotionLevels; ++level) {
        columns[level] = c;
        rows[level] = r;
        c = std::max(1, (c + 1) / 2);
        r = std::max(1, (r + 1) / 2);
    }
    // Where the levels lie. A software rasteriser gives each 64 x 64 tile
    // of a target to one thread, and the finest level is most of the
    // pyramid's work: it lies across the corner of four tiles, about a
    // quarter in each; the second level in a tile of its own to their
    // right, the coarser ones in the tile below that.
    constexpr int32_t kTile = 64;
    offsetX[0] = kTile - columns[0] / 2;
    offsetY[0] = kTile - rows[0] / 2;
    offsetX[1] = 2 * kTile;
    offsetY[1] = 0;
    int32_t right = offsetX[1] + columns[1];
    int32_t top = std::max(offsetY[0] + rows[0], rows[1]);
    for (int level = 2; level < kMotionLevels; ++level) {
        offsetX[level] = level == 2 ? 2 * kTile : offsetX[level - 1] + columns[level - 1];
        offsetY[level] = kTile;
        right = std::max(right, offsetX[level] + columns[level]);
        top = std::max(top, offsetY[level] + rows[level]);
    }
    // The scene texel beside the coarsest level.
    sceneX = offsetX[kMotionLevels - 1] + columns[kMotionLevels - 1];
    sceneY = kTile;
    right = std::max(right, sceneX + 1);
    top = std::max(top, sceneY + 1);
    atlasColumns = right;
    atlasRows = top;
    personMotionSize(width, height, personColumns, personRows);
}

void MotionField::setLevelUniforms(GlProgram& program) {
    for (int level = 0; level < kMotionLevels; ++level) {
        const std::string name = "uLevels[" + std::to_string(level) + "]";
        const float at[4] = {static_cast<float>(offsetX[level]), static_cast<float>(offsetY[level]),
                             static_cast<float>(columns[level]), static_cast<float>(rows[level])};
        setUniform4f(program, name.c_str(), at);
    }
    setUniform2f(program, "uAtlas", static_cast<float>(atlasColumns), static_cast<float>(atlasRows));
    setUniform2f(program, "uScene", static_cast<float>(sceneX), static_cast<float>(sceneY));
}

void MotionField::drawLuma(uint32_t inputTexture, float maxU, float maxV, RenderTarget& atlas,
                           uint32_t outputFramebuffer) {
    glUseProgram(lumaProgram.id);
    bindTextureUnit(lumaProgram, "uIn", 0, inputTexture);
    setUniform2f(lumaProgram, "uMax", maxU, maxV);
    atlas.bind(outputFramebuffer);
    for (int level = 0; level < kMotionLevels; ++level) {
        const float at[4] = {static_cast<float>(offsetX[level]), static_cast<float>(offsetY[level]),
                             static_cast<float>(columns[level]), static_cast<float>(rows[level])};
        setUniform4f(lumaProgram, "uLevel", at);
        glViewport(offsetX[level], offsetY[level], columns[level], rows[level]);
        drawFullscreen(vertexArray);
    }
}

bool MotionField::snapshotHolds(int atlas) const {
    return std::find(snapshotAtlas, snapshotAtlas + kMotionSnapshots, atlas) != snapshotAtlas + kMotionSnapshots;
}

int MotionField::freeAtlas() const {
    // One is always free: two more atlases than snapshots.
    for (int atlas = 0;; ++atlas)
        if (atlas != currentAtlas[latestFlow] && !snapshotHolds(atlas)) return atlas;
}

void MotionField::snapshot(uint32_t inputTexture, float maxU, float maxV, int32_t width, int32_t height,
                           double time, bool measured, uint32_t outputFramebuffer) {
    if (!glReady) return;
    levels(width, height);
    // The oldest, but never the one the motion is measured from.
    int oldest = -1;
    for (int i = 0; i < kMotionSnapshots; ++i) {
        if (i == referenceSnapshot && referenceTime >= 0.0) continue;
        if (oldest < 0 || snapshotTimes[i] < snapshotTimes[oldest]) oldest = i;
    }
    snapshotTimes[oldest] = -1.0;
    const int latest = currentAtlas[latestFlow];
    if (measured && hasMotion && !snapshotHolds(latest)) {
        // The estimate drew this picture's pyramid a moment ago, by the very
        // same draws: kept as it is.
        snapshotAtlas[oldest] = latest;
    } else {
        // Never over the last frame's pyramid, which the next frame compares with.
        if (snapshotAtlas[oldest] == latest) snapshotAtlas[oldest] = freeAtlas();
        RenderTarget& target = atlases[snapshotAtlas[oldest]];
        if (!target.ensure(atlasColumns, atlasRows, GL_R16F, Filter::Linear, Wrap::Clamp)) return;
        glDisable(GL_BLEND);
        drawLuma(inputTexture, maxU, maxV, target, outputFramebuffer);
    }
    // A clock that started again (the host paused) makes the kept pictures'
    // times ambiguous: only the newest keeps its time.
    for (int i = 0; i < kMotionSnapshots; ++i)
        if (i != oldest && snapshotTimes[i] >= time) snapshotTimes[i] = -1.0;
    snapshotTimes[oldest] = time;
    snapshotSerials[oldest] = ++lastSerial;
}

bool MotionField::useReference(double time) {
    referenceTime = -1.0;
    hasMotion = false;
    if (!glReady) return false;
    int found = -1;
    for (int i = 0; i < kMotionSnapshots && found < 0; ++i)
        if (snapshotTimes[i] == time && time >= 0.0) found = i;
    if (found < 0) return false;
    referenceSnapshot = found;
    referenceTime = time;
    return true;
}

bool MotionField::readPersonMotion(uintptr_t offset) const {
    if (!hasMotion || person.framebuffer == 0) return false;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, person.framebuffer);
    glReadPixels(0, 0, personColumns, personRows, GL_RGBA, GL_FLOAT, reinterpret_cast<void*>(offset));
    return true;
}

void MotionField::estimate(uint32_t inputTexture, float maxU, float maxV, const MaskView& mask,
                           uint32_t outputFramebuffer) {
    hasMotion = false;
    if (!glReady || referenceTime < 0.0) return;
    const int write = 1 - latestFlow;
    RenderTarget& previous = atlases[currentAtlas[latestFlow]];
    // Warm from the last frame's motion only when it was measured from this
    // reference, on a field of this size.
    const bool warm = latestFlowSerial == snapshotSerials[referenceSnapshot] &&
                      flowSpread[latestFlow].ensure(personColumns, personRows, GL_RGBA16F) &&
                      previous.ensure(atlasColumns, atlasRows, GL_R16F, Filter::Linear, Wrap::Clamp);
    if (!flowSpread[write].ensure(personColumns, personRows, GL_RGBA16F)) return;
    currentAtlas[write] = freeAtlas();
    RenderTarget& current = atlases[currentAtlas[write]];
    if (!current.ensure(atlasColumns, atlasRows, GL_R16F, Filter::Linear, Wrap::Clamp)) return;
    if (!person.ensure(personColumns, personRows, GL_RGBA16F, Filter::Linear, Wrap::Clamp)) return;
    glDisable(GL_BLEND);
    drawLuma(inputTexture, maxU, maxV, current, outputFramebuffer);
    // Beside it, whether this is still the reference's scene.
    constexpr int kCoarsest = kMotionLevels - 1;
    glUseProgram(sceneProgram.id);
    bindTextureUnit(sceneProgram, "uIn", 0, inputTexture);
    bindTextureUnit(sceneProgram, "uReference", 1, atlases[snapshotAtlas[referenceSnapshot]].texture.id);
    setUniform2f(sceneProgram, "uMax", maxU, maxV);
    const float coarsest[4] = {static_cast<float>(offsetX[kCoarsest]), static_cast<float>(offsetY[kCoarsest]),
                               static_cast<float>(columns[kCoarsest]), static_cast<float>(rows[kCoarsest])};
    setUniform4f(sceneProgram, "uLevel", coarsest);
    glViewport(sceneX, sceneY, 1, 1);
    drawFullscreen(vertexArray);

    // Every level in one pass, on every rasteriser thread, each texel
    // following its own point down them. Measured from this reference a
    // frame ago, the last frame's motion is a texel or so from this one's at
    // most, within the finest level's reach, and the coarse levels are not
    // asked again.
    const auto use = [&](GlProgram& program) {
        glUseProgram(program.id);
        bindTextureUnit(program, "uCurrent", 0, current.texture.id);
        bindTextureUnit(program, "uReference", 1, atlases[snapshotAtlas[referenceSnapshot]].texture.id);
        bindTextureUnit(program, "uMask", 2, mask.texture);
        setUniform4f(program, "uMaskRoi", mask.roi);
        setLevelUniforms(program);
    };
    GlProgram& track = warm ? warmProgram : trackProgram;
    use(track);
    if (warm) {
        flowSpread[latestFlow].bindBlocks(warmProgram, "uPrevious", 4, "uPreviousBlock", "uPreviousField");
        bindTextureUnit(warmProgram, "uPreviousCurrent", 5, previous.texture.id);
    }
    flowSpread[write].draw(track, vertexArray, outputFramebuffer);
    latestFlow = write;
    latestFlowSerial = snapshotSerials[referenceSnapshot];
    flowGathered = false;

    // The performer's motion reads the field from its blocks: no pass to
    // put them back together.
    glUseProgram(personProgram.id);
    flowSpread[latestFlow].bindBlocks(personProgram, "uFlow", 0, "uFlowBlock", "uTracked");
    setUniform2f(personProgram, "uFieldSize", static_cast<float>(columns[0]), static_cast<float>(rows[0]));
    bindTextureUnit(personProgram, "uCurrent", 1, current.texture.id);
    setUniform2f(personProgram, "uScene", static_cast<float>(sceneX), static_cast<float>(sceneY));
    drawInto(person, outputFramebuffer, vertexArray);

    for (int unit = 5; unit >= 0; --unit) {
        glActiveTexture(GL_TEXTURE0 + unit);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    glUseProgram(0);
    hasMotion = true;
}

GLuint MotionField::pictureMotion() {
    if (!flowGathered && flow.ensure(personColumns, personRows, GL_RGBA16F, Filter::Linear, Wrap::Clamp)) {
        flowSpread[latestFlow].gather(flow, vertexArray, 0);
        glUseProgram(0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        flowGathered = true;
    }
    return flow.texture.id;
}

}  // namespace fx
