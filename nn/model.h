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

enum Padding : int32_t { kPaddingSame = 0, kPaddingValid = 1 };  // anything but Same is Valid

// Unknown codes mean none. HardSwish is never in a generated table: load
// folds a stand-alone HardSwish into its producer with it.
enum Activation : int32_t { kActNone = 0, kActRelu = 1, kActRelu6 = 2, kActHardSwish = 3 };

enum ResizeMethod : int32_t { kResizeBilinear = 0, kResizeNearest = 1 };  // anything but nearest is bilinear

// The fields of each kind. The windowed kinds (Conv2D, DepthwiseConv2D,
// TransposeConv2D and the three pools) share one record; the transposed
// convolution reads no padding, the pools no weights.
struct WindowFields {
    int32_t strideX;
    int32_t strideY;
    int32_t padding;  // Padding
    int32_t kernelH;  // window rows
    int32_t kernelW;  // window columns
    int32_t weightOffset;  // first binary16 of the weights in the blob
    int32_t biasOffset;    // one value per output channel; -1: a bias of zeros
};

struct ResizeFields {
    int32_t alignCorners;      // 0 or not
    int32_t halfPixelCenters;  // 0 or not
    int32_t method;            // ResizeMethod
};

// The input lands at the rows, columns and channels before; the amounts
// after are what the output has left (the runtime reads only the former).
struct PadFields {
    int32_t rowsBefore;
    int32_t rowsAfter;
    int32_t columnsBefore;
    int32_t columnsAfter;
    int32_t channelsBefore;
    int32_t channelsAfter;
};

struct ConcatFields {
    int32_t axis;  // 3: channels; any other: B follows the whole of A
};

// Which record a row holds follows from its kind; code reads only that one.
// The constructors let constant tables name the record they fill.
union OpFields {
    WindowFields window;
    ResizeFields resize;
    PadFields pad;
    ConcatFields concat;

    constexpr OpFields() : window{} {}
    constexpr OpFields(const WindowFields& f) : window(f) {}
    constexpr OpFields(const ResizeFields& f) : resize(f) {}
    constexpr OpFields(const PadFields& f) : pad(f) {}
    constexpr OpFields(const ConcatFields& f) : concat(f) {}
};
static_assert(sizeof(OpFields) == 28, "OpFields is seven 32-bit fields");

// One 48-byte op row: kind, three tensor indices, the fused activation and
// the kind's own fields.
struct OpRow {
    int32_t kind;
    int32_t input;
    int32_t input2;  // the second operand of Add, Mul and Concat
    int32_t output;
    int32_t activation;  // Activation: Conv2D, DepthwiseConv2D, Add, Mul, AveragePool2D, MaxPool2D
    OpFields fields;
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
