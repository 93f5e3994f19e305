// Translates the model tables into XNNPACK's subgraph API, op by op, with the
// same tensors, weights, padding and activations as the runtime. XNNPACK
// multiplies with fused multiply-adds and in its own order, so its results
// agree with ours only to rounding.
#include "bench/xnnpack_graph.h"

#include <cmath>
#include <limits>

#include "nn/kernels/kernels.h"

namespace bench {
namespace {

// Turns a table of ops and tensors into an XNNPACK subgraph in three passes. A backward pass finds
// the Concats that lead to the output and marks the tensors they join as external outputs; a
// second defines a value for each tensor still needed, and a third defines a node for each
// remaining op. Tensor indices double as XNNPACK value ids, which is how an op row names its
// operands without a lookup table. Expanded weights live in the caller's graph, since the subgraph
// holds only pointers to them, so releasing drops the subgraph first and the weights after it.
constexpr float kInf = std::numeric_limits<float>::infinity();

// The defaults leave both ends open, so an untouched Range passed as output limits clamps nothing.
struct Range {
    float min = -kInf;
    float max = kInf;
};

Range activationRange(int32_t activation) {
    if (activation == nn::kActRelu) return {0.0f, kInf};
    if (activation == nn::kActRelu6) return {0.0f, 6.0f};
    // Every other activation code ends here as "no clamp", so a new fused activation needs its own
    // branch above.
    return {};
}

// Zero rows before and after, as our kernels' skipped taps amount to.
struct Padding {
    uint32_t before = 0;
    uint32_t after = 0;
};

Padding samePadding(int32_t kernel, int32_t stride, int32_t outSize, int32_t inSize) {
    // The padding is whatever the windows need beyond the input. With kernel 3, stride 2, input
    // 224 and output 112, total is 3 + 222 - 224 = 1, giving 0 before and 1 after: the odd row
    // goes at the end. With kernel 5, stride 1 and equal sizes, total is 4, split 2 and 2.
    const int32_t total = kernel + stride * (outSize - 1) - inSize;
    // A stride larger than the kernel can make total negative, which must not reach the unsigned
    // casts below.
    if (total <= 0) return {};
    return {static_cast<uint32_t>(total >> 1), static_cast<uint32_t>(total - (total >> 1))};
}

class Builder {
public:
    Builder(const nn::ModelDescriptor& model, XnnpackGraph& graph) : model_(model), graph_(graph) {}

    bool build() {
        // Reserving tensorCount external ids keeps 0 to tensorCount - 1 for the model's tensors.
        // Constants and intermediates, defined without an id, are then numbered above that range
        // and cannot collide with them.
        if (xnn_create_subgraph(static_cast<uint32_t>(model_.tensorCount), 0, &graph_.subgraph) != xnn_status_success) {
            return fail("subgraph");
        }
        // Channel Concats joining heads into the output are left out; what
        // they join becomes the external outputs.
        std::vector<bool> joined(size_t(model_.tensorCount), false);
        std::vector<bool> isOutput(size_t(model_.tensorCount), false);
        isOutput[size_t(model_.outputTensor)] = true;
        // Walking backwards resolves nested Concats in one pass, provided producers come before
        // consumers in the op list. If C joins A and B, and the output joins C and D, the output
        // is replaced by C and D first, then C by A and B, leaving A, B and D.
        for (int32_t i = model_.opCount - 1; i >= 0; --i) {
            const nn::OpRow& r = model_.ops[i];
            if (r.kind != int32_t(nn::OpKind::Concat) || !isOutput[size_t(r.output)]) continue;
            isOutput[size_t(r.output)] = false;
            joined[size_t(r.output)] = true;
            isOutput[size_t(r.input)] = isOutput[size_t(r.input2)] = true;
        }
        for (int32_t t = 0; t < model_.tensorCount; ++t) {
            // A joined tensor gets no XNNPACK value, so only the Concats skipped here may refer to
            // it.
            if (joined[size_t(t)]) continue;
            uint32_t flags = 0;
            if (t == model_.inputTensor) flags |= XNN_VALUE_FLAG_EXTERNAL_INPUT;
            if (isOutput[size_t(t)]) {
                flags |= XNN_VALUE_FLAG_EXTERNAL_OUTPUT;
                // Ids are collected in ascending tensor index, which need not be the order in
                // which the Concats join them.
                graph_.outputIds.push_back(uint32_t(t));
            }
            const nn::TensorShape& s = model_.tensors[t];
            const size_t dims[4] = {size_t(s.n), size_t(s.h), size_t(s.w), size_t(s.c)};
            uint32_t id = 0;
            if (xnn_define_tensor_value(graph_.subgraph, xnn_datatype_fp32, 4, dims, nullptr, uint32_t(t), flags,
                                        &id) != xnn_status_success) {
                return fail("tensor " + std::to_string(t));
            }
        }
        graph_.inputId = uint32_t(model_.inputTensor);
        for (int32_t i = 0; i < model_.opCount; ++i) {
            // Skips exactly the Concats marked above, as their output has no value to write to.
            if (joined[size_t(model_.ops[i].output)]) continue;
            if (!defineOp(model_.ops[i])) return fail("op " + std::to_string(i) + " kind " +
                                                      std::to_string(model_.ops[i].kind));
        }
        return true;
    }

private:
    // Returns false so callers can record the reason and leave in one statement. The subgraph
    // created so far stays in the graph, for releaseXnnpackGraph to delete.
    bool fail(const std::string& what) {
        graph_.unsupported = what;
        return false;
    }

    const nn::TensorShape& shape(int32_t t) const { return model_.tensors[t]; }

    // A constant of `count` weights expanded from the blob at `offset`
    // (zeros when offset is -1), in the blob's own order.
    uint32_t constant(int32_t offset, int64_t count, std::vector<size_t> dims) {
        std::vector<float> values(static_cast<size_t>(count), 0.0f);
        if (offset >= 0) {
            // The offset counts half-precision entries of the weight array, not bytes.
            for (int64_t i = 0; i < count; ++i) values[size_t(i)] = nn::halfToFloat(model_.weights[offset + i]);
        }
        // Moved into the graph before its address is taken, because XNNPACK keeps the pointer.
        // When the outer vector grows it moves the inner ones, whose buffers stay put, so earlier
        // pointers remain valid.
        graph_.constants.push_back(std::move(values));
        uint32_t id = XNN_INVALID_VALUE_ID;
        xnn_define_tensor_value(graph_.subgraph, xnn_datatype_fp32, dims.size(), dims.data(),
                                graph_.constants.back().data(), XNN_INVALID_VALUE_ID, 0, &id);
        return id;
    }

    uint32_t intermediate(std::vector<size_t> dims) {
        uint32_t id = XNN_INVALID_VALUE_ID;
        xnn_define_tensor_value(graph_.subgraph, xnn_datatype_fp32, dims.size(), dims.data(), nullptr,
                                XNN_INVALID_VALUE_ID, 0, &id);
        return id;
    }

    bool ok(xnn_status status) const { return status == xnn_status_success; }

    bool defineOp(const nn::OpRow& r) {
        const uint32_t in = uint32_t(r.input);
        const uint32_t out = uint32_t(r.output);
        // An op without an input has a negative index, so its output shape stands in to avoid
        // reading before the tensor table.
        const nn::TensorShape& is = r.input >= 0 ? shape(r.input) : shape(r.output);
        const nn::TensorShape& os = shape(r.output);
        xnn_subgraph_t g = graph_.subgraph;
        switch (static_cast<nn::OpKind>(r.kind)) {
            case nn::OpKind::Conv2D:
            case nn::OpKind::DepthwiseConv2D: {
                const nn::WindowFields& w = r.fields.window;
                const bool depthwise = r.kind == int32_t(nn::OpKind::DepthwiseConv2D);
                const bool same = w.padding == nn::kPaddingSame;
                const Padding py = same ? samePadding(w.kernelH, w.strideY, os.h, is.h) : Padding{};
                const Padding px = same ? samePadding(w.kernelW, w.strideX, os.w, is.w) : Padding{};
                const Range act = activationRange(r.activation);
                // A layer without a bias has offset -1 and gets a bias of zeros, which leaves its
                // sums unchanged.
                const uint32_t bias = constant(w.biasOffset, os.c, {size_t(os.c)});
                if (depthwise) {
                    const uint32_t filter = constant(w.weightOffset, int64_t(w.kernelH) * w.kernelW * os.c,
                                                     {1, size_t(w.kernelH), size_t(w.kernelW), size_t(os.c)});
                    // XNNPACK takes padding as top, right, bottom, left, hence the alternating
                    // before and after. The three ones are the vertical and horizontal dilation
                    // and the depth multiplier; with that multiplier, input and output channel
                    // counts are equal.
                    return ok(xnn_define_depthwise_convolution_2d(g, py.before, px.after, py.after, px.before, w.kernelH,
                                                                  w.kernelW, w.strideY, w.strideX, 1, 1, 1, os.c, act.min,
                                                                  act.max, in, filter, bias, out, 0));
                }
                // Filters are laid out output channel first, then rows, columns and input
                // channels, matching the blob, so no transposing is needed.
                const uint32_t filter = constant(w.weightOffset, int64_t(os.c) * w.kernelH * w.kernelW * is.c,
                                                 {size_t(os.c), size_t(w.kernelH), size_t(w.kernelW), size_t(is.c)});
                return ok(xnn_define_convolution_2d(g, py.before, px.after, py.after, px.before, w.kernelH, w.kernelW, w.strideY,
                                                    w.strideX, 1, 1, 1, is.c, os.c, act.min, act.max, in, filter, bias,
                                                    out, 0));
            }
            case nn::OpKind::TransposeConv2D: {
                const nn::WindowFields& w = r.fields.window;
                // Here the roles of input and output swap: the full result spans kernel + stride *
                // (input - 1), and the excess over the wanted size is cropped. Kernel 3, stride 2,
                // input 16 and output 32 give 3 + 30 - 32 = 1, cropped from the bottom. A negative
                // total would mean an output larger than the kernels cover, so it is refused.
                const int32_t totalY = w.kernelH + w.strideY * (is.h - 1) - os.h;
                const int32_t totalX = w.kernelW + w.strideX * (is.w - 1) - os.w;
                if (totalY < 0 || totalX < 0) return false;
                const uint32_t bias = constant(w.biasOffset, os.c, {size_t(os.c)});
                const uint32_t filter = constant(w.weightOffset, int64_t(os.c) * w.kernelH * w.kernelW * is.c,
                                                 {size_t(os.c), size_t(w.kernelH), size_t(w.kernelW), size_t(is.c)});
                return ok(xnn_define_deconvolution_2d(g, totalY >> 1, totalX - (totalX >> 1), totalY - (totalY >> 1),
                                                      totalX >> 1, 0, 0, w.kernelH, w.kernelW, w.strideY, w.strideX, 1, 1, 1, is.c,
                                                      os.c, -kInf, kInf, in, filter, bias, out, 0));
            }
            case nn::OpKind::HardSwish: return ok(xnn_define_hardswish(g, in, out, 0));
            case nn::OpKind::Relu: return ok(xnn_define_clamp(g, 0.0f, kInf, in, out, 0));
            case nn::OpKind::Relu6: return ok(xnn_define_clamp(g, 0.0f, 6.0f, in, out, 0));
            case nn::OpKind::Sigmoid: return ok(xnn_define_sigmoid(g, in, out, 0));
            case nn::OpKind::Add:
            case nn::OpKind::Mul: {
                const Range act = activationRange(r.activation);
                const uint32_t in2 = uint32_t(r.input2);
                return ok(r.kind == int32_t(nn::OpKind::Add) ? xnn_define_add2(g, act.min, act.max, in, in2, out, 0)
                                                             : xnn_define_multiply2(g, act.min, act.max, in, in2, out, 0));
            }
            case nn::OpKind::GlobalAveragePool:
                return ok(xnn_define_global_average_pooling_2d(g, -kInf, kInf, in, out, 0));
            case nn::OpKind::Pad: {
                const nn::PadFields& p = r.fields.pad;
                // Entries follow the batch, row, column, channel order of the tensors; the batch
                // is never padded.
                const size_t before[4] = {0, size_t(p.rowsBefore), size_t(p.columnsBefore), size_t(p.channelsBefore)};
                const size_t after[4] = {0, size_t(p.rowsAfter), size_t(p.columnsAfter), size_t(p.channelsAfter)};
                return ok(xnn_define_static_constant_pad(g, before, after, 0.0f, in, out, 0));
            }
            case nn::OpKind::Resize: {
                const nn::ResizeFields& resize = r.fields.resize;
                if (resize.method != nn::kResizeNearest) {
                    // Align-corners takes precedence. Without it, flag 0 means half-pixel centres,
                    // and legacy mode scales coordinates with no half-pixel offset.
                    const uint32_t flags = resize.alignCorners != 0
                                               ? XNN_FLAG_ALIGN_CORNERS
                                               : (resize.halfPixelCenters != 0 ? 0u : XNN_FLAG_TENSORFLOW_LEGACY_MODE);
                    return ok(xnn_define_static_resize_bilinear_2d(g, os.h, os.w, in, out, flags));
                }
                // No nearest-neighbour resize here: an integer enlargement is
                // a broadcast multiply by ones between two reshapes.
                if (os.h % is.h != 0 || os.w % is.w != 0) return false;
                // For 8x8 to 16x16, both factors are 2: the input is viewed as {8,1,8,1,c},
                // multiplied by ones of {1,2,1,2,1} into {8,2,8,2,c}, then flattened to
                // {1,16,16,c}. Output row 5 is slot 1 of group 2, so it copies input row 2. The
                // views have no batch dimension, so this holds for a batch of one.
                const size_t fy = size_t(os.h / is.h), fx = size_t(os.w / is.w);
                const size_t split[5] = {size_t(is.h), 1, size_t(is.w), 1, size_t(is.c)};
                const uint32_t spread = intermediate({size_t(is.h), 1, size_t(is.w), 1, size_t(is.c)});
                const uint32_t ones = constant(-1, int64_t(fy * fx), {1, fy, 1, fx, 1});
                // The constant starts as zeros and is filled in place, so XNNPACK's pointer sees
                // the ones. This must come before any other constant() call, or back() would be a
                // different buffer.
                for (float& one : graph_.constants.back()) one = 1.0f;
                const uint32_t grown = intermediate({size_t(is.h), fy, size_t(is.w), fx, size_t(is.c)});
                const size_t joined[4] = {1, size_t(os.h), size_t(os.w), size_t(os.c)};
                return ok(xnn_define_static_reshape(g, 5, split, in, spread, 0)) &&
                       ok(xnn_define_multiply2(g, -kInf, kInf, spread, ones, grown, 0)) &&
                       ok(xnn_define_static_reshape(g, 4, joined, grown, out, 0));
            }
            case nn::OpKind::Reshape: {
                const size_t dims[4] = {size_t(os.n), size_t(os.h), size_t(os.w), size_t(os.c)};
                return ok(xnn_define_static_reshape(g, 4, dims, in, out, 0));
            }
            default: return false;  // pools and other Concats: not needed by the compared networks
        }
    }

    const nn::ModelDescriptor& model_;
    XnnpackGraph& graph_;
};

}  // namespace

// Expects a newly constructed graph, since building overwrites the subgraph handle and appends to
// the output ids and constants. The Builder can be a temporary because everything that must last
// is stored in the graph.
bool buildXnnpackGraph(const nn::ModelDescriptor& model, XnnpackGraph& graph) {
    return Builder(model, graph).build();
}

void releaseXnnpackGraph(XnnpackGraph& graph) {
    if (graph.subgraph != nullptr) xnn_delete_subgraph(graph.subgraph);
    // Clearing the handle lets a second release pass the null check without deleting twice.
    graph.subgraph = nullptr;
    graph.constants.clear();
}

}  // namespace bench
