/*
 * Defines the rows for mix, person mode and edge softness; the header's extern declarations give
 * these consts external linkage, which they would otherwise lack.
 */
#include "plugin/descriptor.h"

#include "base/harness_contract.h"

const ParamDescriptor kMixParam = {"Mix", ParamType::Float, 1.0f, "Mix", nullptr, kDisplayPercent};
// Name, default and options come from the contract header, so plugin and harness cannot drift
// apart.
const ParamDescriptor kPersonParam = {contract::kPersonParamName, ParamType::Option,
                                      contract::personValue(contract::PersonMode::Auto), "Person",
                                      contract::kPersonOptionList.data(), nullptr};
const ParamDescriptor kEdgeSoftParam = {"Edge Soft", ParamType::Float, 0.25f, "Person", nullptr,
                                        kDisplayPercent};
