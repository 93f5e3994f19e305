/*
 * Turns the effects' own parameter tables into host rows at compile time and ties each set to its
 * effect's descriptor. hostRows copies a whole table through hostRow, which picks the host type
 * and display text from the parameter's kind. The descriptors then point into those static arrays,
 * so the rows stay valid for as long as the library is loaded. The Mix, Person and Edge Soft rows
 * at the end are written out directly, since they belong to the framework and not to an effect.
 */
#include "plugin/descriptor.h"

#include "base/harness_contract.h"
#include "fx/depth_key.h"
#include "fx/depth_map.h"
#include "fx/person_key.h"

#include <array>
#include <cstddef>

namespace {

constexpr const char* kPlainText = "0|100|%.0f";
constexpr const char* kPercentText = "0|100|%.0f %%";

}  // namespace

const char* const kDisplayPlain = kPlainText;
const char* const kDisplayPercent = kPercentText;

namespace {

// The 0..1 value is spread over -100..100, so 0.5 reads as 0 % and 0.25 as -50 %.
constexpr const char* kSignedPercentText = "-100|100|%.0f %%";

constexpr ParamType hostType(fx::ParamKind kind) {
    switch (kind) {
    case fx::ParamKind::Switch:
        return ParamType::Bool;
    case fx::ParamKind::Choice:
        return ParamType::Option;
    case fx::ParamKind::Level:
    case fx::ParamKind::Percent:
    case fx::ParamKind::Signed:
        // These kinds share the float type and differ only in the text displayOf gives them.
        break;
    }
    return ParamType::Float;
}

constexpr const char* displayOf(fx::ParamKind kind) {
    switch (kind) {
    case fx::ParamKind::Level:
        return kPlainText;
    case fx::ParamKind::Percent:
        return kPercentText;
    case fx::ParamKind::Signed:
        return kSignedPercentText;
    case fx::ParamKind::Switch:
    case fx::ParamKind::Choice:
        return nullptr;  // shown as its plain value
    }
    return nullptr;
}

// The host's row of one of an effect's own parameters.
constexpr ParamDescriptor hostRow(const fx::EffectParam& param, const char* group) {
    // Filled by position: group, options and display are all const char*, so swapping two of them
    // would still compile.
    return {param.name, hostType(param.kind), param.defaultValue, group, param.options, displayOf(param.kind)};
}

// N is deduced from the table, so paramCount follows when a parameter is added or removed.
template <size_t N>
constexpr std::array<ParamDescriptor, N> hostRows(const fx::EffectParam (&params)[N], const char* group) {
    std::array<ParamDescriptor, N> rows{};
    for (size_t i = 0; i < N; ++i) rows[i] = hostRow(params[i], group);
    return rows;
}

constexpr auto kDepthMapRows = hostRows(fx::kDepthMapParams, "Look");
constexpr auto kPersonKeyRows = hostRows(fx::kPersonKeyParams, "Key");
constexpr auto kDepthKeyRows = hostRows(fx::kDepthKeyParams, "Key");

}  // namespace

const EffectDescriptor kDepthMapDescriptor = {
    "Qd01",
    fx::kDepthMapName,
    "qor-fx-depthmap",
    "Depth-camera look: AI depth of the whole room, the performer near and bright, the back wall "
    "dark (https://qorfx.example/depthmap)",
    kUsesSubject,
    kDepthMapRows.data(),
    static_cast<int32_t>(kDepthMapRows.size()),
    createDepthMap,
};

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

// With no flags set, runSubjectStep returns at once and the frame keeps the white mask.
const EffectDescriptor kDepthKeyDescriptor = {
    "Qd03",
    fx::kDepthKeyName,
    "qor-fx-depthkey",
    "The room's AI depth as a picture and as a key: near white, far black, or a near/far slice as "
    "alpha (https://qorfx.example/depthkey)",
    0,
    kDepthKeyRows.data(),
    static_cast<int32_t>(kDepthKeyRows.size()),
    createDepthKey,
};

const ParamDescriptor kMixParam = {"Mix", ParamType::Float, 1.0f, "Mix", nullptr, kDisplayPercent};
const ParamDescriptor kPersonParam = {contract::kPersonParamName, ParamType::Option,
                                      contract::personValue(contract::PersonMode::Auto), "Person",
                                      contract::kPersonOptionList.data(), nullptr};
// The default 0.25 shows as 25 %.
const ParamDescriptor kEdgeSoftParam = {"Edge Soft", ParamType::Float, 0.25f, "Person", nullptr,
                                        kDisplayPercent};
