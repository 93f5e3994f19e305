#!/usr/bin/python3
"""Generates the embedded model tables of nn/models/ from the published networks.

    /usr/bin/python3 tools/gen_models.py [--models DIR | FILE...] [--out DIR]

Reads the three flatbuffer networks (person segmentation, square and wide;
face detection) and the depth network (ONNX), from --models (default
../shared/models beside this repository) or from the files named, and
writes into the output folder (default nn/models of this repository):

  models_data.cpp   tensor tables, op tables and the four descriptors
  models_blobs.S    the weight blobs, pulled in with .incbin
  *.f16             the weight blobs, little-endian binary16

The output is a pure function of the input files: re-running the generator
reproduces the committed files byte for byte (a test checks this).
Needs numpy and onnx (protobuf parsing only; nothing is executed).
"""

import argparse
import hashlib
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import flatbuffer_model  # noqa: E402

REPO_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# OpKind values of the op table.
CONV2D, DEPTHWISE, HARD_SWISH, RELU, RELU6, SIGMOID = 1, 2, 3, 4, 5, 6
ADD, MUL, GLOBAL_AVG_POOL, AVG_POOL, MAX_POOL, RESIZE = 7, 8, 9, 10, 11, 12
PAD, RESHAPE, CONCAT, TRANSPOSE_CONV = 13, 14, 15, 16
KIND_NAMES = {
    1: "Conv2D", 2: "DepthwiseConv2D", 3: "HardSwish", 4: "Relu", 5: "Relu6",
    6: "Sigmoid", 7: "Add", 8: "Mul", 9: "GlobalAveragePool", 10: "AveragePool2D",
    11: "MaxPool2D", 12: "Resize", 13: "Pad", 14: "Reshape", 15: "Concat",
    16: "TransposeConv2D",
}
WEIGHTED_KINDS = (CONV2D, DEPTHWISE, TRANSPOSE_CONV)
PADDING_SAME, PADDING_VALID = 0, 1
ACT_NONE, ACT_RELU, ACT_RELU6 = 0, 1, 2


class Graph:
    """Builds one model's tables in execution order.

    Tensor 0 is the input and op i writes tensor i + 1; each weighted op's
    weights and then its bias are appended to the blob, so offsets follow
    the op order.
    """

    def __init__(self, input_shape):
        self.tensors = [list(input_shape)]
        self.ops = []
        self.blocks = []
        self.weight_count = 0

    def shape(self, tensor):
        return self.tensors[tensor]

    def add(self, kind, inputs, out_shape, fields=None, weights=None, bias=None):
        """Appends one op row; fields maps field number (4..11) to value."""
        row = [0] * 12
        row[0] = kind
        row[1] = inputs[0]
        row[2] = inputs[1] if len(inputs) > 1 else -1
        row[3] = len(self.tensors)
        for field, value in (fields or {}).items():
            row[field] = int(value)
        if kind in WEIGHTED_KINDS:
            row[8] = self._append_block(weights)
            row[9] = self._append_block(bias)
        self.ops.append(row)
        self.tensors.append([int(v) for v in out_shape])
        return row[3]

    def _append_block(self, values):
        values = np.ascontiguousarray(values, dtype="<u2").reshape(-1)
        offset = self.weight_count
        self.blocks.append(values)
        self.weight_count += values.size
        return offset

    def blob(self):
        return np.concatenate(self.blocks).astype("<u2").tobytes()


# ---------------------------------------------------------------------------
# Flatbuffer networks (person segmentation, face detection)

FLATBUFFER_ACTIVATIONS = {0: ACT_NONE, 1: ACT_RELU, 3: ACT_RELU6}


def nhwc(shape):
    """Maps a file shape onto the four-dimensional NHWC row.

    Lists of rank 3 ([n, N, K]) become 1 x 1 x N x K.
    """
    if len(shape) == 4:
        return shape
    if len(shape) == 3:
        return [shape[0], 1, shape[1], shape[2]]
    raise ValueError("unsupported tensor rank %d" % len(shape))


def half_bits(tensor):
    """Raw binary16 values of a constant tensor, as stored in the file."""
    if tensor.type != "FLOAT16":
        raise ValueError("constant %s is %s, expected FLOAT16" % (tensor.name, tensor.type))
    return np.frombuffer(tensor.data, dtype="<u2")


def int32_values(tensor):
    return np.frombuffer(tensor.data, dtype="<i4")


def activation_of(options, field):
    code = options.scalar(field, "b")
    if code not in FLATBUFFER_ACTIVATIONS:
        raise ValueError("unsupported fused activation %d" % code)
    return FLATBUFFER_ACTIVATIONS[code]


class FlatbufferConverter:
    """Walks the operators in file order, dropping DEQUANTIZE ops.

    The file's own tensor indices are only used as names: every tensor is
    renumbered by the op that writes it, and a DEQUANTIZE output stands for
    the binary16 constant it reads.
    """

    def __init__(self, path):
        self.model = flatbuffer_model.Model(path)
        self.constant_of = {}
        for op in self.model.operators:
            if op.opcode == "DEQUANTIZE":
                self.constant_of[op.outputs[0]] = self.model.tensors[op.inputs[0]]
        (graph_input,) = self.model.inputs
        self.graph = Graph(nhwc(self.model.tensors[graph_input].shape))
        self.index_of = {graph_input: 0}

    def convert(self):
        for op in self.model.operators:
            if op.opcode == "DEQUANTIZE":
                continue
            handler = getattr(self, "_op_" + op.opcode.replace(":", "_").lower())
            out = handler(op)
            self.index_of[op.outputs[0]] = out
        outputs = [self.index_of[t] for t in self.model.outputs]
        return self.graph, outputs

    # -- helpers
    def _in(self, op, position=0):
        return self.index_of[op.inputs[position]]

    def _out_shape(self, op):
        return nhwc(self.model.tensors[op.outputs[0]].shape)

    def _constant(self, op, position):
        return self.constant_of.get(op.inputs[position]) or self.model.tensors[op.inputs[position]]

    def _unary(self, kind):
        return lambda op: self.graph.add(kind, [self._in(op)], self._out_shape(op))

    # -- operators
    def _op_conv_2d(self, op):
        o = op.options
        weights = half_bits(self._constant(op, 1))  # [out][kh][kw][in]
        _, kh, kw, _ = self._constant(op, 1).shape
        fields = {4: o.scalar(1, "i"), 5: o.scalar(2, "i"), 6: o.scalar(0, "b"),
                  7: activation_of(o, 3), 10: kh, 11: kw}
        return self.graph.add(CONV2D, [self._in(op)], self._out_shape(op), fields,
                              weights, half_bits(self._constant(op, 2)))

    def _op_depthwise_conv_2d(self, op):
        o = op.options
        if o.scalar(3, "i", 1) != 1:
            raise ValueError("depth multiplier other than 1")
        weights = half_bits(self._constant(op, 1))  # [1][kh][kw][C] is [kh][kw][C]
        _, kh, kw, _ = self._constant(op, 1).shape
        fields = {4: o.scalar(1, "i"), 5: o.scalar(2, "i"), 6: o.scalar(0, "b"),
                  7: activation_of(o, 4), 10: kh, 11: kw}
        return self.graph.add(DEPTHWISE, [self._in(op)], self._out_shape(op), fields,
                              weights, half_bits(self._constant(op, 2)))

    def _op_custom_convolution2dtransposebias(self, op):
        padding, stride_x, stride_y = np.frombuffer(op.custom_options[:12], dtype="<i4")
        weights = half_bits(self._constant(op, 1))  # [out][kh][kw][in]
        _, kh, kw, _ = self._constant(op, 1).shape
        fields = {4: stride_x, 5: stride_y, 6: padding, 7: ACT_NONE, 10: kh, 11: kw}
        return self.graph.add(TRANSPOSE_CONV, [self._in(op)], self._out_shape(op), fields,
                              weights, half_bits(self._constant(op, 2)))

    def _op_average_pool_2d(self, op):
        # Only ever a global pool here: the window covers the whole input.
        o = op.options
        _, h, w, _ = self.graph.shape(self._in(op))
        window_w, window_h = o.scalar(3, "i"), o.scalar(4, "i")
        if (window_h, window_w) != (h, w) or o.scalar(0, "b") != PADDING_VALID:
            raise ValueError("average pool is not a global pool")
        fields = {4: o.scalar(1, "i"), 5: o.scalar(2, "i"), 6: PADDING_VALID,
                  10: window_h, 11: window_w}
        return self.graph.add(GLOBAL_AVG_POOL, [self._in(op)], self._out_shape(op), fields)

    def _op_mean(self, op):
        axes = sorted(int32_values(self.model.tensors[op.inputs[1]]))
        if axes != [1, 2] or not op.options.scalar(0, "b"):
            raise ValueError("mean is not a global pool")
        return self.graph.add(GLOBAL_AVG_POOL, [self._in(op)], self._out_shape(op))

    def _op_max_pool_2d(self, op):
        o = op.options
        fields = {4: o.scalar(1, "i"), 5: o.scalar(2, "i"), 6: o.scalar(0, "b"),
                  7: activation_of(o, 5), 10: o.scalar(4, "i"), 11: o.scalar(3, "i")}
        return self.graph.add(MAX_POOL, [self._in(op)], self._out_shape(op), fields)

    def _op_resize_bilinear(self, op):
        o = op.options
        fields = {4: o.scalar(2, "b"), 5: o.scalar(3, "b"), 6: 0}
        return self.graph.add(RESIZE, [self._in(op)], self._out_shape(op), fields)

    def _op_pad(self, op):
        amounts = int32_values(self.model.tensors[op.inputs[1]]).reshape(4, 2)
        if amounts[0].any():
            raise ValueError("padding of the batch axis")
        fields = {4 + i: v for i, v in enumerate(amounts[1:].reshape(-1))}
        return self.graph.add(PAD, [self._in(op)], self._out_shape(op), fields)

    def _op_add(self, op):
        fields = {7: activation_of(op.options, 0)}
        return self.graph.add(ADD, [self._in(op, 0), self._in(op, 1)], self._out_shape(op), fields)

    def _op_mul(self, op):
        fields = {7: activation_of(op.options, 0)}
        return self.graph.add(MUL, [self._in(op, 0), self._in(op, 1)], self._out_shape(op), fields)

    def _op_concatenation(self, op):
        rank = len(self.model.tensors[op.outputs[0]].shape)
        axis = op.options.scalar(0, "i") % rank
        if activation_of(op.options, 1) != ACT_NONE:
            raise ValueError("fused activation on a concatenation")
        # Rank-3 lists concatenated on axis 1 append B after A; that is any
        # axis value other than 3 in the table, so the file's 1 is kept.
        return self.graph.add(CONCAT, [self._in(op, 0), self._in(op, 1)],
                              self._out_shape(op), {4: axis})

    def _op_reshape(self, op):
        return self.graph.add(RESHAPE, [self._in(op)], self._out_shape(op))

    def _op_hard_swish(self, op):
        return self._unary(HARD_SWISH)(op)

    def _op_relu(self, op):
        return self._unary(RELU)(op)

    def _op_logistic(self, op):
        return self._unary(SIGMOID)(op)


# ---------------------------------------------------------------------------
# ONNX network (depth estimation)

def to_half(values):
    """Rounds float64 values to binary16, to nearest even, as raw bits."""
    return np.asarray(values, dtype=np.float64).astype(np.float16).view("<u2")


class OnnxConverter:
    """Folds each convolution with its batch normalisation and activation.

    Folding happens in double precision; only the folded values are rounded
    to binary16. ONNX pads strided convolutions symmetrically, which the
    table's Same padding does not (it puts the odd row at the bottom), so a
    strided convolution becomes an explicit one-pixel Pad and a Valid
    convolution.
    """

    def __init__(self, path):
        import onnx
        from onnx import numpy_helper
        model = onnx.load(path)
        self.nodes = list(model.graph.node)
        self.constants = {t.name: numpy_helper.to_array(t).astype(np.float64)
                          for t in model.graph.initializer}
        self.attr = lambda node: {a.name: onnx.helper.get_attribute_value(a)
                                  for a in node.attribute}
        inputs = [i for i in model.graph.input if i.name not in self.constants]
        (graph_input,) = inputs
        n, c, h, w = [d.dim_value for d in graph_input.type.tensor_type.shape.dim]
        self.graph = Graph([n, h, w, c])
        self.index_of = {graph_input.name: 0}
        self.output_names = [o.name for o in model.graph.output]
        self.consumers = {}
        for node in self.nodes:
            for name in node.input:
                self.consumers.setdefault(name, []).append(node)

    def convert(self):
        done = set()
        for node in self.nodes:
            if id(node) in done:
                continue
            if node.op_type == "Conv":
                done.update(self._conv_chain(node))
            elif node.op_type == "Upsample":
                self._upsample(node)
            elif node.op_type == "Add":
                a, b = (self.index_of[name] for name in node.input)
                self.index_of[node.output[0]] = self.graph.add(ADD, [a, b], self.graph.shape(a))
            else:
                raise ValueError("unexpected node %s" % node.op_type)
        return self.graph, [self.index_of[name] for name in self.output_names]

    def _only_consumer(self, node):
        consumers = self.consumers.get(node.output[0], [])
        return consumers[0] if len(consumers) == 1 else None

    def _conv_chain(self, conv):
        """Emits Conv (+ BatchNormalization) (+ Clip or Relu) as one row."""
        chain = [conv]
        weights = self.constants[conv.input[1]]
        bias = (self.constants[conv.input[2]] if len(conv.input) > 2
                else np.zeros(weights.shape[0]))
        last = conv
        bn = self._only_consumer(conv)
        if bn is not None and bn.op_type == "BatchNormalization":
            weights, bias = self._fold(weights, bias, bn)
            chain.append(bn)
            last = bn
        activation = ACT_NONE
        follower = self._only_consumer(last)
        if follower is not None and follower.op_type == "Relu":
            activation = ACT_RELU
        elif follower is not None and follower.op_type == "Clip":
            a = self.attr(follower)
            if (a.get("min"), a.get("max")) != (0.0, 6.0):
                raise ValueError("Clip other than (0, 6)")
            activation = ACT_RELU6
        if activation != ACT_NONE:
            chain.append(follower)
            last = follower
        self.index_of[last.output[0]] = self._emit_conv(conv, weights, bias, activation)
        return {id(n) for n in chain}

    def _fold(self, weights, bias, bn):
        a = self.attr(bn)
        gamma, beta, mean, var = (self.constants[name] for name in bn.input[1:5])
        scale = gamma / np.sqrt(var + a.get("epsilon", 1e-5))
        weights = weights * scale.reshape(-1, 1, 1, 1)
        bias = (bias - mean) * scale + beta
        return weights, bias

    def _emit_conv(self, conv, weights, bias, activation):
        a = self.attr(conv)
        source = self.index_of[conv.input[0]]
        _, h, w, c_in = self.graph.shape(source)
        c_out, _, kh, kw = weights.shape
        stride_y, stride_x = a.get("strides", [1, 1])
        pads = a.get("pads", [0, 0, 0, 0])
        group = a.get("group", 1)
        if a.get("dilations", [1, 1]) != [1, 1]:
            raise ValueError("dilated convolution")
        if stride_x > 1 or stride_y > 1:
            top, left, bottom, right = pads
            source = self.graph.add(PAD, [source], [1, h + top + bottom, w + left + right, c_in],
                                    {4: top, 5: bottom, 6: left, 7: right})
            _, h, w, _ = self.graph.shape(source)
            padding = PADDING_VALID
        elif pads == [(kh - 1) // 2, (kw - 1) // 2, kh // 2, kw // 2]:
            padding = PADDING_SAME
        else:
            raise ValueError("unsupported convolution padding %s" % pads)
        if padding == PADDING_SAME:
            out_shape = [1, -(-h // stride_y), -(-w // stride_x), c_out]
        else:
            out_shape = [1, (h - kh) // stride_y + 1, (w - kw) // stride_x + 1, c_out]
        fields = {4: stride_x, 5: stride_y, 6: padding, 7: activation, 10: kh, 11: kw}
        if group == 1:
            kind = CONV2D
            stored = weights.transpose(0, 2, 3, 1)  # [out][in][kh][kw] -> [out][kh][kw][in]
        elif group == c_in == c_out:
            kind = DEPTHWISE
            stored = weights[:, 0].transpose(1, 2, 0)  # [C][1][kh][kw] -> [kh][kw][C]
        else:
            raise ValueError("grouped convolution that is not depthwise")
        return self.graph.add(kind, [source], out_shape, fields, to_half(stored), to_half(bias))

    def _upsample(self, node):
        scales = self.attr(node)["scales"]
        if self.attr(node).get("mode", b"nearest") != b"nearest" or scales[:2] != [1.0, 1.0]:
            raise ValueError("unsupported upsampling")
        source = self.index_of[node.input[0]]
        n, h, w, c = self.graph.shape(source)
        out_shape = [n, int(h * scales[2]), int(w * scales[3]), c]
        self.index_of[node.output[0]] = self.graph.add(RESIZE, [source], out_shape, {6: 1})


# ---------------------------------------------------------------------------
# Checks: the tables must come out exactly as the runtime and its callers
# expect (header values, kinds, footprints, shape rules).

# Each source file is recognised by its SHA-256 (the published files named
# in THIRD_PARTY_NOTICES.md), so the output can only come from those exact
# networks.
MODELS = [
    # name, symbol stem, source hash, converter, tensorCount, opCount, weightCount,
    # outputs, kinds used, tensor-buffer floats
    dict(name="PersonSquare", stem="person_square", sha256="8d13b7fae74af625c641226813616a2117bd6bca19eb3b75574621fc08557f27",
         converter=FlatbufferConverter, tensors=137, ops=136, weights=106401, outputs=[136],
         kinds={1, 2, 3, 4, 6, 7, 8, 9, 12, 16}, floats=7490024),
    dict(name="PersonWide", stem="person_wide", sha256="4aafe6223bb8dac6fac8ca8ed56852870a33051ef3f6238822d282a109962894",
         converter=FlatbufferConverter, tensors=137, ops=136, weights=106401, outputs=[136],
         kinds={1, 2, 3, 4, 6, 7, 8, 9, 12, 16}, floats=4214248),
    dict(name="Face", stem="face", sha256="3bc182eb9f33925d9e58b5c8d59308a760f4adea8f282370e428c51212c26633",
         converter=FlatbufferConverter, tensors=91, ops=90, weights=101390, outputs=[90, 89],
         kinds={1, 2, 4, 7, 11, 13, 14, 15}, floats=2474624),
    dict(name="Depth", stem="depth", sha256="6275c23f467d476874d0eecea2a2c7059733ca6681de4f17bfbfe3fc3a52a71d",
         converter=OnnxConverter, tensors=52, ops=51, weights=1352225, outputs=[51],
         kinds={1, 2, 7, 12, 13}, floats=10648764),
]


def expected_output_extent(kind, row, in_shape, axis):
    """Output height (axis 1) or width (axis 2) that the op's rule gives."""
    stride = row[5] if axis == 1 else row[4]
    kernel = row[10] if axis == 1 else row[11]
    extent = in_shape[axis]
    if kind == TRANSPOSE_CONV:
        return extent * stride
    if row[6] == PADDING_SAME:
        return -(-extent // stride)
    return (extent - kernel) // stride + 1


def check_graph(model, graph, outputs):
    name = model["name"]

    def require(condition, message):
        if not condition:
            raise ValueError("%s: %s" % (name, message))

    require(len(graph.tensors) == model["tensors"], "tensor count %d" % len(graph.tensors))
    require(len(graph.ops) == model["ops"], "op count %d" % len(graph.ops))
    require(graph.weight_count == model["weights"], "weight count %d" % graph.weight_count)
    require(outputs == model["outputs"], "outputs %s" % outputs)
    require({row[0] for row in graph.ops} == model["kinds"], "kinds used")
    floats = sum(int(np.prod(s)) for s in graph.tensors)
    require(floats == model["floats"], "tensor floats %d" % floats)
    for i, row in enumerate(graph.ops):
        kind, a, b, out = row[:4]
        require(out == i + 1, "op %d writes tensor %d" % (i, out))
        require(a <= i and b <= i, "op %d reads a later tensor" % i)
        in_shape, out_shape = graph.tensors[a], graph.tensors[out]
        if kind in (CONV2D, DEPTHWISE, TRANSPOSE_CONV, MAX_POOL):
            for axis in (1, 2):
                require(out_shape[axis] == expected_output_extent(kind, row, in_shape, axis),
                        "op %d output shape %s" % (i, out_shape))
        if kind == DEPTHWISE:
            require(in_shape[3] == out_shape[3], "op %d depthwise channels" % i)
        if kind in WEIGHTED_KINDS:
            in_c = 1 if kind == DEPTHWISE else in_shape[3]
            count = out_shape[3] * row[10] * row[11] * in_c
            require(row[9] == row[8] + count, "op %d weight block" % i)
        if kind in (ADD, MUL):
            for operand in (a, b):
                size = int(np.prod(graph.tensors[operand]))
                require(size in (int(np.prod(out_shape)), out_shape[3]), "op %d operand" % i)


# ---------------------------------------------------------------------------
# Emission

GENERATED_NOTE = ("Generated by tools/gen_models.py from the published networks"
                  " (see THIRD_PARTY_NOTICES.md).\n"
                  "Do not edit by hand: change the generator and run it again.")


def comment_block(prefix):
    return "".join(prefix + line + "\n" for line in GENERATED_NOTE.split("\n"))


def blob_symbol(model):
    return "qorfx_model_weights_" + model["stem"]


def emit_tables(model, graph, outputs):
    name = model["name"]
    lines = ["// %s: %d tensors, %d ops, %d binary16 weights." %
             (name, len(graph.tensors), len(graph.ops), graph.weight_count)]
    lines.append("const TensorShape k%sTensors[%d] = {" % (name, len(graph.tensors)))
    for i, s in enumerate(graph.tensors):
        lines.append("    {%s},  // %d" % (", ".join(str(v) for v in s), i))
    lines.append("};")
    lines.append("const OpRow k%sOps[%d] = {" % (name, len(graph.ops)))
    for i, row in enumerate(graph.ops):
        lines.append("    {%s},  // %d %s" % (", ".join(str(v) for v in row), i, KIND_NAMES[row[0]]))
    lines.append("};")
    return "\n".join(lines) + "\n"


def emit_descriptor(model, graph, outputs):
    name = model["name"]
    second = outputs[1] if len(outputs) > 1 else -1
    return ("extern const ModelDescriptor kModel%s = {\n"
            "    k%sTensors, %d, k%sOps, %d, %s, %d,\n"
            "    /*inputTensor*/ 0, /*outputTensor*/ %d, /*secondOutputTensor*/ %d,"
            " /*outputCount*/ %d};\n" %
            (name, name, len(graph.tensors), name, len(graph.ops), blob_symbol(model),
             graph.weight_count, outputs[0], second, len(outputs)))


def emit_cpp(converted):
    parts = [comment_block("// "), "#include \"nn/models.h\"\n\n#include <cstdint>\n\n"]
    parts.append("// The weight blobs come from models_blobs.S; they are not exported from the\n"
                 "// library.\n#if defined(_WIN32)\n#define QORFX_BLOB_VISIBILITY\n#else\n"
                 "#define QORFX_BLOB_VISIBILITY __attribute__((visibility(\"hidden\")))\n#endif\n")
    parts.append("extern \"C\" {\n")
    for model, _, _ in converted:
        parts.append("QORFX_BLOB_VISIBILITY extern const uint16_t %s[];\n" % blob_symbol(model))
    parts.append("}\n\nnamespace nn {\nnamespace {\n\n")
    for model, graph, outputs in converted:
        parts.append(emit_tables(model, graph, outputs) + "\n")
    parts.append("}  // namespace\n\n")
    for model, graph, outputs in converted:
        parts.append(emit_descriptor(model, graph, outputs))
    parts.append("\n}  // namespace nn\n")
    return "".join(parts)


def emit_assembly(converted):
    parts = [comment_block("// ")]
    parts.append(
        "//\n"
        "// Each blob is a little-endian binary16 file found on the assembler's\n"
        "// include path. The symbols carry no leading underscore, which matches\n"
        "// C names on ELF and on x86-64 Windows.\n\n"
        "#if defined(_WIN32)\n"
        "    .section .rdata,\"dr\"\n"
        "#else\n"
        "    .section .rodata.qorfx_models,\"a\"\n"
        "#endif\n")
    for model, _, _ in converted:
        symbol = blob_symbol(model)
        parts.append(
            "\n    .balign 64\n"
            "    .globl %(s)s\n"
            "#if defined(__ELF__)\n"
            "    .hidden %(s)s\n"
            "    .type %(s)s, %%object\n"
            "#endif\n"
            "%(s)s:\n"
            "    .incbin \"%(f)s.f16\"\n"
            "#if defined(__ELF__)\n"
            "    .size %(s)s, . - %(s)s\n"
            "#endif\n" % {"s": symbol, "f": model["stem"]})
    parts.append("\n#if defined(__ELF__)\n"
                 "    .section .note.GNU-stack,\"\",%progbits\n"
                 "#endif\n")
    return "".join(parts)


def write_if_changed(path, data):
    if isinstance(data, str):
        data = data.encode("utf-8")
    if os.path.exists(path):
        with open(path, "rb") as f:
            if f.read() == data:
                return
    with open(path, "wb") as f:
        f.write(data)


def sha256_of(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def find_sources(folder, files):
    """Maps each expected source hash to the file that has it."""
    if not files:
        files = [os.path.join(folder, name) for name in sorted(os.listdir(folder))
                 if os.path.isfile(os.path.join(folder, name))]
    by_hash = {sha256_of(path): path for path in files}
    missing = [model["name"] for model in MODELS if model["sha256"] not in by_hash]
    if missing:
        raise SystemExit("network files not found for: %s" % ", ".join(missing))
    return by_hash


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--models", default=os.path.join(REPO_ROOT, "..", "shared", "models"),
                        help="folder holding the four network files")
    parser.add_argument("files", nargs="*",
                        help="network files (instead of searching --models)")
    parser.add_argument("--out", default=os.path.join(REPO_ROOT, "nn", "models"),
                        help="folder to write the generated files into")
    args = parser.parse_args()

    sources = find_sources(args.models, args.files)
    converted = []
    for model in MODELS:
        graph, outputs = model["converter"](sources[model["sha256"]]).convert()
        check_graph(model, graph, outputs)
        converted.append((model, graph, outputs))

    os.makedirs(args.out, exist_ok=True)
    for model, graph, _ in converted:
        write_if_changed(os.path.join(args.out, model["stem"] + ".f16"), graph.blob())
    write_if_changed(os.path.join(args.out, "models_data.cpp"), emit_cpp(converted))
    write_if_changed(os.path.join(args.out, "models_blobs.S"), emit_assembly(converted))


if __name__ == "__main__":
    main()
