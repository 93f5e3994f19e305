#!/usr/bin/python3
"""Independent numpy forward pass of the embedded model tables.

Reads the generated tables back from nn/models/ (models_data.cpp and the
*.f16 blobs), never from the published network files, so it checks what the
library actually carries. The kernels follow the runtime's arithmetic in
single precision: every product is rounded before it is added and every
output element sums its terms in the runtime's order (kernel row, kernel
column, input channel); numpy vectorises only across output elements, which
keeps that per-element order.

Sigmoid takes its exponential from the C library's expf (through ctypes),
as the runtime does: numpy's own single-precision exp differs from it in the
last bit for a large share of arguments.

Where this can still differ from the runtime in the last bit:
  - Sigmoid, when the runtime was built against a different C library (or
    no C math library can be loaded here and numpy's exp stands in).
  - Bilinear Resize, which multiplies left to right, (x * (1 - dy)) * (1 - dx);
    a kernel that forms the weight products first would round differently.
Everything else (convolutions, pools, element-wise ops, copies) is exact:
out-of-range taps are skipped, not added as zeros, and the global pool adds
one pixel after another. On the committed fixtures the runtime matched this
pass bit for bit.

As a library: load_model(name) -> Model; Model.run(input) -> list of
output arrays (NHWC, batch dropped). From the command line:

    /usr/bin/python3 tools/nn_reference.py MODEL INPUT.npy OUTPUT_PREFIX

runs MODEL (PersonSquare, PersonWide, Face or Depth) on an (h, w, 3) input
and writes OUTPUT_PREFIX0.npy (and OUTPUT_PREFIX1.npy for two outputs).
"""

import ctypes
import ctypes.util
import os
import re

import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import op_table  # noqa: E402
from op_table import (  # noqa: E402
    ADD, AVG_POOL, CONCAT, CONV2D, DEPTHWISE, GLOBAL_AVG_POOL, HARD_SWISH, MAX_POOL, MUL, PAD, RELU, RELU6,
    RESHAPE, RESIZE, RESIZE_NEAREST, SIGMOID, TRANSPOSE_CONV)

F32 = np.float32
REPO_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MODEL_DIR = os.path.join(REPO_ROOT, "nn", "models")

# ---------------------------------------------------------------------------
# Reading the generated tables

def _table_lines(source, name):
    match = re.search(r"k%s\[(\d+)\] = \{\n(.*?)\n\};" % name, source, re.S)
    if match is None:
        raise ValueError("table %s not found" % name)
    lines = match.group(2).split("\n")
    if len(lines) != int(match.group(1)):
        raise ValueError("table %s: row count" % name)
    return lines


def _descriptor(source, name):
    match = re.search(r"kModel%s = \{(.*?)\};" % name, source, re.S)
    text = re.sub(r"/\*.*?\*/", "", match.group(1))
    fields = [f.strip() for f in text.split(",")]
    return {"blob_symbol": fields[4], "weight_count": int(fields[5]),
            "input": int(fields[6]), "output": int(fields[7]),
            "second_output": int(fields[8]), "output_count": int(fields[9])}


class Model:
    def __init__(self, name, model_dir=MODEL_DIR):
        with open(os.path.join(model_dir, "models_data.cpp")) as f:
            source = f.read()
        self.name = name
        self.shapes = [tuple(int(v) for v in re.match(r"\s*\{([^}]*)\}", line).group(1).split(","))
                       for line in _table_lines(source, name + "Tensors")]
        self.ops = [op_table.parse(line) for line in _table_lines(source, name + "Ops")]
        self.header = _descriptor(source, name)
        stem = self.header["blob_symbol"].replace("qorfx_model_weights_", "")
        blob = np.fromfile(os.path.join(model_dir, stem + ".f16"), dtype="<f2")
        if blob.size != self.header["weight_count"]:
            raise ValueError("%s: blob holds %d values" % (name, blob.size))
        self.blob = blob.astype(F32)

    def outputs(self):
        h = self.header
        second = h["output"] if h["output_count"] < 2 else h["second_output"]
        return [h["output"]] if h["output_count"] < 2 else [h["output"], second]

    def run(self, image):
        """image: (h, w, c) array for the input tensor; returns the outputs."""
        buffers = [None] * len(self.shapes)
        buffers[self.header["input"]] = np.asarray(image, dtype=F32).reshape(
            self.shapes[self.header["input"]][1:])
        for row in self.ops:
            kind, a, b, out = row.kind, row.input, row.input2, row.output
            x = buffers[a]
            x2 = buffers[b] if b >= 0 else None
            y = KERNELS[kind](self, row, x, x2, self.shapes[out][1:])
            buffers[out] = np.ascontiguousarray(y, dtype=F32).reshape(self.shapes[out][1:])
        return [buffers[i] for i in self.outputs()]


def load_model(name, model_dir=MODEL_DIR):
    return Model(name, model_dir)


# ---------------------------------------------------------------------------
# Kernels. x: (h_i, w_i, c_i) float32; shape: output (h_o, w_o, c_o).

def activate(y, code):
    if code == 1:
        return np.where(y > 0, y, F32(0)).astype(F32)
    if code == 2:
        return np.where(y < 0, F32(0), np.where(y > 6, F32(6), y)).astype(F32)
    return y


def same_pad(kernel, stride, out_extent, in_extent, padding):
    if padding != 0:
        return 0
    return max(0, (kernel + stride * (out_extent - 1) - in_extent) >> 1)


def tap_range(stride, pad, tap, in_extent, out_extent):
    """Output positions o whose input o*stride - pad + tap is inside the input."""
    first = max(0, -(-(pad - tap) // stride))
    last = min(out_extent - 1, (in_extent - 1 + pad - tap) // stride)
    return first, last + 1


def windowed(row, x, shape):
    """Yields (ky, kx, output slice, input view) for every kernel tap."""
    sx, sy, padding, kh, kw = row.stride_x, row.stride_y, row.padding, row.kernel_h, row.kernel_w
    h_i, w_i = x.shape[:2]
    h_o, w_o = shape[:2]
    pad_top = same_pad(kh, sy, h_o, h_i, padding)
    pad_left = same_pad(kw, sx, w_o, w_i, padding)
    for ky in range(kh):
        oy0, oy1 = tap_range(sy, pad_top, ky, h_i, h_o)
        for kx in range(kw):
            ox0, ox1 = tap_range(sx, pad_left, kx, w_i, w_o)
            if oy0 >= oy1 or ox0 >= ox1:
                continue
            iy0, ix0 = oy0 * sy - pad_top + ky, ox0 * sx - pad_left + kx
            view = x[iy0:iy0 + (oy1 - oy0 - 1) * sy + 1:sy,
                     ix0:ix0 + (ox1 - ox0 - 1) * sx + 1:sx]
            yield ky, kx, (slice(oy0, oy1), slice(ox0, ox1)), view


def bias_of(model, row, count):
    if row.bias_offset < 0:
        return np.zeros(count, F32)
    return model.blob[row.bias_offset:row.bias_offset + count]


def conv2d(model, row, x, _, shape):
    kh, kw, in_c, out_c = row.kernel_h, row.kernel_w, x.shape[2], shape[2]
    w = model.blob[row.weight_offset:row.weight_offset + out_c * kh * kw * in_c].reshape(out_c, kh, kw, in_c)
    y = np.empty(shape, F32)
    y[...] = bias_of(model, row, out_c)
    for ky, kx, out, view in windowed(row, x, shape):
        for ci in range(in_c):
            y[out] += view[:, :, ci:ci + 1] * w[:, ky, kx, ci]
    return activate(y, row.activation)


def depthwise(model, row, x, _, shape):
    kh, kw, c = row.kernel_h, row.kernel_w, shape[2]
    w = model.blob[row.weight_offset:row.weight_offset + kh * kw * c].reshape(kh, kw, c)
    y = np.empty(shape, F32)
    y[...] = bias_of(model, row, c)
    for ky, kx, out, view in windowed(row, x, shape):
        y[out] += view * w[ky, kx]
    return activate(y, row.activation)


def transpose_conv(model, row, x, _, shape):
    sx, sy, kh, kw = row.stride_x, row.stride_y, row.kernel_h, row.kernel_w
    # With the kernel no larger than the stride every output pixel receives at
    # most one tap, so the order of input pixels cannot matter.
    assert kh <= sy and kw <= sx, "overlapping transposed convolution"
    h_i, w_i, in_c = x.shape
    h_o, w_o, out_c = shape
    pad_top = max(0, (kh + sy * (h_i - 1) - h_o) >> 1)
    pad_left = max(0, (kw + sx * (w_i - 1) - w_o) >> 1)
    w = model.blob[row.weight_offset:row.weight_offset + out_c * kh * kw * in_c].reshape(out_c, kh, kw, in_c)
    y = np.empty(shape, F32)
    y[...] = bias_of(model, row, out_c)
    for ky in range(kh):
        for kx in range(kw):
            d = np.zeros((h_i, w_i, out_c), F32)
            for ci in range(in_c):
                d += x[:, :, ci:ci + 1] * w[:, ky, kx, ci]
            oy = np.arange(h_i) * sy - pad_top + ky
            ox = np.arange(w_i) * sx - pad_left + kx
            ry, rx = (oy >= 0) & (oy < h_o), (ox >= 0) & (ox < w_o)
            y[np.ix_(oy[ry], ox[rx])] += d[np.ix_(ry, rx)]
    return y


def hard_swish(_m, _r, x, _x2, _s):
    r = np.clip(x + F32(3), F32(0), F32(6))
    return (x * r) * F32(0.16666667)


def _c_library_expf():
    name = ctypes.util.find_library("m")
    if name is None:
        return None
    expf = ctypes.CDLL(name).expf
    expf.restype, expf.argtypes = ctypes.c_float, [ctypes.c_float]
    return np.frompyfunc(expf, 1, 1)


_EXPF = _c_library_expf()


def exp_single(x):
    if _EXPF is None:
        with np.errstate(over="ignore"):
            return np.exp(x)
    with np.errstate(over="ignore"):  # e^x beyond the float range is inf, as in C
        return _EXPF(x).astype(F32)


def sigmoid(_m, _r, x, _x2, _s):
    return F32(1) / (exp_single(-x) + F32(1))


def broadcast_operand(x, shape):
    size = int(np.prod(shape))
    flat = x.reshape(-1)
    if flat.size == size:
        return flat.reshape(shape)
    return np.broadcast_to(flat, shape)  # C values, one per channel


def add(_m, row, x, x2, shape):
    return activate(broadcast_operand(x, shape) + broadcast_operand(x2, shape), row.activation)


def mul(_m, row, x, x2, shape):
    return activate(broadcast_operand(x, shape) * broadcast_operand(x2, shape), row.activation)


def global_average_pool(_m, _r, x, _x2, shape):
    pixels = x.reshape(-1, x.shape[2])
    total = np.zeros(x.shape[2], F32)
    for p in range(pixels.shape[0]):  # row-major, one pixel after another
        total = total + pixels[p]
    return total / F32(pixels.shape[0])


def max_pool(_m, row, x, _x2, shape):
    y = np.full(shape, F32(-1.0e30))
    for _, _, out, view in windowed(row, x, shape):
        y[out] = np.where(view > y[out], view, y[out])
    return activate(y, row.activation)


def average_pool(_m, row, x, _x2, shape):
    total = np.zeros(shape, F32)
    count = np.zeros(shape[:2] + (1,), np.int64)
    for _, _, out, view in windowed(row, x, shape):
        total[out] += view
        count[out] += 1
    return activate(total / np.maximum(count, 1).astype(F32), row.activation)


def resize(_m, row, x, _x2, shape):
    h_i, w_i, _ = x.shape
    h_o, w_o, _ = shape
    if row.method == RESIZE_NEAREST:
        ys = np.minimum(h_i - 1, (h_i * np.arange(h_o)) // h_o)
        xs = np.minimum(w_i - 1, (w_i * np.arange(w_o)) // w_o)
        return x[np.ix_(ys, xs)]
    align, half = row.align_corners != 0, row.half_pixel_centers != 0

    def axis(n_i, n_o):
        scale = F32(n_i - 1) / F32(n_o - 1) if align and n_o > 1 else F32(n_i) / F32(n_o)
        o = np.arange(n_o).astype(F32)
        f = (o + F32(0.5)) * scale - F32(0.5) if half else o * scale
        lo = np.maximum(0, np.floor(f)).astype(np.int64)
        hi = np.minimum(n_i - 1, np.ceil(f)).astype(np.int64)
        return lo, hi, (f - lo.astype(F32)).astype(F32)

    y0, y1, dy = axis(h_i, h_o)
    x0, x1, dx = axis(w_i, w_o)
    dy, dx = dy[:, None, None], dx[None, :, None]
    one = F32(1)
    return (x[np.ix_(y0, x0)] * (one - dy) * (one - dx) + x[np.ix_(y0, x1)] * (one - dy) * dx
            + x[np.ix_(y1, x0)] * dy * (one - dx) + x[np.ix_(y1, x1)] * dy * dx)


def pad(_m, row, x, _x2, shape):
    y = np.zeros(shape, F32)
    h, w, c = x.shape
    top, left, front = row.rows_before, row.columns_before, row.channels_before
    y[top:top + h, left:left + w, front:front + c] = x
    return y


def reshape(_m, _r, x, _x2, shape):
    y = np.zeros(int(np.prod(shape)), F32)
    n = min(x.size, y.size)
    y[:n] = x.reshape(-1)[:n]
    return y


def concat(_m, row, x, x2, shape):
    if row.axis == 3:
        return np.concatenate([x, x2], axis=2)
    return np.concatenate([x.reshape(-1), x2.reshape(-1)])


KERNELS = {
    CONV2D: conv2d, DEPTHWISE: depthwise, HARD_SWISH: hard_swish,
    RELU: lambda m, r, x, x2, s: activate(x, 1), RELU6: lambda m, r, x, x2, s: activate(x, 2),
    SIGMOID: sigmoid, ADD: add, MUL: mul, GLOBAL_AVG_POOL: global_average_pool,
    AVG_POOL: average_pool, MAX_POOL: max_pool, RESIZE: resize, PAD: pad,
    RESHAPE: reshape, CONCAT: concat, TRANSPOSE_CONV: transpose_conv,
}


def main():
    import argparse
    parser = argparse.ArgumentParser(description="Runs one embedded model on an .npy input.")
    parser.add_argument("model", choices=["PersonSquare", "PersonWide", "Face", "Depth"])
    parser.add_argument("input", help="(h, w, 3) array, already scaled as the model expects")
    parser.add_argument("prefix", help="outputs are written to PREFIX0.npy, PREFIX1.npy")
    args = parser.parse_args()
    outputs = load_model(args.model).run(np.load(args.input))
    for i, output in enumerate(outputs):
        np.save("%s%d.npy" % (args.prefix, i), output)


if __name__ == "__main__":
    main()
