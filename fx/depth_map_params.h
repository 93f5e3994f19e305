// The depth-map look's own parameters: the one list that gives the host's
// rows (plugin/descriptor.cpp), the DepthMapParam indices the C++ side reads
// and the names the look's GLSL reads them by.
#pragma once

#include <cstddef>

namespace fx {

// How the host shows a look parameter; plugin/descriptor.cpp turns it into
// the row's type and display text.
enum class LookParamKind {
    Level,    // 0..1 shown as 0..100
    Percent,  // 0..1 shown as 0 % .. 100 %
    Switch,   // off / on
};

// One row per parameter, in the order the host lists them and the shader's
// uP array carries them:
//   ROW(enumerator, shader name, host name, kind, default value)
// The shader name becomes a line `#define P_ROOM_DETAIL uP[2]` in front of
// the look's GLSL (depthMapLookSource), so the GLSL says P_ROOM_DETAIL where
// it reads Room Detail. Every expansion takes all five columns: a row without
// its shader name does not compile, and kLookParamsAreNamed below refuses an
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

struct LookParam {
    const char* name;        // as the host shows it
    const char* shaderName;  // the GLSL macro that reads it from uP
    LookParamKind kind;
    float defaultValue;
};

inline constexpr LookParam kDepthMapParams[kDepthMapParamCount] = {
#define QORFX_LOOK_ROW(enumerator, shaderName, hostName, kind, defaultValue) \
    {hostName, #shaderName, LookParamKind::kind, defaultValue},
    QORFX_DEPTH_MAP_PARAMS(QORFX_LOOK_ROW)
#undef QORFX_LOOK_ROW
};

namespace detail {

constexpr bool sameText(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

constexpr bool lookParamsAreNamed() {
    for (size_t i = 0; i < kDepthMapParamCount; ++i) {
        if (kDepthMapParams[i].shaderName[0] == '\0') return false;
        for (size_t j = 0; j < i; ++j)
            if (sameText(kDepthMapParams[i].shaderName, kDepthMapParams[j].shaderName)) return false;
    }
    return true;
}

}  // namespace detail

// Two rows read by one GLSL name would make the shader read the wrong value.
static_assert(detail::lookParamsAreNamed(), "every look parameter needs a shader name of its own");

}  // namespace fx
