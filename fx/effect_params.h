// What an effect says about each of its own parameters: the host's name, the
// GLSL name the effect's body reads it by, how the host shows it and its
// default. hostRows (fx/effect_descriptor.h) turns these into the host's rows; the
// effect's GLSL gets one `#define NAME uP[i]` line per row (paramDefines).
#pragma once

#include <cstddef>
#include <string>

namespace fx {

// How the host shows a parameter.
enum class ParamKind {
    Level,    // 0..1 shown as 0..100
    Percent,  // 0..1 shown as 0 % .. 100 %
    Signed,   // 0..1 shown as -100 % .. 100 %, 0.5 being none either way
    Switch,   // off / on
    Choice,   // one of the '|'-separated elements of `options`, stored as its number
};

struct EffectParam {
    const char* name;        // as the host shows it, at most 16 characters
    const char* shaderName;  // the GLSL macro that reads it from uP
    ParamKind kind;
    float defaultValue;
    const char* options = nullptr;  // Choice rows only
};

// Host parameter names longer than this are cut by some hosts.
constexpr size_t kMaxParamName = 16;

namespace detail {

constexpr bool sameText(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

constexpr size_t textLength(const char* text) {
    size_t length = 0;
    while (text[length] != '\0') ++length;
    return length;
}

}  // namespace detail

// Every row has a shader name of its own (two rows read by one GLSL name
// would make the shader read the wrong value), a host name that fits, and
// options exactly when it is a choice.
template <size_t N>
constexpr bool paramsAreWellFormed(const EffectParam (&params)[N]) {
    for (size_t i = 0; i < N; ++i) {
        const EffectParam& row = params[i];
        if (row.shaderName[0] == '\0' || row.name[0] == '\0') return false;
        if (detail::textLength(row.name) > kMaxParamName) return false;
        if ((row.kind == ParamKind::Choice) != (row.options != nullptr)) return false;
        for (size_t j = 0; j < i; ++j)
            if (detail::sameText(row.shaderName, params[j].shaderName)) return false;
    }
    return true;
}

// An effect's parameter list is one macro of rows
//   ROW(enumerator, shader name, host name, kind, default value, options)
// expanded twice: with QORFX_PARAM_ENUMERATOR into the enumerators of the
// indices the C++ side reads, and with QORFX_PARAM_ROW into its EffectParam
// rows. Every expansion takes all six columns, so a row without its shader
// name does not compile.
#define QORFX_PARAM_ENUMERATOR(enumerator, shaderName, hostName, kind, defaultValue, options) enumerator,
#define QORFX_PARAM_ROW(enumerator, shaderName, hostName, kind, defaultValue, options) \
    ::fx::EffectParam{hostName, #shaderName, ::fx::ParamKind::kind, defaultValue, options},

// `#define SHADER_NAME uP[i]` for every row, to go in front of the GLSL that
// reads them.
std::string paramDefines(const EffectParam* params, size_t count);

}  // namespace fx
