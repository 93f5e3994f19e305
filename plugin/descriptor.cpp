#include "plugin/descriptor.h"

#include "base/harness_contract.h"
#include "fx/depth_map.h"

#include <array>
#include <cstddef>

namespace {

constexpr const char* kPlainText = "0|100|%.0f";
constexpr const char* kPercentText = "0|100|%.0f %%";

}  // namespace

const char* const kDisplayPlain = kPlainText;
const char* const kDisplayPercent = kPercentText;

namespace {

constexpr const char* lookDisplay(fx::LookParamKind kind) {
    switch (kind) {
    case fx::LookParamKind::Level:
        return kPlainText;
    case fx::LookParamKind::Percent:
        return kPercentText;
    case fx::LookParamKind::Switch:
        return nullptr;  // shown as its plain value
    }
    return nullptr;
}

// The host's row of one look parameter (fx/depth_map_params.h).
constexpr ParamDescriptor lookRow(const fx::LookParam& param) {
    const ParamType type = param.kind == fx::LookParamKind::Switch ? ParamType::Bool : ParamType::Float;
    return {param.name, type, param.defaultValue, "Look", nullptr, lookDisplay(param.kind)};
}

constexpr std::array<ParamDescriptor, fx::kDepthMapParamCount> lookRows() {
    std::array<ParamDescriptor, fx::kDepthMapParamCount> rows{};
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = lookRow(fx::kDepthMapParams[i]);
    return rows;
}

constexpr std::array<ParamDescriptor, fx::kDepthMapParamCount> kDepthMapRows = lookRows();

}  // namespace

const EffectDescriptor kDepthMapDescriptor = {
    "Qd01",
    "Qor FX DepthMap",
    "qor-fx-depthmap",
    "Depth-camera look: AI depth of the whole room, the performer near and bright, the back wall "
    "dark (https://qorfx.example/depthmap)",
    kUsesSubject,
    kDepthMapRows.data(),
    static_cast<int32_t>(kDepthMapRows.size()),
    createDepthMap,
};

const EffectDescriptor* const activeEffect = &kDepthMapDescriptor;

const ParamDescriptor kMixParam = {"Mix", ParamType::Float, 1.0f, "Mix", nullptr, kDisplayPercent};
const ParamDescriptor kPersonParam = {contract::kPersonParamName, ParamType::Option,
                                      contract::personValue(contract::PersonMode::Auto), "Person",
                                      contract::kPersonOptionList.data(), nullptr};
const ParamDescriptor kEdgeSoftParam = {"Edge Soft", ParamType::Float, 0.25f, "Person", nullptr,
                                        kDisplayPercent};
