// The static description of the offered effect and its parameter rows.
#pragma once

#include <cstdint>

#include "analysis/people.h"

namespace fx {
class Effect;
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

// Display specs: the 0..1 value shown as 0..100.
extern const char* const kDisplayPlain;
extern const char* const kDisplayPercent;

// The effects of the framework, one library each.
extern const EffectDescriptor kDepthMapDescriptor;
extern const EffectDescriptor kPersonKeyDescriptor;
extern const EffectDescriptor kDepthKeyDescriptor;

// The one effect a library offers; everything reads the descriptor through
// this. Each library defines it in a source of its own (plugin/offer_*.cpp).
extern const EffectDescriptor* const activeEffect;
// The networks its person analysis runs (all null for an effect without
// one), defined beside activeEffect, so a library links only those.
extern const fx::PersonNetworks activePersonNetworks;

// Framework rows appended after the effect's own.
extern const ParamDescriptor kMixParam;
extern const ParamDescriptor kPersonParam;
extern const ParamDescriptor kEdgeSoftParam;
