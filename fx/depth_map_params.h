// The depth-map look's own parameters: the one list that gives the host's
// rows (plugin/descriptor.cpp), the DepthMapParam indices the C++ side reads
// and the names the look's GLSL reads them by.
#pragma once

#include "fx/effect_params.h"

namespace fx {

// One row per parameter, in the order the host lists them and the shader's
// uP array carries them (the columns: fx/effect_params.h). The shader name
// becomes a line `#define P_ROOM_DETAIL uP[2]` in front of the look's GLSL
// (depthMapLookSource), so the GLSL says P_ROOM_DETAIL where it reads Room
// Detail. The static_assert below refuses an empty or repeated shader name.
#define QORFX_DEPTH_MAP_PARAMS(ROW)                                         \
    ROW(kNear, P_NEAR, "Near", Level, 0.5f, nullptr)                        \
    ROW(kFar, P_FAR, "Far", Level, 0.25f, nullptr)                          \
    ROW(kRoomDetail, P_ROOM_DETAIL, "Room Detail", Percent, 0.6f, nullptr)  \
    ROW(kSmooth, P_SMOOTH, "Smooth", Percent, 0.5f, nullptr)                \
    ROW(kInvert, P_INVERT, "Invert", Switch, 0.0f, nullptr)                 \
    ROW(kDotGrid, P_DOT_GRID, "Dot Grid", Percent, 0.35f, nullptr)          \
    ROW(kScanlines, P_SCANLINES, "Scanlines", Percent, 0.6f, nullptr)

// Index of each row in the parameter values the effect is handed.
enum DepthMapParam { QORFX_DEPTH_MAP_PARAMS(QORFX_PARAM_ENUMERATOR) kDepthMapParamCount };

inline constexpr EffectParam kDepthMapParams[kDepthMapParamCount] = {QORFX_DEPTH_MAP_PARAMS(QORFX_PARAM_ROW)};

static_assert(paramsAreWellFormed(kDepthMapParams), "every look parameter needs a shader name of its own");

// The look's name as hosts list it; it also labels the look's GL program.
inline constexpr const char* kDepthMapName = "Qor FX DepthMap";

}  // namespace fx
