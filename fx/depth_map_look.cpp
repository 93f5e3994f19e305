/*
 * Builds the GLSL for a grey depth picture. Room and performer get separate levels, blended by the
 * person mask; without a mask, one level spans the far to near range instead. Estimated depth
 * steers these levels once uHasDepth is 1, and until then the blurred brightness stands in, with a
 * floor ramp for the room.
 */
#include "fx/depth_input.h"
#include "fx/depth_map.h"

namespace fx {

namespace {

// Reads its parameters by the names depthMapLookSource defines from the rows
// of fx/depth_map_params.h. P_SMOOTH goes unread: Smooth sets the radius of
// the low layer on the C++ side.
const char* const kLookSamplers = R"(
uniform sampler2D uLow;
uniform sampler2D uFine;
)";

// Both layers carry brightness in r and the person mask in g. Where the blurred mask spills past
// the sharp one, roomDepth averages eight taps weighted by 1 - person, and min() lets that only
// lower the nearness; if nearly all taps hit the performer (weight sum up to 0.05), the pixel's
// own depth is used. At the defaults farLevel is 0.0925 and nearLevel 0.6. Dots are added after
// the inversion and scaled by 1 - level, so they brighten either version without passing 1: level
// 0.5 with a full 0.4 dot gives 0.7. The final multiplication by alpha keeps the output
// premultiplied.
const char* const kLookBody = R"(
const vec2 kRing[8] = vec2[8](
    vec2( 1.0, 0.0 ), vec2( 0.7071068, 0.7071068 ), vec2( 0.0, 1.0 ), vec2( -0.7071068, 0.7071068 ),
    vec2( -1.0, 0.0 ), vec2( -0.7071068, -0.7071068 ), vec2( 0.0, -1.0 ), vec2( 0.7071068, -0.7071068 ) );

// Depth of the room around uv with the performer left out: the coarse depth
// estimate bleeds the body into the room next to the silhouette.
float roomDepth( vec2 uv ) {
    vec2 rad = vec2( 0.05 * uRes.y / uRes.x, 0.05 );
    float acc = 0.0;
    float wsum = 0.0;
    for ( int k = 0; k < 8; ++k ) {
        vec2 q = clamp( uv + kRing[k] * rad, vec2( 0.0 ), vec2( 1.0 ) );
        float w = uPerson > 0.5 ? 1.0 - person( q ) : 1.0;
        acc += depthAt( q ) * w;
        wsum += w;
    }
    return wsum > 0.05 ? acc / wsum : depthAt( uv );
}

vec4 effect( vec2 uv ) {
    vec2 px = uv * uRes;
    float pixelScale = min( uRes.x, uRes.y ) / 1080.0;

    vec4 lowLayer = texture( uLow, uv );
    float alpha = srcA( uv );
    float personMask = uPerson > 0.5 ? person( uv ) : 0.0;
    float blurredLuma = lowLayer.r;
    float downFromTop = 1.0 - uv.y;

    // Room: a floor ramp over the lower part plus the picture's own brightness.
    float farLevel = mix( 0.03, 0.28, P_FAR );
    float roomLevel = farLevel + 0.18 * smoothstep( 0.4, 1.0, downFromTop )
                    + ( blurredLuma - 0.45 ) * 0.42 * P_ROOM_DETAIL;
    float nearness = uHasDepth > 0.5 ? aiDepth( uv ) : 0.5;
    if ( uHasDepth > 0.5 ) {
        float halo = uPerson > 0.5 ? smoothstep( 0.02, 0.35, lowLayer.g ) * ( 1.0 - personMask ) : 0.0;
        float roomNearness = halo > 0.0 ? mix( nearness, min( nearness, roomDepth( uv ) ), halo ) : nearness;
        roomLevel = farLevel + roomNearness * mix( 0.1, 0.5, P_ROOM_DETAIL )
                  + ( blurredLuma - 0.45 ) * 0.05 * P_ROOM_DETAIL;
    }
    roomLevel = clamp( roomLevel, 0.0, 1.0 );

    // Performer: near, edges falling off towards the room, a little shading.
    float nearLevel = mix( 0.35, 0.85, P_NEAR );
    float thick = clamp( lowLayer.g, 0.0, 1.0 );
    float fineLuma = texture( uFine, uv ).r;
    float shading = clamp( ( fineLuma - uPLum.y ) / max( uPLum.z - uPLum.x, 0.1 ), -1.0, 1.0 );
    float performerLevel = nearLevel - 0.22 * ( 1.0 - thick ) + ( blurredLuma - uPLum.y ) * 0.25 + shading * 0.09
                         + ( nearness - 0.75 ) * 0.2 * uHasDepth;

    float whole = uHasDepth > 0.5 ? farLevel + pow( nearness, 1.2 ) * ( nearLevel - farLevel )
                                  : farLevel + blurredLuma * ( nearLevel - farLevel ) * 1.1;

    float level = uPerson > 0.5 ? mix( roomLevel, performerLevel, personMask ) : clamp( whole, 0.0, 1.0 );
    if ( P_INVERT > 0.5 ) level = 1.0 - level;

    // Styling after the inversion: dot grid, then scan stripes.
    float cell = 24.0 * pixelScale;
    vec2 q = mod( px, vec2( cell ) ) - cell * 0.5;
    float r = length( q );
    float dots = ( 1.0 - smoothstep( 0.6 * pixelScale, 1.4 * pixelScale, r ) ) * P_DOT_GRID * 0.4;
    float grey = ( level + dots * ( 1.0 - level ) ) * scanV( px, P_SCANLINES );
    return vec4( vec3( grey * alpha ), alpha );
}
)";

}  // namespace

// GLSL needs names declared before use, so the defines, samplers and depth functions precede the
// body. The std::string from paramDefines must also stay first, because two const char* pieces
// cannot be joined with +.
std::string depthMapLookSource() {
    return paramDefines(kDepthMapParams, kDepthMapParamCount) + kLookSamplers + kDepthInputGlsl + kLookBody;
}

}  // namespace fx
