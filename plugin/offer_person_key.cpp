// The library that offers the PersonKey effect.
#include "nn/models.h"
#include "plugin/descriptor.h"

const EffectDescriptor* const activeEffect = &kPersonKeyDescriptor;
const fx::PersonNetworks activePersonNetworks{
    &nn::kModelPersonWide, &nn::kModelPersonSquare, &nn::kModelFace,
    {{&nn::kModelDetectorWide, &nn::kModelDetectorStandard, &nn::kModelDetectorTall}}};
