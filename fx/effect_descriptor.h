// What a host is told about an effect: its identity, its parameter rows and
// the framework features it switches on, and how one library names the one
// effect it offers. Each effect defines its descriptor beside itself
// (k<name>Descriptor in fx/<source>.cpp); the effect list (fx/effects.list)
// makes the offer of each library from it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "analysis/people.h"
#include "fx/effect_params.h"

namespace fx {
class Effect;
}
namespace nn {
struct ModelDescriptor;
}

enum class ParamType : int32_t { Float = 0, Bool = 1, Event = 2, Option = 3 };

struct ParamDescriptor {
    const char* name;
    ParamType type;
    float defaultValue;
    const char* group;    // null or empty: none
    const char* options;  // Option rows: element names separated by '|'
    const char* display;  // Float rows: "min|max|format", null for the plain text
};

// Framework features an effect switches on.
constexpr uint32_t kUsesSubject = 1u << 0;  // Person / Edge Soft rows, subject analysis
constexpr uint32_t kWantsFace = 1u << 1;    // the subject analysis also runs the face detector
constexpr uint32_t kUsesDepth = 1u << 2;    // the depth analysis (FrameState::depth)

struct EffectDescriptor {
    const char* code;        // FFGL unique ID, 4 characters
    const char* name;
    const char* identifier;  // lowercase, dash-separated
    const char* description;
    uint32_t flags;
    const ParamDescriptor* params;
    int32_t paramCount;
    fx::Effect* (*factory)();
};

// Display specs: the 0..1 value shown as 0..100, or as a percentage.
inline constexpr const char* kDisplayPlain = "0|100|%.0f";
inline constexpr const char* kDisplayPercent = "0|100|%.0f %%";
inline constexpr const char* kDisplaySignedPercent = "-100|100|%.0f %%";

namespace fx {

constexpr ParamType hostType(ParamKind kind) {
    switch (kind) {
    case ParamKind::Switch:
        return ParamType::Bool;
    case ParamKind::Choice:
        return ParamType::Option;
    case ParamKind::Level:
    case ParamKind::Percent:
    case ParamKind::Signed:
        break;
    }
    return ParamType::Float;
}

constexpr const char* displayOf(ParamKind kind) {
    switch (kind) {
    case ParamKind::Level:
        return kDisplayPlain;
    case ParamKind::Percent:
        return kDisplayPercent;
    case ParamKind::Signed:
        return kDisplaySignedPercent;
    case ParamKind::Switch:
    case ParamKind::Choice:
        return nullptr;  // shown as its plain value
    }
    return nullptr;
}

// The host's rows of an effect's own parameters, all in `group`.
template <size_t N>
constexpr std::array<ParamDescriptor, N> hostRows(const EffectParam (&params)[N], const char* group) {
    std::array<ParamDescriptor, N> rows{};
    for (size_t i = 0; i < N; ++i)
        rows[i] = {params[i].name, hostType(params[i].kind), params[i].defaultValue, group, params[i].options,
                   displayOf(params[i].kind)};
    return rows;
}

}  // namespace fx

// The one effect a library offers; everything reads the descriptor through
// this. Each library's offer (made from the effect list) defines it.
extern const EffectDescriptor* const activeEffect;
// The networks its person analysis runs (all null for an effect without
// one) and its depth network (null without one), defined beside
// activeEffect, so a library links only those.
extern const fx::PersonNetworks activePersonNetworks;
extern const nn::ModelDescriptor* const activeDepthNetwork;
