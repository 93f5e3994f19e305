// The room's estimated depth as a picture (near white) and as a key: the part
// of the scene between a near and a far distance.
#pragma once

#include "analysis/depth.h"
#include "fx/effect.h"
#include "fx/effect_descriptor.h"
#include "fx/effect_params.h"

namespace fx {

// Near and Far are distances on the depth map's own scale, 0 the nearest
// thing in the picture and 1 the farthest.
#define QORFX_DEPTH_KEY_PARAMS(ROW)                                              \
    ROW(kDepthKeyOutput, P_OUTPUT, "Output", Choice, 0.0f, "Depth|Key|Cut-out")  \
    ROW(kDepthKeyNear, P_NEAR, "Near", Percent, 0.0f, nullptr)                   \
    ROW(kDepthKeyFar, P_FAR, "Far", Percent, 0.5f, nullptr)                      \
    ROW(kDepthKeySoftness, P_SOFTNESS, "Softness", Percent, 0.2f, nullptr)       \
    ROW(kDepthKeyInvert, P_INVERT, "Invert", Switch, 0.0f, nullptr)

enum DepthKeyParam { QORFX_DEPTH_KEY_PARAMS(QORFX_PARAM_ENUMERATOR) kDepthKeyParamCount };

inline constexpr EffectParam kDepthKeyParams[kDepthKeyParamCount] = {QORFX_DEPTH_KEY_PARAMS(QORFX_PARAM_ROW)};

static_assert(paramsAreWellFormed(kDepthKeyParams), "every key parameter needs a shader name of its own");

inline constexpr const char* kDepthKeyName = "Qor FX DepthKey";

// The Output elements, by their stored value.
enum class DepthKeyOutput { Depth = 0, Key = 1, CutOut = 2 };

// The key's GLSL body, led by the parameters' `#define` lines.
std::string depthKeySource();

class DepthKey : public PassEffect {
public:
    DepthKey();

protected:
    void setUniforms(const FrameState& frame, GlProgram& program) override;
};

}  // namespace fx

// Factory named by the effect descriptor; no GL call, no thread.
fx::Effect* createDepthKey();
// What a host is told about it.
extern const EffectDescriptor kDepthKeyDescriptor;
