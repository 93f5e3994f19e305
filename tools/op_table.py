"""The rows of the embedded op tables, as gen_models.py writes them and
nn_reference.py reads them back.

A row is a kind, three tensor indices, a fused activation and the fields of
its kind, by name. In C++ (nn/model.h) the fields are one record per kind:

    {1, 0, -1, 1, 0, WindowFields{2, 2, 0, 3, 3, 0, 432}},  // 0 Conv2D

the record's values in the order of the names below.
"""

import re

# OpKind values.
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
RESIZE_BILINEAR, RESIZE_NEAREST = 0, 1

WINDOW_FIELDS = ("stride_x", "stride_y", "padding", "kernel_h", "kernel_w", "weight_offset", "bias_offset")
RESIZE_FIELDS = ("align_corners", "half_pixel_centers", "method")
PAD_FIELDS = ("rows_before", "rows_after", "columns_before", "columns_after", "channels_before", "channels_after")
CONCAT_FIELDS = ("axis",)

# Each kind's record: its C++ name and its fields. Kinds not here have none.
RECORDS = {kind: ("WindowFields", WINDOW_FIELDS)
           for kind in (CONV2D, DEPTHWISE, TRANSPOSE_CONV, GLOBAL_AVG_POOL, AVG_POOL, MAX_POOL)}
RECORDS[RESIZE] = ("ResizeFields", RESIZE_FIELDS)
RECORDS[PAD] = ("PadFields", PAD_FIELDS)
RECORDS[CONCAT] = ("ConcatFields", CONCAT_FIELDS)


def field_names(kind):
    return RECORDS[kind][1] if kind in RECORDS else ()


class Op:
    """One row; its kind's fields read as attributes (row.stride_x)."""

    def __init__(self, kind, input, input2, output, activation=ACT_NONE, **fields):
        unknown = set(fields) - set(field_names(kind))
        if unknown:
            raise ValueError("%s has no field %s" % (KIND_NAMES.get(kind, kind), ", ".join(sorted(unknown))))
        self.kind, self.input, self.input2, self.output = kind, input, input2, output
        self.activation = int(activation)
        self.fields = {name: int(fields.get(name, 0)) for name in field_names(kind)}

    def __getattr__(self, name):
        fields = self.__dict__.get("fields", {})
        if name in fields:
            return fields[name]
        raise AttributeError(name)

    def set(self, **fields):
        unknown = set(fields) - set(self.fields)
        if unknown:
            raise ValueError("%s has no field %s" % (KIND_NAMES[self.kind], ", ".join(sorted(unknown))))
        self.fields.update({name: int(value) for name, value in fields.items()})

    def cpp(self):
        record = RECORDS.get(self.kind)
        values = ", ".join(str(self.fields[name]) for name in field_names(self.kind))
        fields = "%s{%s}" % (record[0], values) if record else "{}"
        return "{%d, %d, %d, %d, %d, %s}" % (self.kind, self.input, self.input2, self.output, self.activation, fields)


_ROW = re.compile(r"\s*\{(-?\d+), (-?\d+), (-?\d+), (-?\d+), (-?\d+), (\w*)\{([^}]*)\}\}")


def parse(line):
    """The Op of one generated table line (its text from the opening brace)."""
    match = _ROW.match(line)
    if match is None:
        raise ValueError("not an op row: %s" % line)
    kind, a, b, out, activation = (int(v) for v in match.groups()[:5])
    record, values = match.group(6), match.group(7)
    expected = RECORDS.get(kind, ("", ()))
    if record != expected[0]:
        raise ValueError("%s row holds %s" % (KIND_NAMES.get(kind, kind), record or "no record"))
    numbers = [int(v) for v in values.split(",")] if values.strip() else []
    if len(numbers) != len(expected[1]):
        raise ValueError("%s row holds %d fields" % (KIND_NAMES.get(kind, kind), len(numbers)))
    return Op(kind, a, b, out, activation, **dict(zip(expected[1], numbers)))
