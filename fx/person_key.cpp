#include "fx/person_key.h"

namespace fx {

namespace {

// The mask is a soft 0..1 map. Grow/Shrink moves its edge by taking the
// largest (or smallest) value over a disc of up to kGrowPixels, which is
// the same as moving the threshold's edge outward (inward): the threshold
// band is monotonic, so the extreme of the band over the disc is the band of
// the extreme. Feather widens the band around the threshold; since the
// network's mask already falls off over several pixels, a wider band is a
// wider, softer edge.
const char* const kKeyBody = R"(
const float kGrowPixels = 8.0;   // at 1080 rows; scaled with the frame
const vec2 kRing[8] = vec2[8](
    vec2( 1.0, 0.0 ), vec2( 0.7071068, 0.7071068 ), vec2( 0.0, 1.0 ), vec2( -0.7071068, 0.7071068 ),
    vec2( -1.0, 0.0 ), vec2( -0.7071068, -0.7071068 ), vec2( 0.0, -1.0 ), vec2( 0.7071068, -0.7071068 ) );

float grownMask( vec2 uv ) {
    float m = person( uv );
    float amount = clamp( P_GROW * 2.0 - 1.0, -1.0, 1.0 );
    float radius = abs( amount ) * kGrowPixels * uRes.y / 1080.0;
    if ( radius < 0.5 ) return m;
    vec2 texel = 1.0 / uRes;
    for ( int ring = 1; ring <= 2; ++ring ) {
        float r = radius * float( ring ) * 0.5;
        for ( int i = 0; i < 8; ++i ) {
            float v = person( uv + kRing[i] * r * texel );
            m = amount > 0.0 ? max( m, v ) : min( m, v );
        }
    }
    return m;
}

vec4 effect( vec2 uv ) {
    float band = 0.01 + 0.49 * clamp( P_FEATHER, 0.0, 1.0 );
    float threshold = clamp( P_THRESHOLD, 0.0, 1.0 );
    // Kept inside 0..1 so that a threshold of 0 leaves a zero mask out.
    float key = smoothstep( max( threshold - band, 0.0 ), min( threshold + band, 1.0 ) + 1e-4, grownMask( uv ) );
    vec4 source = srcPM( uv );
    if ( P_OUTPUT < 0.5 ) return source * key;                // Cut-out
    if ( P_OUTPUT < 1.5 ) return vec4( vec3( key ), 1.0 );   // Matte
    return source * ( 1.0 - key );                            // Holdout
}
)";

}  // namespace

std::string personKeySource() { return paramDefines(kPersonKeyParams, kPersonKeyParamCount) + kKeyBody; }

PersonKey::PersonKey() : PassEffect(personKeySource(), kPersonKeyName, kPersonKeyParamCount) {}

}  // namespace fx

fx::Effect* createPersonKey() { return new fx::PersonKey(); }

namespace {

constexpr auto kPersonKeyRows = fx::hostRows(fx::kPersonKeyParams, "Key");

}  // namespace

const EffectDescriptor kPersonKeyDescriptor = {
    "Qd02",
    fx::kPersonKeyName,
    "qor-fx-personkey",
    "The performer as a key for other layers: cut-out with alpha, white-on-black matte, or the room "
    "without them (https://qorfx.example/personkey)",
    kUsesSubject,
    kPersonKeyRows.data(),
    static_cast<int32_t>(kPersonKeyRows.size()),
    createPersonKey,
};
