// The framework's own parameter rows, appended after the effect's; the
// effect's descriptor and rows are the effect's own (fx/effect_descriptor.h).
#pragma once

#include "fx/effect_descriptor.h"

// Framework rows appended after the effect's own.
extern const ParamDescriptor kMixParam;
extern const ParamDescriptor kPersonParam;
extern const ParamDescriptor kEdgeSoftParam;
