#!/usr/bin/python3
"""Generates the embedded model tables of nn/models/ from the published networks.

    /usr/bin/python3 tools/gen_models.py [--models DIR | FILE...] [--out DIR]

Reads the three flatbuffer networks (person segmentation, square and wide;
face detection), the depth network (ONNX) and the multi-person detector
(a TensorFlow.js graph model: its JSON and the weights file beside it), from
--models (default ../shared/models beside this repository) or from the files
named, and writes into the output folder (default nn/models of this
repository):

  models_data.cpp   tensor tables, op tables and the descriptors
  models_blobs.S    the weight blobs, pulled in with .incbin
  *.f16             the weight blobs, little-endian binary16

The output is a pure function of the input files: re-running the generator
reproduces the committed files byte for byte (a test checks this).
Needs numpy and onnx (protobuf parsing only; nothing is executed).
The detector's graph is cut at its six heads; its own decode (fixed at six
people) is left out, and the heads are concatenated into one output.
"""

import argparse
import hashlib
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import flatbuffer_model  # noqa: E402
from op_table import (  # noqa: E402
    ACT_NONE, ACT_RELU, ACT_RELU6, ADD, CONCAT, CONV2D, DEPTHWISE, GLOBAL_AVG_POOL, HARD_SWISH, KIND_NAMES, MAX_POOL,
    MUL, PAD, PAD_FIELDS, PADDING_SAME, PADDING_VALID, RELU, RESHAPE, RESIZE, RESIZE_BILINEAR, RESIZE_NEAREST, SIGMOID,
    TRANSPOSE_CONV, WEIGHTED_KINDS, Op)

REPO_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# The detector's input scale as its graph stores it: binary16 of 1/127.5
# (0.0078430176); the input tensor holds byte * that - 1.
DETECTOR_INPUT_SCALE_BITS = 0x2004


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
        """Appends one op row; fields maps the kind's field names (and
        "activation") to values."""
        row = Op(kind, inputs[0], inputs[1] if len(inputs) > 1 else -1, len(self.tensors), **(fields or {}))
        if kind in WEIGHTED_KINDS:
            row.set(weight_offset=self._append_block(weights), bias_offset=self._append_block(bias))
        self.ops.append(row)
        self.tensors.append([int(v) for v in out_shape])
        return row.output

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
        fields = dict(stride_x=o.scalar(1, "i"), stride_y=o.scalar(2, "i"), padding=o.scalar(0, "b"),
                      activation=activation_of(o, 3), kernel_h=kh, kernel_w=kw)
        return self.graph.add(CONV2D, [self._in(op)], self._out_shape(op), fields,
                              weights, half_bits(self._constant(op, 2)))

    def _op_depthwise_conv_2d(self, op):
        o = op.options
        if o.scalar(3, "i", 1) != 1:
            raise ValueError("depth multiplier other than 1")
        weights = half_bits(self._constant(op, 1))  # [1][kh][kw][C] is [kh][kw][C]
        _, kh, kw, _ = self._constant(op, 1).shape
        fields = dict(stride_x=o.scalar(1, "i"), stride_y=o.scalar(2, "i"), padding=o.scalar(0, "b"),
                      activation=activation_of(o, 4), kernel_h=kh, kernel_w=kw)
        return self.graph.add(DEPTHWISE, [self._in(op)], self._out_shape(op), fields,
                              weights, half_bits(self._constant(op, 2)))

    def _op_custom_convolution2dtransposebias(self, op):
        padding, stride_x, stride_y = np.frombuffer(op.custom_options[:12], dtype="<i4")
        weights = half_bits(self._constant(op, 1))  # [out][kh][kw][in]
        _, kh, kw, _ = self._constant(op, 1).shape
        fields = dict(stride_x=stride_x, stride_y=stride_y, padding=padding, kernel_h=kh, kernel_w=kw)
        return self.graph.add(TRANSPOSE_CONV, [self._in(op)], self._out_shape(op), fields,
                              weights, half_bits(self._constant(op, 2)))

    def _op_average_pool_2d(self, op):
        # Only ever a global pool here: the window covers the whole input.
        o = op.options
        _, h, w, _ = self.graph.shape(self._in(op))
        window_w, window_h = o.scalar(3, "i"), o.scalar(4, "i")
        if (window_h, window_w) != (h, w) or o.scalar(0, "b") != PADDING_VALID:
            raise ValueError("average pool is not a global pool")
        fields = dict(stride_x=o.scalar(1, "i"), stride_y=o.scalar(2, "i"), padding=PADDING_VALID,
                      kernel_h=window_h, kernel_w=window_w)
        return self.graph.add(GLOBAL_AVG_POOL, [self._in(op)], self._out_shape(op), fields)

    def _op_mean(self, op):
        axes = sorted(int32_values(self.model.tensors[op.inputs[1]]))
        if axes != [1, 2] or not op.options.scalar(0, "b"):
            raise ValueError("mean is not a global pool")
        return self.graph.add(GLOBAL_AVG_POOL, [self._in(op)], self._out_shape(op))

    def _op_max_pool_2d(self, op):
        o = op.options
        fields = dict(stride_x=o.scalar(1, "i"), stride_y=o.scalar(2, "i"), padding=o.scalar(0, "b"),
                      activation=activation_of(o, 5), kernel_h=o.scalar(4, "i"), kernel_w=o.scalar(3, "i"))
        return self.graph.add(MAX_POOL, [self._in(op)], self._out_shape(op), fields)

    def _op_resize_bilinear(self, op):
        o = op.options
        fields = dict(align_corners=o.scalar(2, "b"), half_pixel_centers=o.scalar(3, "b"), method=RESIZE_BILINEAR)
        return self.graph.add(RESIZE, [self._in(op)], self._out_shape(op), fields)

    def _op_pad(self, op):
        amounts = int32_values(self.model.tensors[op.inputs[1]]).reshape(4, 2)
        if amounts[0].any():
            raise ValueError("padding of the batch axis")
        fields = dict(zip(PAD_FIELDS, amounts[1:].reshape(-1)))
        return self.graph.add(PAD, [self._in(op)], self._out_shape(op), fields)

    def _op_add(self, op):
        fields = dict(activation=activation_of(op.options, 0))
        return self.graph.add(ADD, [self._in(op, 0), self._in(op, 1)], self._out_shape(op), fields)

    def _op_mul(self, op):
        fields = dict(activation=activation_of(op.options, 0))
        return self.graph.add(MUL, [self._in(op, 0), self._in(op, 1)], self._out_shape(op), fields)

    def _op_concatenation(self, op):
        rank = len(self.model.tensors[op.outputs[0]].shape)
        axis = op.options.scalar(0, "i") % rank
        if activation_of(op.options, 1) != ACT_NONE:
            raise ValueError("fused activation on a concatenation")
        # Rank-3 lists concatenated on axis 1 append B after A; that is any
        # axis value other than 3 in the table, so the file's 1 is kept.
        return self.graph.add(CONCAT, [self._in(op, 0), self._in(op, 1)],
                              self._out_shape(op), dict(axis=axis))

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
                                    dict(rows_before=top, rows_after=bottom, columns_before=left,
                                         columns_after=right))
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
        fields = dict(stride_x=stride_x, stride_y=stride_y, padding=padding, activation=activation,
                      kernel_h=kh, kernel_w=kw)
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
        self.index_of[node.output[0]] = self.graph.add(RESIZE, [source], out_shape, dict(method=RESIZE_NEAREST))


# ---------------------------------------------------------------------------
# TensorFlow.js graph network (multi-person detector)

def tf_attr(node, name, default=None):
    """One attribute of a GraphDef node as JSON, decoded to a Python value."""
    import base64
    value = node.get("attr", {}).get(name)
    if value is None:
        return default
    if "s" in value:
        return base64.b64decode(value["s"]).decode("ascii")
    if "b" in value:
        return bool(value["b"])
    if "i" in value:
        return int(value["i"])
    if "list" in value:
        items = value["list"]
        if "i" in items:
            return [int(v) for v in items["i"]]
        if "s" in items:
            return [base64.b64decode(v).decode("ascii") for v in items["s"]]
        return []
    return value


class TfjsConverter:
    """Cuts a graph model at its heads and converts what feeds them.

    The weights come from the manifest as stored: binary16 bits for the float
    constants (taken over unrounded), int32 values as they are. The graph's
    own input arithmetic (cast, minus a zero mean, times a scale, minus one)
    is checked and left to the caller, who fills the input tensor with
    byte * scale - 1. The heads' outputs are concatenated on the channel
    axis, in the order of HEADS, into one output tensor.
    """

    PREFIX = "StatefulPartitionedCall/"
    HEADS = ["center_0/conv2d_4/BiasAdd", "box_scale_0/conv2d_5/BiasAdd",
             "box_offset_0/conv2d_6/BiasAdd", "kpt_heatmap_0/conv2d_7/BiasAdd",
             "kpt_regress_0/conv2d_8/BiasAdd", "kpt_offset_0/conv2d_9/BiasAdd"]
    HEAD_CHANNELS = [1, 2, 2, 17, 34, 34]
    INPUT_OPS = ("Cast", "Sub", "Mul")
    # Only feeds the static sizes of the 2x bilinear upsamplings.
    SIZE_OPS = ("Shape", "StridedSlice")
    FUSED_ACTIVATIONS = {(): ACT_NONE, ("Relu",): ACT_RELU, ("Relu6",): ACT_RELU6}

    def __init__(self, json_path, height, width):
        import json
        with open(json_path) as f:
            model = json.load(f)
        if model.get("format") != "graph-model":
            raise ValueError("not a graph model")
        self.nodes = {n["name"]: n for n in model["modelTopology"]["node"]}
        self.constants = self._read_weights(json_path, model["weightsManifest"])
        self.graph = Graph([1, height, width, 3])
        self.index_of = {}

    @staticmethod
    def _read_weights(json_path, manifest):
        constants = {}
        folder = os.path.dirname(os.path.abspath(json_path))
        for group in manifest:
            data = b"".join(open(os.path.join(folder, path), "rb").read() for path in group["paths"])
            offset = 0
            for entry in group["weights"]:
                count = int(np.prod(entry["shape"])) if entry["shape"] else 1
                quantization = entry.get("quantization")
                if quantization is not None:
                    if quantization.get("dtype") != "float16" or entry["dtype"] != "float32":
                        raise ValueError("unsupported quantization of %s" % entry["name"])
                    value = ("half", np.frombuffer(data, "<u2", count, offset).reshape(entry["shape"]))
                    offset += 2 * count
                elif entry["dtype"] == "int32":
                    value = ("int", np.frombuffer(data, "<i4", count, offset).reshape(entry["shape"]))
                    offset += 4 * count
                elif entry["dtype"] == "float32":
                    value = ("float", np.frombuffer(data, "<f4", count, offset).reshape(entry["shape"]))
                    offset += 4 * count
                else:
                    raise ValueError("unsupported dtype %s" % entry["dtype"])
                constants[entry["name"]] = value
            if offset != len(data):
                raise ValueError("weights manifest does not cover its data")
        return constants

    def _node(self, name):
        return self.nodes[name.split(":")[0]]

    def _half(self, name):
        kind, value = self.constants[name]
        if kind != "half":
            raise ValueError("constant %s is not binary16" % name)
        return value

    def _float_of(self, name):
        kind, value = self.constants[name]
        return value.astype(np.float32) if kind != "half" else value.view(np.float16).astype(np.float32)

    def convert(self):
        order = []
        seen = set()
        for head in self.HEADS:
            self._visit(self.PREFIX + head, seen, order)
        # The nodes that compute an upsampling's size, which is static here.
        size_only = {self._node(n["input"][1])["name"] for n in self.nodes.values()
                     if n["op"] == "ResizeBilinear"}
        for name in order:
            node = self.nodes[name]
            op = node["op"]
            if op in ("Const",) + self.SIZE_OPS or name in size_only:
                continue
            handler = getattr(self, "_op_" + op.lstrip("_").lower(), None)
            if handler is None:
                raise ValueError("unexpected op %s (%s)" % (op, name))
            result = handler(node)
            if result is not None:
                self.index_of[name] = result
        heads = [self.index_of[self.PREFIX + head] for head in self.HEADS]
        for tensor, channels in zip(heads, self.HEAD_CHANNELS):
            if self.graph.shape(tensor)[3] != channels:
                raise ValueError("head with %d channels" % self.graph.shape(tensor)[3])
        out = heads[0]
        for tensor in heads[1:]:
            n, h, w, c = self.graph.shape(out)
            out = self.graph.add(CONCAT, [out, tensor], [n, h, w, c + self.graph.shape(tensor)[3]], dict(axis=3))
        return self.graph, [out]

    def _visit(self, name, seen, order):
        # Depth first from each head, inputs in their listed order: a valid
        # execution order that finishes the backbone before the first head.
        stack = [(name.split(":")[0], False)]
        while stack:
            current, expanded = stack.pop()
            if expanded:
                order.append(current)
                continue
            if current in seen:
                continue
            seen.add(current)
            stack.append((current, True))
            for source in reversed(self.nodes[current].get("input", [])):
                source = source.split(":")[0].lstrip("^")
                if source not in seen:
                    stack.append((source, False))

    def _source(self, node, position=0):
        return self.index_of[node["input"][position].split(":")[0]]

    # -- the input and its arithmetic, left to the caller
    def _op_placeholder(self, node):
        return 0

    def _op_cast(self, node):
        return self._source(node)

    def _op_sub(self, node):
        constant = self._float_of(node["input"][1])
        first = node["input"][0]
        # sub (zero mean) right after the cast, sub_1 (one) after the scale.
        expected = 0.0 if self._node(first)["op"] == "Cast" else 1.0
        if not np.all(constant == expected):
            raise ValueError("input offset %s, expected %s" % (constant.reshape(-1), expected))
        return self._source(node)

    def _op_mul(self, node):
        scale = self._half(node["input"][1]).reshape(-1)
        if len(set(scale.tolist())) != 1 or int(scale[0]) != DETECTOR_INPUT_SCALE_BITS:
            raise ValueError("input scale %s" % scale)
        return self._source(node)

    # -- layers
    def _activation(self, node):
        fused = tuple(tf_attr(node, "fused_ops", []))
        if not fused or fused[0] != "BiasAdd" or fused[1:] not in self.FUSED_ACTIVATIONS:
            raise ValueError("unsupported fused ops %s" % (fused,))
        return self.FUSED_ACTIVATIONS[fused[1:]]

    def _window(self, node, source, kh, kw, c_out):
        strides = tf_attr(node, "strides")
        if strides[0] != 1 or strides[3] != 1 or tf_attr(node, "dilations", [1, 1, 1, 1]) != [1, 1, 1, 1]:
            raise ValueError("unsupported strides or dilations")
        padding = {"SAME": PADDING_SAME, "VALID": PADDING_VALID}[tf_attr(node, "padding")]
        _, h, w, _ = self.graph.shape(source)
        sy, sx = strides[1], strides[2]
        if padding == PADDING_SAME:
            out = [1, -(-h // sy), -(-w // sx), c_out]
        else:
            out = [1, (h - kh) // sy + 1, (w - kw) // sx + 1, c_out]
        return dict(stride_x=sx, stride_y=sy, padding=padding, kernel_h=kh, kernel_w=kw), out

    def _op_fusedconv2d(self, node):
        source = self._source(node)
        weights = self._half(node["input"][1])  # [kh][kw][in][out]
        kh, kw, c_in, c_out = weights.shape
        if c_in != self.graph.shape(source)[3]:
            raise ValueError("convolution input channels")
        fields, out = self._window(node, source, kh, kw, c_out)
        fields["activation"] = self._activation(node)
        stored = weights.transpose(3, 0, 1, 2)  # -> [out][kh][kw][in]
        return self.graph.add(CONV2D, [source], out, fields, stored, self._half(node["input"][2]))

    def _depthwise(self, node, bias, activation):
        source = self._source(node)
        weights = self._half(node["input"][1])  # [kh][kw][C][multiplier]
        kh, kw, channels, multiplier = weights.shape
        if multiplier != 1 or channels != self.graph.shape(source)[3]:
            raise ValueError("depthwise channel multiplier other than 1")
        fields, out = self._window(node, source, kh, kw, channels)
        fields["activation"] = activation
        return self.graph.add(DEPTHWISE, [source], out, fields, weights[:, :, :, 0], bias)

    def _op_fuseddepthwiseconv2dnative(self, node):
        return self._depthwise(node, self._half(node["input"][2]), self._activation(node))

    def _op_depthwiseconv2dnative(self, node):
        # The depthwise half of a separable convolution: no bias of its own,
        # so a block of zeros keeps every weighted row's bias in the blob.
        channels = self.graph.shape(self._source(node))[3]
        return self._depthwise(node, np.zeros(channels, dtype="<u2"), ACT_NONE)

    def _op_addv2(self, node):
        a, b = self._source(node, 0), self._source(node, 1)
        if self.graph.shape(a) != self.graph.shape(b):
            raise ValueError("broadcasting add")
        return self.graph.add(ADD, [a, b], self.graph.shape(a))

    def _op_resizebilinear(self, node):
        source = self._source(node)
        n, h, w, c = self.graph.shape(source)
        size = self._node(node["input"][1])
        # size = Shape(x)[1:3] * (2, 2): the upsampling doubles its input.
        sliced = self._node(size["input"][0])
        shape = self._node(sliced["input"][0])
        if (size["op"], sliced["op"], shape["op"]) != ("Mul", "StridedSlice", "Shape") or \
                shape["input"][0].split(":")[0] != node["input"][0].split(":")[0]:
            raise ValueError("resize size is not computed from its input")
        begin, end, step = (self.constants[name][1].tolist() for name in sliced["input"][1:4])
        if (begin, end, step) != ([1], [3], [1]):
            raise ValueError("resize size is not the input's height and width")
        factor = self.constants[size["input"][1]][1].reshape(-1).tolist()
        if factor != [2, 2]:
            raise ValueError("resize factor %s" % factor)
        fields = dict(align_corners=int(tf_attr(node, "align_corners", False)),
                      half_pixel_centers=int(tf_attr(node, "half_pixel_centers", False)), method=RESIZE_BILINEAR)
        return self.graph.add(RESIZE, [source], [n, 2 * h, 2 * w, c], fields)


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

# The multi-person detector, one table per input shape (height, width: a
# multiple of 32 each), all reading the one blob of the first. The graph file
# names its weights file, whose hash is checked too.
DETECTOR_SHA256 = "3c76e18669efc50148b28d0be97db491dc055cb2be292d248ec129031c5aa5de"
DETECTOR_WEIGHTS_SHA256 = "19828492d4a69c2e08915916c70f4d22c421c3b59152dfa5601834fc54f54118"
DETECTOR_SHAPES = [
    # name, height, width, tensor-buffer floats
    ("DetectorWide", 256, 448, 32892160),
    ("DetectorStandard", 288, 384, 31717440),
    ("DetectorTall", 448, 256, 32892160),
]
for _name, _height, _width, _floats in DETECTOR_SHAPES:
    MODELS.append(dict(
        name=_name, stem="detector", sha256=DETECTOR_SHA256, companion_sha256=DETECTOR_WEIGHTS_SHA256,
        converter=(lambda path, h=_height, w=_width: TfjsConverter(path, h, w)),
        tensors=102, ops=101, weights=4723610, outputs=[101], kinds={1, 2, 7, 12, 15}, floats=_floats))


def expected_output_extent(kind, row, in_shape, axis):
    """Output height (axis 1) or width (axis 2) that the op's rule gives."""
    stride = row.stride_y if axis == 1 else row.stride_x
    kernel = row.kernel_h if axis == 1 else row.kernel_w
    extent = in_shape[axis]
    if kind == TRANSPOSE_CONV:
        return extent * stride
    if row.padding == PADDING_SAME:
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
    require({row.kind for row in graph.ops} == model["kinds"], "kinds used")
    floats = sum(int(np.prod(s)) for s in graph.tensors)
    require(floats == model["floats"], "tensor floats %d" % floats)
    for i, row in enumerate(graph.ops):
        kind, a, b, out = row.kind, row.input, row.input2, row.output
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
            count = out_shape[3] * row.kernel_h * row.kernel_w * in_c
            require(row.bias_offset == row.weight_offset + count, "op %d weight block" % i)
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


def unique_blobs(converted):
    """The first model of each blob, in model order."""
    seen = set()
    firsts = []
    for model, _, _ in converted:
        if model["stem"] not in seen:
            seen.add(model["stem"])
            firsts.append(model)
    return firsts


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
        lines.append("    %s,  // %d %s" % (row.cpp(), i, KIND_NAMES[row.kind]))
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
    for model in unique_blobs(converted):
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
        "// C names on ELF and on x86-64 Windows. Each blob has a section of its\n"
        "// own, so a library linked with --gc-sections keeps only the blobs of the\n"
        "// networks it runs.\n")
    for model in unique_blobs(converted):
        symbol = blob_symbol(model)
        parts.append(
            "\n#if defined(_WIN32)\n"
            "    .section .rdata$%(s)s,\"dr\"\n"
            "#else\n"
            "    .section .rodata.%(s)s,\"a\"\n"
            "#endif\n"
            "    .balign 64\n"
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
    missing = [model["name"] for model in MODELS
               if model["sha256"] not in by_hash or model.get("companion_sha256", model["sha256"]) not in by_hash]
    if missing:
        raise SystemExit("network files not found for: %s" % ", ".join(missing))
    return by_hash


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--models", default=os.path.join(REPO_ROOT, "..", "shared", "models"),
                        help="folder holding the network files")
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
    blobs = {}
    for model, graph, _ in converted:
        blob = graph.blob()
        if blobs.setdefault(model["stem"], blob) != blob:
            raise SystemExit("%s: weights differ from the other tables of %s" % (model["name"], model["stem"]))
    for stem, blob in blobs.items():
        write_if_changed(os.path.join(args.out, stem + ".f16"), blob)
    write_if_changed(os.path.join(args.out, "models_data.cpp"), emit_cpp(converted))
    write_if_changed(os.path.join(args.out, "models_blobs.S"), emit_assembly(converted))


if __name__ == "__main__":
    main()
