// The library that offers the DepthKey effect.
#include "plugin/descriptor.h"

const EffectDescriptor* const activeEffect = &kDepthKeyDescriptor;
// No person analysis: none of its networks.
const fx::PersonNetworks activePersonNetworks{};
