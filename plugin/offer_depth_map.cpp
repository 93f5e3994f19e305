// The library that offers the DepthMap effect.
#include "plugin/descriptor.h"

const EffectDescriptor* const activeEffect = &kDepthMapDescriptor;
