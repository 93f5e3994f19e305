// The performer as a key for other layers: the input cut out by the person
// mask, the mask itself as a white-on-black matte, or the room with the
// performer cut away.
#pragma once

#include "fx/effect.h"
#include "fx/effect_descriptor.h"
#include "fx/effect_params.h"

namespace fx {

#define QORFX_PERSON_KEY_PARAMS(ROW)                                                  \
    ROW(kPersonKeyOutput, P_OUTPUT, "Output", Choice, 0.0f, "Cut-out|Matte|Holdout")  \
    ROW(kPersonKeyThreshold, P_THRESHOLD, "Threshold", Percent, 0.5f, nullptr)        \
    ROW(kPersonKeyGrow, P_GROW, "Grow/Shrink", Signed, 0.5f, nullptr)                 \
    ROW(kPersonKeyFeather, P_FEATHER, "Feather", Percent, 0.25f, nullptr)

enum PersonKeyParam { QORFX_PERSON_KEY_PARAMS(QORFX_PARAM_ENUMERATOR) kPersonKeyParamCount };

inline constexpr EffectParam kPersonKeyParams[kPersonKeyParamCount] = {QORFX_PERSON_KEY_PARAMS(QORFX_PARAM_ROW)};

static_assert(paramsAreWellFormed(kPersonKeyParams), "every key parameter needs a shader name of its own");

inline constexpr const char* kPersonKeyName = "Qor FX PersonKey";

// The Output elements, by their stored value.
enum class PersonKeyOutput { CutOut = 0, Matte = 1, Holdout = 2 };

// The key's GLSL body, led by the parameters' `#define` lines.
std::string personKeySource();

class PersonKey : public PassEffect {
public:
    PersonKey();
};

}  // namespace fx

// Factory named by the effect descriptor; no GL call, no thread.
fx::Effect* createPersonKey();
// What a host is told about it.
extern const EffectDescriptor kPersonKeyDescriptor;
