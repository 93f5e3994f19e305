// The library that offers the PersonKey effect.
#include "plugin/descriptor.h"

const EffectDescriptor* const activeEffect = &kPersonKeyDescriptor;
