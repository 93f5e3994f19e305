// The depth-map look's own parameters: the one list that gives the host's
// rows (plugin/descriptor.cpp), the DepthMapParam indices the C++ side reads
// and the names the look's GLSL reads them by.
#pragma once

#include "fx/effect_params.h"

namespace fx {

// One row per parameter, in the order the host lists them and the shader's
// uP array carries them:
//   ROW(enumerator, shader name, host name, kind, default value)
// The shader name becomes a line `#define P_ROOM_DETAIL uP[2]` in front of
// the look's GLSL (depthMapLookSource), so the GLSL says P_ROOM_DETAIL where
// it reads Room Detail. Every expansion takes all five columns: a row without
// its shader name does not compile, and the static_assert below refuses an
// empty or repeated one.
#define QORFX_DEPTH_MAP_PARAMS(ROW)                                      \
    ROW(kNear, P_NEAR, "Near", Level, 0.5f)                              \
    ROW(kFar, P_FAR, "Far", Level, 0.25f)                                \
    ROW(kRoomDetail, P_ROOM_DETAIL, "Room Detail", Percent, 0.6f)        \
    ROW(kSmooth, P_SMOOTH, "Smooth", Percent, 0.5f)                      \
    ROW(kInvert, P_INVERT, "Invert", Switch, 0.0f)                       \
    ROW(kDotGrid, P_DOT_GRID, "Dot Grid", Percent, 0.35f)                \
    ROW(kScanlines, P_SCANLINES, "Scanlines", Percent, 0.6f)

// Index of each row in the parameter values the effect is handed.
enum DepthMapParam {
#define QORFX_LOOK_ENUMERATOR(enumerator, shaderName, hostName, kind, defaultValue) enumerator,
    QORFX_DEPTH_MAP_PARAMS(QORFX_LOOK_ENUMERATOR)
#undef QORFX_LOOK_ENUMERATOR
    kDepthMapParamCount
};

inline constexpr EffectParam kDepthMapParams[kDepthMapParamCount] = {
#define QORFX_LOOK_ROW(enumerator, shaderName, hostName, kind, defaultValue) \
    {hostName, #shaderName, ParamKind::kind, defaultValue},
    QORFX_DEPTH_MAP_PARAMS(QORFX_LOOK_ROW)
#undef QORFX_LOOK_ROW
};

static_assert(paramsAreWellFormed(kDepthMapParams), "every look parameter needs a shader name of its own");

// The look's name as hosts list it; it also labels the look's GL program.
inline constexpr const char* kDepthMapName = "Qor FX DepthMap";

}  // namespace fx
