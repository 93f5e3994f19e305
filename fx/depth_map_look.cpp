#include "fx/depth_map.h"

namespace fx {

// uP: 0 Near, 1 Far, 2 Room Detail, 3 Smooth (radius of the low layer only),
// 4 Invert, 5 Dot Grid, 6 Scanlines.
const char* const kDepthMapLookSource = R"(
uniform sampler2D uLow;
uniform sampler2D uFine;
uniform sampler2D uDepth;
uniform float uHasDepth;

const vec2 kRing[8] = vec2[8](
    vec2( 1.0, 0.0 ), vec2( 0.7071068, 0.7071068 ), vec2( 0.0, 1.0 ), vec2( -0.7071068, 0.7071068 ),
    vec2( -1.0, 0.0 ), vec2( -0.7071068, -0.7071068 ), vec2( 0.0, -1.0 ), vec2( 0.7071068, -0.7071068 ) );

float depthAt( vec2 p ) { return texture( uDepth, p ).r; }

// The 224-pixel depth map, softened with a small cross filter.
float aiDepth( vec2 uv ) {
    float s = 1.5 / 224.0;
    return 0.4 * depthAt( uv )
         + 0.15 * ( depthAt( uv + vec2( s, 0.0 ) ) + depthAt( uv - vec2( s, 0.0 ) )
                  + depthAt( uv + vec2( 0.0, s ) ) + depthAt( uv - vec2( 0.0, s ) ) );
}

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
    float u = min( uRes.x, uRes.y ) / 1080.0;

    vec4 lo = texture( uLow, uv );
    float a = srcA( uv );
    float m = uPerson > 0.5 ? person( uv ) : 0.0;
    float bl = lo.r;
    float yb = 1.0 - uv.y;

    // Room: a floor ramp over the lower part plus the picture's own brightness.
    float farLevel = mix( 0.03, 0.28, uP[1] );
    float bg = farLevel + 0.18 * smoothstep( 0.4, 1.0, yb ) + ( bl - 0.45 ) * 0.42 * uP[2];
    float dn = uHasDepth > 0.5 ? aiDepth( uv ) : 0.5;
    if ( uHasDepth > 0.5 ) {
        float halo = uPerson > 0.5 ? smoothstep( 0.02, 0.35, lo.g ) * ( 1.0 - m ) : 0.0;
        float dr = halo > 0.0 ? mix( dn, min( dn, roomDepth( uv ) ), halo ) : dn;
        bg = farLevel + dr * mix( 0.1, 0.5, uP[2] ) + ( bl - 0.45 ) * 0.05 * uP[2];
    }
    bg = clamp( bg, 0.0, 1.0 );

    // Performer: near, edges falling off towards the room, a little shading.
    float nearLevel = mix( 0.35, 0.85, uP[0] );
    float thick = clamp( lo.g, 0.0, 1.0 );
    float fl = texture( uFine, uv ).r;
    float sh = clamp( ( fl - uPLum.y ) / max( uPLum.z - uPLum.x, 0.1 ), -1.0, 1.0 );
    float pd = nearLevel - 0.22 * ( 1.0 - thick ) + ( bl - uPLum.y ) * 0.25 + sh * 0.09
             + ( dn - 0.75 ) * 0.2 * uHasDepth;

    float whole = uHasDepth > 0.5 ? farLevel + pow( dn, 1.2 ) * ( nearLevel - farLevel )
                                  : farLevel + bl * ( nearLevel - farLevel ) * 1.1;

    float d = uPerson > 0.5 ? mix( bg, pd, m ) : clamp( whole, 0.0, 1.0 );
    if ( uP[4] > 0.5 ) d = 1.0 - d;

    // Styling after the inversion: dot grid, then scan stripes.
    float cell = 24.0 * u;
    vec2 q = mod( px, vec2( cell ) ) - cell * 0.5;
    float r = length( q );
    float dots = ( 1.0 - smoothstep( 0.6 * u, 1.4 * u, r ) ) * uP[5] * 0.4;
    float grey = ( d + dots * ( 1.0 - d ) ) * scanV( px, uP[6] );
    return vec4( vec3( grey * a ), a );
}
)";

}  // namespace fx
