#include "nn/model_check.h"

#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

namespace nn {
namespace {

// Window positions are computed in 32 bits by the kernels (and the padding
// before a window from them), so a window's reach must stay below this.
constexpr int64_t kLargestPosition = std::numeric_limits<int32_t>::max();

// Floats all tensors may hold together: above it the arena's size in bytes
// would not fit in 64 bits, so such a table could never be allocated.
constexpr int64_t kMostFloats = int64_t{1} << 62;

const char* kindName(int32_t kind) {
    switch (static_cast<OpKind>(kind)) {
        case OpKind::None: return "None";
        case OpKind::Conv2D: return "Conv2D";
        case OpKind::DepthwiseConv2D: return "DepthwiseConv2D";
        case OpKind::HardSwish: return "HardSwish";
        case OpKind::Relu: return "Relu";
        case OpKind::Relu6: return "Relu6";
        case OpKind::Sigmoid: return "Sigmoid";
        case OpKind::Add: return "Add";
        case OpKind::Mul: return "Mul";
        case OpKind::GlobalAveragePool: return "GlobalAveragePool";
        case OpKind::AveragePool2D: return "AveragePool2D";
        case OpKind::MaxPool2D: return "MaxPool2D";
        case OpKind::Resize: return "Resize";
        case OpKind::Pad: return "Pad";
        case OpKind::Reshape: return "Reshape";
        case OpKind::Concat: return "Concat";
        case OpKind::TransposeConv2D: return "TransposeConv2D";
    }
    return "unknown kind";
}

bool isKind(const OpRow& row, OpKind kind) { return row.kind == static_cast<int32_t>(kind); }

std::string text(int64_t value) { return std::to_string(value); }

std::string text(const TensorShape& s) {
    return text(s.n) + "x" + text(s.h) + "x" + text(s.w) + "x" + text(s.c);
}

int64_t countOf(const TensorShape& s) { return int64_t{s.n} * s.h * s.w * s.c; }

bool sameShape(const TensorShape& a, const TensorShape& b) {
    return a.n == b.n && a.h == b.h && a.w == b.w && a.c == b.c;
}

// a * b, or -1 when the product passes `limit` or a factor is -1 already
// (a and b otherwise not negative).
int64_t productWithin(int64_t a, int64_t b, int64_t limit) {
    if (a < 0 || b < 0 || (b != 0 && a > limit / b)) return -1;
    return a * b;
}

// One image per run, every extent at least 1: the kernels walk rows,
// columns and channels only, and an empty extent would leave a resize with
// no pixel to read or an elementwise op with no channel to repeat.
std::string tensorFault(const ModelDescriptor& model, int32_t index) {
    const TensorShape& s = model.tensors[index];
    if (s.n == 1 && s.h >= 1 && s.w >= 1 && s.c >= 1) return "";
    return "tensor " + text(index) + " is " + text(s) + ": one image (n = 1) of positive extents is needed";
}

std::string countsFault(const ModelDescriptor& model) {
    if (model.tensorCount < 1) return "the model has " + text(model.tensorCount) + " tensors";
    if (model.opCount < 0) return "the model has " + text(model.opCount) + " ops";
    if (model.weightCount < 0) return "the weight blob holds " + text(model.weightCount) + " values";
    if (model.tensors == nullptr) return "the tensor table is missing";
    if (model.opCount > 0 && model.ops == nullptr) return "the op table is missing";
    if (model.weightCount > 0 && model.weights == nullptr) return "the weight blob is missing";
    return "";
}

std::string tensorsFault(const ModelDescriptor& model) {
    int64_t floats = 0;
    for (int32_t t = 0; t < model.tensorCount; ++t) {
        std::string fault = tensorFault(model, t);
        if (!fault.empty()) return fault;
        const TensorShape& s = model.tensors[t];
        const int64_t count = productWithin(productWithin(s.h, s.w, kMostFloats), s.c, kMostFloats);
        if (count < 0 || count > kMostFloats - floats) throw std::bad_alloc();
        floats += count;
    }
    return "";
}

// The tensors the caller writes and reads; a second output only when the
// model declares two.
std::string visibleTensorsFault(const ModelDescriptor& model) {
    struct Visible {
        const char* role;
        int32_t index;
    };
    const Visible visible[] = {{"input", model.inputTensor},
                               {"output", model.outputTensor},
                               {"second output", model.outputCount < 2 ? model.outputTensor : model.secondOutputTensor}};
    for (const Visible& v : visible) {
        if (v.index < 0 || v.index >= model.tensorCount) {
            return std::string("the ") + v.role + " tensor " + text(v.index) + " is not among the " +
                   text(model.tensorCount) + " tensors";
        }
    }
    return "";
}

std::string tableFault(const ModelDescriptor& model) {
    std::string fault = countsFault(model);
    if (fault.empty()) fault = tensorsFault(model);
    if (fault.empty()) fault = visibleTensorsFault(model);
    return fault;
}

bool usesSecondInput(const OpRow& row) {
    return isKind(row, OpKind::Add) || isKind(row, OpKind::Mul) || isKind(row, OpKind::Concat);
}

bool hasWeights(const OpRow& row) {
    return isKind(row, OpKind::Conv2D) || isKind(row, OpKind::DepthwiseConv2D) ||
           isKind(row, OpKind::TransposeConv2D);
}

std::string indexFault(const ModelDescriptor& model, const OpRow& row) {
    struct Named {
        const char* role;
        int32_t index;
    };
    const Named used[] = {{"input", row.input},
                          {"output", row.output},
                          {"second input", usesSecondInput(row) ? row.input2 : row.input}};
    for (const Named& n : used) {
        if (n.index < 0 || n.index >= model.tensorCount) {
            return std::string(n.role) + " tensor " + text(n.index) + " is not among the " + text(model.tensorCount) +
                   " tensors";
        }
    }
    return "";
}

// Outputs of a window along one axis: Same pads so that ceil(in / stride)
// windows fit; Valid places windows wholly inside the input only.
std::string windowAxisFault(const char* axis, int32_t in, int32_t out, int32_t kernel, int32_t stride, bool same) {
    const int64_t expected = same ? (int64_t{in} + stride - 1) / stride
                                  : (in >= kernel ? (int64_t{in} - kernel) / stride + 1 : 0);
    if (out != expected) {
        return text(out) + " output " + axis + ", but a " + (same ? "Same" : "Valid") + " window of " + text(kernel) +
               " at stride " + text(stride) + " over " + text(in) + " input " + axis + " gives " + text(expected);
    }
    if (int64_t{out - 1} * stride + kernel > kLargestPosition) {
        return std::string("the windows reach past the 32-bit positions along the ") + axis;
    }
    return "";
}

std::string windowFault(const OpRow& row, const TensorShape& in, const TensorShape& out) {
    const WindowFields& f = row.fields.window;
    const int32_t strideX = f.strideX, strideY = f.strideY, kernelH = f.kernelH, kernelW = f.kernelW;
    if (strideX < 1 || strideY < 1) return "stride " + text(strideX) + " x " + text(strideY) + " is not positive";
    if (kernelH < 1 || kernelW < 1) return "window " + text(kernelH) + " x " + text(kernelW) + " is not positive";
    const bool same = f.padding == kPaddingSame;
    std::string fault = windowAxisFault("rows", in.h, out.h, kernelH, strideY, same);
    if (fault.empty()) fault = windowAxisFault("columns", in.w, out.w, kernelW, strideX, same);
    return fault;
}

// The transposed convolution scatters each input pixel to `stride` times
// its position; the output is the input's extent times the stride, and taps
// past it are cropped.
std::string scatterFault(const OpRow& row, const TensorShape& in, const TensorShape& out) {
    const WindowFields& f = row.fields.window;
    const int32_t strideX = f.strideX, strideY = f.strideY, kernelH = f.kernelH, kernelW = f.kernelW;
    if (strideX < 1 || strideY < 1) return "stride " + text(strideX) + " x " + text(strideY) + " is not positive";
    if (kernelH < 1 || kernelW < 1) return "kernel " + text(kernelH) + " x " + text(kernelW) + " is not positive";
    if (int64_t{out.h} != int64_t{in.h} * strideY || int64_t{out.w} != int64_t{in.w} * strideX) {
        return "output " + text(out) + " is not the input " + text(in) + " scaled by the stride " + text(strideX) +
               " x " + text(strideY);
    }
    if (int64_t{in.h - 1} * strideY + kernelH > kLargestPosition ||
        int64_t{in.w - 1} * strideX + kernelW > kLargestPosition) {
        return "the scattered taps reach past the 32-bit positions";
    }
    return "";
}

std::string channelsFault(const TensorShape& in, const TensorShape& out) {
    if (in.c == out.c) return "";
    return "input channels " + text(in.c) + " differ from output channels " + text(out.c);
}

// The values `count` at `offset` must lie inside the blob.
std::string blockFault(const char* what, int64_t offset, int64_t count, int32_t blobCount) {
    if (offset >= 0 && offset + count <= blobCount) return "";
    return std::string(what) + " [" + text(offset) + ", " + text(offset + count) + ") run past the blob of " +
           text(blobCount) + " values";
}

// The weights, and a bias of one value per output channel unless its
// offset is negative (a bias of zeros).
std::string weightBlocksFault(const ModelDescriptor& model, const OpRow& row, const TensorShape& in,
                              const TensorShape& out) {
    const int64_t inC = isKind(row, OpKind::DepthwiseConv2D) ? 1 : in.c;
    const int64_t most = std::numeric_limits<int32_t>::max();
    const WindowFields& f = row.fields.window;
    const int64_t count = productWithin(productWithin(productWithin(f.kernelH, f.kernelW, most), inC, most), out.c, most);
    if (count < 0) {
        return "weights of " + text(f.kernelH) + " x " + text(f.kernelW) + " x " + text(inC) + " x " + text(out.c) +
               " values cannot fit in a blob";
    }
    std::string fault = blockFault("weights", f.weightOffset, count, model.weightCount);
    if (fault.empty() && f.biasOffset >= 0) fault = blockFault("bias", f.biasOffset, out.c, model.weightCount);
    return fault;
}

// Each operand of Add and Mul holds either the output's shape or one value
// per output channel, repeated over every pixel.
std::string operandsFault(const ModelDescriptor& model, const OpRow& row, const TensorShape& out) {
    const int32_t operands[] = {row.input, row.input2};
    for (int32_t operand : operands) {
        const TensorShape& s = model.tensors[operand];
        const bool perChannel = s.h == 1 && s.w == 1 && s.c == out.c;
        if (!sameShape(s, out) && !perChannel) {
            return "operand " + text(s) + " is neither the output's shape " + text(out) + " nor one value per channel";
        }
    }
    return "";
}

// The input lands in the output at the rows, columns and channels before;
// the amounts after are whatever the output has left.
std::string padFault(const OpRow& row, const TensorShape& in, const TensorShape& out) {
    const PadFields& f = row.fields.pad;
    const int32_t rowsBefore = f.rowsBefore, columnsBefore = f.columnsBefore, channelsBefore = f.channelsBefore;
    if (rowsBefore < 0 || columnsBefore < 0 || channelsBefore < 0) {
        return "padding before " + text(rowsBefore) + ", " + text(columnsBefore) + ", " + text(channelsBefore) +
               " is negative";
    }
    if (int64_t{in.h} + rowsBefore > out.h || int64_t{in.w} + columnsBefore > out.w ||
        int64_t{in.c} + channelsBefore > out.c) {
        return "input " + text(in) + " padded by " + text(rowsBefore) + ", " + text(columnsBefore) + ", " +
               text(channelsBefore) + " before does not fit in the output " + text(out);
    }
    return "";
}

// On the channel axis (3) every pixel of A is followed by the same pixel of
// B; on any other axis B follows the whole of A.
std::string concatFault(const ModelDescriptor& model, const OpRow& row, const TensorShape& a,
                        const TensorShape& out) {
    const TensorShape& b = model.tensors[row.input2];
    if (row.fields.concat.axis == 3) {
        if (a.h == b.h && a.w == b.w && a.h == out.h && a.w == out.w && int64_t{a.c} + b.c == out.c) return "";
        return "channels of " + text(a) + " and " + text(b) + " do not make " + text(out);
    }
    if (countOf(a) + countOf(b) == countOf(out)) return "";
    return "the elements of " + text(a) + " and " + text(b) + " do not make " + text(out);
}

std::string shapeFault(const ModelDescriptor& model, const OpRow& row) {
    const TensorShape& in = model.tensors[row.input];
    const TensorShape& out = model.tensors[row.output];
    std::string fault;
    switch (static_cast<OpKind>(row.kind)) {
        case OpKind::Conv2D:
            fault = windowFault(row, in, out);
            break;
        case OpKind::DepthwiseConv2D:
            fault = channelsFault(in, out);
            if (fault.empty()) fault = windowFault(row, in, out);
            break;
        case OpKind::TransposeConv2D:
            fault = scatterFault(row, in, out);
            break;
        case OpKind::HardSwish:
        case OpKind::Relu:
        case OpKind::Relu6:
        case OpKind::Sigmoid:
            if (!sameShape(in, out)) fault = "output " + text(out) + " differs from the input " + text(in);
            break;
        case OpKind::Add:
        case OpKind::Mul:
            fault = operandsFault(model, row, out);
            break;
        case OpKind::GlobalAveragePool:
            if (out.h != 1 || out.w != 1 || out.c != in.c) {
                fault = "output " + text(out) + " is not one value per channel of " + text(in);
            }
            break;
        case OpKind::AveragePool2D:
        case OpKind::MaxPool2D:
            fault = channelsFault(in, out);
            if (fault.empty()) fault = windowFault(row, in, out);
            break;
        case OpKind::Resize:
            fault = channelsFault(in, out);
            break;
        case OpKind::Pad:
            fault = padFault(row, in, out);
            break;
        case OpKind::Reshape:
            if (countOf(in) != countOf(out)) fault = "input " + text(in) + " and output " + text(out) + " differ in size";
            break;
        case OpKind::Concat:
            fault = concatFault(model, row, in, out);
            break;
        case OpKind::None:
            break;
    }
    if (fault.empty() && hasWeights(row)) fault = weightBlocksFault(model, row, in, out);
    return fault;
}

std::string opFault(const ModelDescriptor& model, const OpRow& row) {
    std::string fault = indexFault(model, row);
    if (!fault.empty()) return fault;
    if (hasWeights(row) &&
        weightCountOf(row, model.tensors[row.input], model.tensors[row.output]) < 0) {
        throw std::length_error("nn::Network::load: negative weight count");
    }
    return shapeFault(model, row);
}

}  // namespace

int32_t weightCountOf(const OpRow& row, const TensorShape& in, const TensorShape& out) {
    const int32_t inC = isKind(row, OpKind::DepthwiseConv2D) ? 1 : in.c;
    const WindowFields& f = row.fields.window;
    const uint32_t wrapped = static_cast<uint32_t>(f.kernelH) * static_cast<uint32_t>(out.c) *
                             static_cast<uint32_t>(f.kernelW) * static_cast<uint32_t>(inC);
    return static_cast<int32_t>(wrapped);
}

std::string findModelFault(const ModelDescriptor& model) {
    std::string fault = tableFault(model);
    if (!fault.empty()) return fault;
    for (int32_t i = 0; i < model.opCount; ++i) {
        const OpRow& row = model.ops[i];
        // Kinds 0 and above 16 read and write nothing: their fields are never used.
        const bool touchesTensors = row.kind >= static_cast<int32_t>(OpKind::Conv2D) &&
                                    row.kind <= static_cast<int32_t>(OpKind::TransposeConv2D);
        if (!touchesTensors) continue;
        fault = opFault(model, row);
        if (!fault.empty()) return "op " + text(i) + " (" + kindName(row.kind) + "): " + fault;
    }
    return "";
}

}  // namespace nn
