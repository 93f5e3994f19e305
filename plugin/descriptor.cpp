#include "plugin/descriptor.h"

#include "fx/depth_map.h"

const char* const kDisplayPlain = "0|100|%.0f";
const char* const kDisplayPercent = "0|100|%.0f %%";

namespace {

const ParamDescriptor kDepthMapParams[] = {
    {"Near", ParamType::Float, 0.5f, "Look", nullptr, kDisplayPlain},
    {"Far", ParamType::Float, 0.25f, "Look", nullptr, kDisplayPlain},
    {"Room Detail", ParamType::Float, 0.6f, "Look", nullptr, kDisplayPercent},
    {"Smooth", ParamType::Float, 0.5f, "Look", nullptr, kDisplayPercent},
    {"Invert", ParamType::Bool, 0.0f, "Look", nullptr, nullptr},
    {"Dot Grid", ParamType::Float, 0.35f, "Look", nullptr, kDisplayPercent},
    {"Scanlines", ParamType::Float, 0.6f, "Look", nullptr, kDisplayPercent},
};

}  // namespace

const EffectDescriptor kDepthMapDescriptor = {
    "Qd01",
    "Qor FX DepthMap",
    "qor-fx-depthmap",
    "Depth-camera look: AI depth of the whole room, the performer near and bright, the back wall "
    "dark (https://qorfx.example/depthmap)",
    kUsesSubject,
    kDepthMapParams,
    static_cast<int32_t>(sizeof kDepthMapParams / sizeof kDepthMapParams[0]),
    createDepthMap,
};

const EffectDescriptor* const activeEffect = &kDepthMapDescriptor;

const ParamDescriptor kMixParam = {"Mix", ParamType::Float, 1.0f, "Mix", nullptr, kDisplayPercent};
const ParamDescriptor kPersonParam = {"Person", ParamType::Option, 0.0f, "Person",
                                      "Auto|AI Person|Input Alpha|Whole Frame", nullptr};
const ParamDescriptor kEdgeSoftParam = {"Edge Soft", ParamType::Float, 0.25f, "Person", nullptr,
                                        kDisplayPercent};
