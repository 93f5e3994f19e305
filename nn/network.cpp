/*
 * Turns a model's tables into something that can run, and runs it. Loading checks the tables,
 * expands the binary16 weights to floats, lets the graph code fold ops together, gives every
 * remaining tensor a place in one aligned arena, and works out each op's kernel parameters.
 * Running then walks the op list in order and hands arena pointers, shapes and those parameters to
 * the kernels of the chosen instruction set. The ops hold raw pointers into the arena and the
 * expanded weights, so both must live as long as the op list, and a new load replaces all three
 * together.
 */
#include "nn/network.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

#include "nn/kernels/kernels.h"
#include "nn/model_check.h"
#include "nn/network_graph.h"

namespace nn {
namespace {

// The dispatch tables, one per instruction set, filled at compile time; a
// network points at the one for its CPU from load on.
constexpr KernelSet kScalarKernels = kernelsFor(Isa::Scalar);
constexpr KernelSet kSse2Kernels = kernelsFor(Isa::Sse2);
constexpr KernelSet kAvx2Kernels = kernelsFor(Isa::Avx2);
constexpr KernelSet kAvx512Kernels = kernelsFor(Isa::Avx512);

// The tables have static storage, so the pointer stays valid for the whole program. The request is
// taken as given: no CPU query happens here, so the caller must name a set the machine can
// execute.
const KernelSet* kernelTableFor(Isa widest) {
    switch (widest) {
        case Isa::Scalar: return &kScalarKernels;
        case Isa::Sse2: return &kSse2Kernels;
        case Isa::Avx2: return &kAvx2Kernels;
        case Isa::Avx512: return &kAvx512Kernels;
    }
    // Reached only by a value that is none of the enumerators; it gets the scalar kernels.
    return &kScalarKernels;
}

// Takes the raw integer because rows store their kind that way. Both the expansion and load use
// this test, so an op gets weight pointers exactly when expand filled its slot.
bool hasWeights(int32_t kind) {
    return kind == static_cast<int32_t>(OpKind::Conv2D) || kind == static_cast<int32_t>(OpKind::DepthwiseConv2D) ||
           kind == static_cast<int32_t>(OpKind::TransposeConv2D);
}

// The offset counts binary16 values, not bytes. It is widened to 64 bits before i is added, so the
// sum cannot overflow int32_t.
std::vector<float> expandHalves(const uint16_t* blob, int32_t offset, int32_t count) {
    // Must come before the cast below, which would turn a negative count into a huge size.
    if (count < 0) throw std::length_error("nn::Network::load: negative weight count");
    std::vector<float> values(static_cast<std::size_t>(count));
    for (int32_t i = 0; i < count; ++i) values[i] = halfToFloat(blob[static_cast<int64_t>(offset) + i]);
    return values;
}

// [outC][kh][kw][inC] -> [kh][kw][inC][outC]: each input value then meets a
// contiguous run of outC weights in the convolution's innermost loop.
std::vector<float> outputChannelsInnermost(const std::vector<float>& stored, int32_t outC, int32_t kernelH,
                                           int32_t kernelW, int32_t inC) {
    std::vector<float> reordered(stored.size());
    for (int64_t o = 0; o < outC; ++o) {
        for (int64_t ky = 0; ky < kernelH; ++ky) {
            for (int64_t kx = 0; kx < kernelW; ++kx) {
                for (int64_t ci = 0; ci < inC; ++ci) {
                    // With outC 2, a 1x1 kernel and inC 3, the weight for output 1 and input 1
                    // moves from index 1 * 3 + 1 = 4 to index 1 * 2 + 1 = 3. The loop variables
                    // are 64-bit so that these products are too.
                    reordered[((ky * kernelW + kx) * inC + ci) * outC + o] =
                        stored[((o * kernelH + ky) * kernelW + kx) * inC + ci];
                }
            }
        }
    }
    return reordered;
}

}  // namespace

namespace detail {

// Serves convolutions, depthwise convolutions and pools alike. Under any padding other than
// kPaddingSame the offsets keep the values WindowParams starts with.
WindowParams slidingWindow(const OpRow& row, const TensorShape& in, const TensorShape& out) {
    WindowParams p;
    const WindowFields& f = row.fields.window;
    p.strideX = f.strideX;
    p.strideY = f.strideY;
    p.kernelH = f.kernelH;
    p.kernelW = f.kernelW;
    p.activation = row.activation;
    if (f.padding == kPaddingSame) {
        p.padTop = samePaddingBefore(p.kernelH, p.strideY, out.h, in.h);
        p.padLeft = samePaddingBefore(p.kernelW, p.strideX, out.w, in.w);
    }
    return p;
}

// The transposed convolution ignores the padding and activation fields.
WindowParams scatterWindow(const OpRow& row, const TensorShape& in, const TensorShape& out) {
    WindowParams p;
    const WindowFields& f = row.fields.window;
    p.strideX = f.strideX;
    p.strideY = f.strideY;
    p.kernelH = f.kernelH;
    p.kernelW = f.kernelW;
    // The input size comes before the output size here, the reverse of slidingWindow: a transposed
    // convolution slides its window over the output, one position per input element.
    p.padTop = transposePaddingBefore(p.kernelH, p.strideY, in.h, out.h);
    p.padLeft = transposePaddingBefore(p.kernelW, p.strideX, in.w, out.w);
    return p;
}

bool isPointwise(const WindowParams& p) {
    return p.kernelH == 1 && p.kernelW == 1 && p.strideX == 1 && p.strideY == 1;
}
}  // namespace detail

using detail::isKind;
using detail::isPointwise;
using detail::scatterWindow;
using detail::slidingWindow;
using detail::touchesTensors;
using detail::VisibleTensors;

// Fills one slot per table row, so the model's op index finds its weights directly; rows without
// weights keep empty vectors. The row's tensor indices and offsets are used as they are, so the
// tables must already be valid.
std::shared_ptr<const ExpandedWeights> ExpandedWeights::expand(const ModelDescriptor& model) {
    auto out = std::make_shared<ExpandedWeights>();
    // A negative count would become an enormous size_t; clamped to 0 it gives an empty expansion,
    // and the loop below does not run.
    out->weights_.resize(static_cast<size_t>(std::max(model.opCount, 0)));
    out->bias_.resize(out->weights_.size());
    for (int32_t i = 0; i < model.opCount; ++i) {
        const OpRow& row = model.ops[i];
        if (!hasWeights(row.kind)) continue;
        const bool isDepthwise = row.kind == static_cast<int32_t>(OpKind::DepthwiseConv2D);
        const int32_t outC = model.tensors[row.output].c;
        const int32_t inC = isDepthwise ? 1 : model.tensors[row.input].c;
        const WindowFields& f = row.fields.window;
        const int32_t kernelH = f.kernelH;
        const int32_t kernelW = f.kernelW;
        const int32_t count = weightCountOf(row, model.tensors[row.input], model.tensors[row.output]);
        std::vector<float> weights = expandHalves(model.weights, f.weightOffset, count);
        // Only Conv2D is reordered; the depthwise and transposed kernels get their weights in the
        // blob's order.
        if (row.kind == static_cast<int32_t>(OpKind::Conv2D))
            weights = outputChannelsInnermost(weights, outC, kernelH, kernelW, inC);
        out->weights_[static_cast<size_t>(i)] = std::move(weights);
        const bool hasBias = f.biasOffset >= 0;  // -1: a bias of zeros
        // Zeros are stored for a missing bias, so each weighted op has outC bias values and no
        // kernel call needs a special case.
        out->bias_[static_cast<size_t>(i)] = hasBias ? expandHalves(model.weights, f.biasOffset, outC)
                                                     : std::vector<float>(static_cast<std::size_t>(outC), 0.0f);
    }
    return out;
}

// Counts the float values only, not the vectors' own bookkeeping. bias_ has as many slots as
// weights_ because expand sizes one from the other.
size_t ExpandedWeights::bytes() const {
    size_t floats = 0;
    for (size_t i = 0; i < weights_.size(); ++i) floats += weights_[i].size() + bias_[i].size();
    return floats * sizeof(float);
}

// The alignment must equal the one load passes to operator new[]; releasing with a different one
// is undefined behaviour.
void Network::AlignedFree::operator()(float* p) const { ::operator delete[](p, std::align_val_t{64}); }

bool Network::load(const ModelDescriptor& model) { return load(model, Options{}); }

// Chooses the kernel table and leaves the other options at their defaults.
bool Network::load(const ModelDescriptor& model, Isa widest) {
    Options options;
    options.widest = widest;
    return load(model, std::move(options));
}

// Returns false, with the reason in loadError_, when the tables have a fault; running out of
// memory throws instead. The order of the steps matters: weights are attached by table index
// before folding, the arena is planned from the folded ops, and the kernel records need the
// arena's final address.
bool Network::load(const ModelDescriptor& model, Options options) {
    // Whatever was there goes first, so a load that throws part-way or
    // refuses the model leaves nothing that could run.
    loaded_ = false;
    // The ops point into the arena and the weights, so they go before either is released.
    ops_.clear();
    // Released before the new arena is allocated, so a reload does not need room for both.
    // Likewise weights_ gives up only this network's share; other holders keep theirs.
    arena_.reset();
    plan_ = ArenaPlan{};
    weights_.reset();
    shapes_.clear();
    inputIndex_ = outputIndex_ = secondOutputIndex_ = 0;
    loadError_.clear();
    // Checked before anything reads the tables: from here on, and in every
    // run, each index, offset and shape is one the kernels can use.
    loadError_ = findModelFault(model);
    if (!loadError_.empty()) return false;

    kernels_ = kernelTableFor(options.widest);
    // Shapes are copied here and rows below, so run reads neither from the descriptor.
    shapes_.assign(model.tensors, model.tensors + model.tensorCount);

    inputIndex_ = model.inputTensor;
    outputIndex_ = model.outputTensor;
    // With a single output the second index repeats the first, so it names a real tensor in either
    // case.
    secondOutputIndex_ = model.outputCount < 2 ? model.outputTensor : model.secondOutputTensor;

    // A supplied expansion is matched by op count alone, so the caller must pass one built from
    // the same blob and weighted rows. Without one, or with a different count, the network expands
    // its own.
    weights_ = options.weights != nullptr && options.weights->opCount() == model.opCount
                   ? std::move(options.weights)
                   : ExpandedWeights::expand(model);
    ops_.reserve(static_cast<std::size_t>(model.opCount));
    for (int32_t i = 0; i < model.opCount; ++i) {
        NetworkOp op;
        op.row = model.ops[i];
        if (hasWeights(op.row.kind)) {
            // Raw pointers, kept valid by the share held in weights_. The index i is the table's,
            // which is why this happens before foldGraph gets the list.
            op.weights = weights_->weightsOf(i);
            op.bias = weights_->biasOf(i);
        }
        ops_.push_back(op);
    }
    const VisibleTensors visible{inputIndex_, outputIndex_, secondOutputIndex_};
    // Folding comes before planning because the plan must fit the ops that will really run. The
    // visible tensors are passed to both, since callers reach them from outside the graph.
    if (options.fold) detail::foldGraph(ops_, shapes_, visible, options.keepEveryTensor);
    plan_ = detail::planArena(ops_, shapes_, visible, options.keepEveryTensor);
    const size_t floats = std::max<size_t>(plan_.floats, 1);
    // Keeps the byte count below from wrapping: with a 64-bit size_t, 2^62 floats times 4 bytes
    // would come out as 0 and yield a tiny buffer.
    if (floats > std::numeric_limits<size_t>::max() / sizeof(float)) throw std::bad_alloc();
    arena_.reset(static_cast<float*>(::operator new[](floats * sizeof(float), std::align_val_t{64})));
    // The new memory is uninitialised; zeros give a tensor that is read before anything is written
    // to it a defined content.
    std::fill(arena_.get(), arena_.get() + floats, 0.0f);
    prepareKernelRecords();
    // Set last, so anything thrown above leaves the network unloaded.
    loaded_ = !ops_.empty();  // a model without ops computes nothing: not a network
    return true;
}

void Network::run() {
    if (!loaded_) return;
    for (const NetworkOp& op : ops_) runOp(op);
}

// Works out once per load what would otherwise be recomputed on each run. It stores addresses
// inside the arena, so it must follow the allocation.
void Network::prepareKernelRecords() {
    for (NetworkOp& op : ops_) {
        const OpRow& row = op.row;
        if (!touchesTensors(row)) continue;
        const TensorShape& in = shapes_[row.input];
        const TensorShape& out = shapes_[row.output];
        switch (static_cast<OpKind>(row.kind)) {
            case OpKind::Conv2D:
            case OpKind::DepthwiseConv2D:
                // This assignment replaces the whole record, so the folded addend and padding have
                // to be written after it.
                op.window = slidingWindow(row, in, out);
                if (op.addend >= 0) {  // only ever folded into a pointwise Conv2D
                    op.window.addend = tensorData(op.addend);
                    op.window.addendFirst = op.addendFirst;
                    op.window.addendActivation = op.addendActivation;
                }
                // Zero is a valid folded padding, so a negative value marks its absence. The test
                // on padTop stands for both offsets.
                if (op.foldedPadTop >= 0) {
                    op.window.padTop = op.foldedPadTop;
                    op.window.padLeft = op.foldedPadLeft;
                }
                break;
            case OpKind::TransposeConv2D: op.window = scatterWindow(row, in, out); break;
            case OpKind::AveragePool2D:
            case OpKind::MaxPool2D: op.window = slidingWindow(row, in, out); break;
            case OpKind::Add:
            case OpKind::Mul:
                op.binary.count = elementCount(out);
                op.binary.channels = out.c;
                op.binary.aCount = elementCount(in);
                op.binary.bCount = elementCount(shapes_[row.input2]);
                op.binary.activation = row.activation;
                break;
            case OpKind::Resize:
                op.resize.alignCorners = row.fields.resize.alignCorners != 0;
                op.resize.halfPixelCenters = row.fields.resize.halfPixelCenters != 0;
                break;
            // Only the leading amounts are kept; the rest follows from the shapes the kernel also
            // gets. With 5 rows in, 8 out and 1 before, 2 are left after.
            case OpKind::Pad:
                op.pad.rowsBefore = row.fields.pad.rowsBefore;
                op.pad.columnsBefore = row.fields.pad.columnsBefore;
                op.pad.channelsBefore = row.fields.pad.channelsBefore;
                break;
            case OpKind::Concat: op.concat.axis = row.fields.concat.axis; break;
            default: break;
        }
    }
}

void Network::runOp(const NetworkOp& op) {
    const OpRow& row = op.row;
    // Kinds outside 1..16 touch nothing, so their index fields are never read.
    if (!touchesTensors(row)) return;
    const TensorShape& in = shapes_[row.input];
    const TensorShape& out = shapes_[row.output];
    const float* x = tensorData(row.input);
    float* y = tensorData(row.output);

    switch (static_cast<OpKind>(row.kind)) {
        case OpKind::Conv2D: {
            ConvKernel* conv = isPointwise(op.window) ? kernels_->conv1x1 : kernels_->conv2d;
            conv(op.window, in, x, op.weights, op.bias, out, y);
            break;
        }
        case OpKind::DepthwiseConv2D:
            // A negative index means nothing was folded on that side; one folded neighbour is
            // enough to need the banded path.
            if (op.expandInput >= 0 || op.projectOutput >= 0) {
                runBandedDepthwise(op, op.window);
            } else {
                kernels_->dwconv2d(op.window, in, x, op.weights, op.bias, out, y);
            }
            break;
        case OpKind::TransposeConv2D:
            kernels_->transposeConv2d(op.window, in, x, op.weights, op.bias, out, y);
            break;
        case OpKind::HardSwish: kernels_->hardSwish(elementCount(out), x, y); break;
        case OpKind::Relu: kernels_->relu(elementCount(out), x, y); break;
        case OpKind::Relu6: kernels_->relu6(elementCount(out), x, y); break;
        case OpKind::Sigmoid: kernels_->sigmoid(elementCount(out), x, y); break;
        case OpKind::Add:
        case OpKind::Mul: {
            BinaryKernel* combine = row.kind == static_cast<int32_t>(OpKind::Add) ? kernels_->add : kernels_->mul;
            combine(op.binary, x, tensorData(row.input2), y);
            break;
        }
        case OpKind::GlobalAveragePool: kernels_->globalAveragePool(in, x, y); break;
        case OpKind::AveragePool2D: kernels_->averagePool2d(op.window, in, x, out, y); break;
        case OpKind::MaxPool2D: kernels_->maxPool2d(op.window, in, x, out, y); break;
        case OpKind::Resize: {
            // Any method other than kResizeNearest runs as bilinear.
            ResizeKernel* resize = row.fields.resize.method == kResizeNearest ? kernels_->resizeNearest : kernels_->resizeBilinear;
            resize(op.resize, in, x, out, y);
            break;
        }
        case OpKind::Pad: kernels_->pad(op.pad, in, x, out, y); break;
        case OpKind::Reshape: kernels_->reshape(elementCount(in), x, elementCount(out), y); break;
        case OpKind::Concat:
            kernels_->concat(op.concat, in, x, shapes_[row.input2], tensorData(row.input2), y);
            break;
        case OpKind::None: break;
    }
}

// Also false after load returned true for a model without ops.
bool Network::isLoaded() const { return loaded_; }

// Filled only when load returned false; a load that succeeded or threw leaves it empty.
const std::string& Network::loadError() const { return loadError_; }

// A depthwise convolution with its neighbouring pointwise convolutions
// folded in (see foldExpansions and foldProjections). Output rows go in
// bands. With an expansion, the band buffer is first brought to the expanded
// rows the band's windows read: rows the previous band already computed
// move to the front, the rest come from the pointwise kernel; without one
// the band reads the input tensor in place. The depthwise kernel runs on
// those rows as if they were its whole input, its top padding shifted by
// where they start, so every output element sees the same taps in the same
// order. With a projection its rows go to a band buffer and straight on
// through the projection's pointwise kernel, its residual rows beside them.
void Network::runBandedDepthwise(const NetworkOp& op, const WindowParams& window) {
    const OpRow& row = op.row;
    const bool expand = op.expandInput >= 0;
    const bool project = op.projectOutput >= 0;
    const TensorShape& expanded = shapes_[row.input];
    const TensorShape& out = shapes_[row.output];
    const int64_t rowFloats = static_cast<int64_t>(expanded.w) * expanded.c;
    const int64_t outRowFloats = static_cast<int64_t>(out.w) * out.c;
    float* band = tensorData(row.input);  // the whole input without an expansion
    float* y = tensorData(row.output);    // a band of rows with a projection
    WindowParams pointwise;
    pointwise.activation = op.expandActivation;
    int32_t haveFirst = 0;  // expanded rows [haveFirst, haveEnd) are in the band, from its start
    int32_t haveEnd = 0;
    // The band size must be at least 1 or the loop would not advance. The last band may be
    // shorter.
    for (int32_t r0 = 0; r0 < out.h; r0 += op.outputBandRows) {
        const int32_t r1 = std::min(out.h, r0 + op.outputBandRows);
        // Take stride 2, kernel 3, top padding 1, bands of 4 and at least 16 expanded rows. Output
        // rows 0 to 3 read expanded rows [0, 8), the first clamped up from -1; output rows 4 to 7
        // read [7, 16). With an expansion, row 7 is then carried over and only rows 8 to 15 are
        // computed.
        const int32_t first = std::max(0, r0 * window.strideY - window.padTop);
        const int32_t end = std::min(expanded.h, (r1 - 1) * window.strideY - window.padTop + window.kernelH);
        const float* rows = band + static_cast<int64_t>(first) * rowFloats;
        if (expand) {
            const TensorShape& source = shapes_[op.expandInput];
            const int64_t sourceRowFloats = static_cast<int64_t>(source.w) * source.c;
            int32_t from = first;
            // Fails when the windows step clear over everything held, as a stride larger than the
            // kernel can cause; then the band is computed afresh from first.
            if (first >= haveFirst && first < haveEnd) {
                // Source and destination may overlap, which memcpy does not allow.
                std::memmove(band, band + static_cast<int64_t>(first - haveFirst) * rowFloats,
                             static_cast<size_t>((haveEnd - first) * rowFloats) * sizeof(float));
                from = haveEnd;
            }
            // Nothing is left to compute when the kept rows already reach the end, for example
            // once end is clamped to the last expanded row.
            if (end > from) {
                const TensorShape inRows{1, end - from, source.w, source.c};
                const TensorShape outRows{1, end - from, expanded.w, expanded.c};
                kernels_->conv1x1(pointwise, inRows, tensorData(op.expandInput) + from * sourceRowFloats,
                                  op.expandWeights, op.expandBias, outRows,
                                  band + static_cast<int64_t>(from - first) * rowFloats);
            }
            haveFirst = first;
            // If the windows lie wholly below the input, end falls short of first; the maximum
            // then records an empty range instead of an inverted one.
            haveEnd = std::max(end, first);
            rows = band;
        }
        WindowParams p = window;
        // The kernel counts rows from the band's start, so the padding is re-based by first. It
        // never goes negative: while the window starts above row 0, first is 0 and the remaining
        // padding is left; otherwise the terms cancel to 0. In the example above it is 1 for the
        // first band and 0 for the second.
        p.padTop = window.padTop - r0 * window.strideY + first;
        const TensorShape bandShape{1, end - first, expanded.w, expanded.c};
        const TensorShape outRows{1, r1 - r0, out.w, out.c};
        // With a projection the same buffer is overwritten by each band; without one the rows go
        // straight to their final place.
        float* dwRows = project ? y : y + static_cast<int64_t>(r0) * outRowFloats;
        kernels_->dwconv2d(p, bandShape, rows, op.weights, op.bias, outRows, dwRows);
        if (project) {
            const TensorShape& projected = shapes_[op.projectOutput];
            const int64_t projectedRowFloats = static_cast<int64_t>(projected.w) * projected.c;
            WindowParams q;
            q.activation = op.projectActivation;
            if (op.projectAddend >= 0) {
                // The kernel sees the band as a whole image, so the addend must start at the same
                // row r0 as the output written below.
                q.addend = tensorData(op.projectAddend) + static_cast<int64_t>(r0) * projectedRowFloats;
                q.addendFirst = op.projectAddendFirst;
                q.addendActivation = op.projectAddendActivation;
            }
            const TensorShape projectedRows{1, r1 - r0, projected.w, projected.c};
            kernels_->conv1x1(q, outRows, dwRows, op.projectWeights, op.projectBias, projectedRows,
                              tensorData(op.projectOutput) + static_cast<int64_t>(r0) * projectedRowFloats);
        }
    }
}

// Offsets count floats, and the index is not checked. The address holds until the next load.
float* Network::tensorData(int32_t index) { return arena_.get() + plan_.offsets[static_cast<size_t>(index)]; }

// Overwrites the entire arena, including any input already written, but not the weights, which
// live elsewhere. Does nothing while there is no arena; the minimum of 1 repeats the size load
// allocated.
void Network::fillTensorMemory(float value) {
    if (arena_ != nullptr) std::fill(arena_.get(), arena_.get() + std::max<size_t>(plan_.floats, 1), value);
}

// The index must be one of the loaded model's tensors. The reference ends with the next load,
// which refills shapes_.
const TensorShape& Network::tensorShape(int32_t index) const { return shapes_[index]; }

int32_t Network::inputIndex() const { return inputIndex_; }

int32_t Network::outputIndex() const { return outputIndex_; }

// Equals outputIndex for a model with fewer than two outputs.
int32_t Network::secondOutputIndex() const { return secondOutputIndex_; }

}  // namespace nn
