// The embedded model format: constant tables compiled into the library.
//
// A network is one ModelDescriptor pointing at three constant tables: the
// tensor shapes, the ops in execution order and the binary16 weight blob.
// The runtime reads them in place and never writes to them, so the
// descriptors can be shared by every thread.
#pragma once

#include <cstdint>

namespace nn {

struct TensorShape {
    int32_t n;
    int32_t h;
    int32_t w;
    int32_t c;
};
static_assert(sizeof(TensorShape) == 16, "TensorShape is a 16-byte row");

enum class OpKind : int32_t {
    None = 0,
    Conv2D = 1,
    DepthwiseConv2D = 2,
    HardSwish = 3,
    Relu = 4,
    Relu6 = 5,
    Sigmoid = 6,
    Add = 7,
    Mul = 8,
    GlobalAveragePool = 9,
    AveragePool2D = 10,
    MaxPool2D = 11,
    Resize = 12,
    Pad = 13,
    Reshape = 14,
    Concat = 15,
    TransposeConv2D = 16,
};

// Field 6 of the windowed kinds: 0 is Same, anything else Valid.
enum Padding : int32_t { kPaddingSame = 0, kPaddingValid = 1 };

// Field 7: fused activation; unknown codes mean none.
// HardSwish is never in a generated table: load folds a stand-alone
// HardSwish into its producer with it.
enum Activation : int32_t { kActNone = 0, kActRelu = 1, kActRelu6 = 2, kActHardSwish = 3 };

// Field 6 of Resize: 1 is nearest, anything else bilinear.
enum ResizeMethod : int32_t { kResizeBilinear = 0, kResizeNearest = 1 };

// One 48-byte op row: kind, three tensor indices, eight parameters whose
// meaning depends on the kind (see the field names for the windowed ops).
struct OpRow {
    int32_t kind;
    int32_t input;
    int32_t input2;
    int32_t output;
    int32_t f4;   // stride x | align corners | rows before | axis
    int32_t f5;   // stride y | half-pixel centres | rows after
    int32_t f6;   // padding | resize method | columns before
    int32_t f7;   // activation | columns after
    int32_t f8;   // weight offset | channels before
    int32_t f9;   // bias offset | channels after
    int32_t f10;  // kernel / window height
    int32_t f11;  // kernel / window width
};
static_assert(sizeof(OpRow) == 48, "OpRow is a 48-byte row");

struct ModelDescriptor {
    const TensorShape* tensors;
    int32_t tensorCount;
    const OpRow* ops;
    int32_t opCount;
    const uint16_t* weights;
    int32_t weightCount;
    int32_t inputTensor;
    int32_t outputTensor;
    int32_t secondOutputTensor;
    int32_t outputCount;
};

// Exact binary16 -> binary32 expansion; NaNs become the default quiet NaN
// (with the sign kept).
float halfToFloat(uint16_t h);

}  // namespace nn
