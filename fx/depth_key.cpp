#include "fx/depth_key.h"

#include "fx/depth_input.h"

namespace fx {

namespace {

constexpr int kDepthUnit = 6;

// Until the first depth map arrives nothing is keyed: the key and the
// cut-out are empty and the depth picture black, as the person key's matte is
// before its first mask. Showing the input instead would flash the whole
// picture over the layers below for the first frames.
const char* const kKeyBody = R"(
vec4 effect( vec2 uv ) {
    vec4 source = srcPM( uv );
    if ( uHasDepth < 0.5 ) return P_OUTPUT < 0.5 ? vec4( 0.0, 0.0, 0.0, source.a ) : vec4( 0.0 );
    bool invert = P_INVERT > 0.5;
    float closeness = aiDepth( uv );
    if ( P_OUTPUT < 0.5 ) {                                  // Depth
        float grey = invert ? 1.0 - closeness : closeness;
        return vec4( vec3( grey * source.a ), source.a );
    }
    float away = 1.0 - closeness;
    float front = min( P_NEAR, P_FAR );
    float back = max( P_NEAR, P_FAR );
    float edge = 0.125 * clamp( P_SOFTNESS, 0.0, 1.0 ) + 1e-4;
    // The soft edges are centred on Near and Far; an edge at the end of the
    // scale cuts nothing, so the nearest (farthest) things stay fully in.
    float pastFront = front <= 0.0 ? 1.0 : smoothstep( front - edge, front + edge, away );
    float beforeBack = back >= 1.0 ? 1.0 : 1.0 - smoothstep( back - edge, back + edge, away );
    float key = pastFront * beforeBack;
    if ( invert ) key = 1.0 - key;
    if ( P_OUTPUT < 1.5 ) return vec4( key );                // Key: white, alpha = key
    return source * key;                                     // Cut-out
}
)";

}  // namespace

std::string depthKeySource() {
    return paramDefines(kDepthKeyParams, kDepthKeyParamCount) + kDepthInputGlsl + kKeyBody;
}

DepthKey::DepthKey() : PassEffect(depthKeySource(), kDepthKeyName, kDepthKeyParamCount) {}

void DepthKey::setUniforms(const FrameState& frame, GlProgram& shader) {
    bindDepthInput(shader, frame.depth, kDepthUnit, frame.maskTexture);
}

}  // namespace fx

fx::Effect* createDepthKey() { return new fx::DepthKey(); }

namespace {

constexpr auto kDepthKeyRows = fx::hostRows(fx::kDepthKeyParams, "Key");

}  // namespace

const EffectDescriptor kDepthKeyDescriptor = {
    "Qd03",
    fx::kDepthKeyName,
    "qor-fx-depthkey",
    "The room's AI depth as a picture and as a key: near white, far black, or a near/far slice as "
    "alpha (https://qorfx.example/depthkey)",
    kUsesDepth,
    kDepthKeyRows.data(),
    static_cast<int32_t>(kDepthKeyRows.size()),
    createDepthKey,
};
