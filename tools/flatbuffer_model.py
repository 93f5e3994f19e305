"""Minimal reader for the flatbuffer model files the generator converts.

Reads only what the conversion needs: operator codes, the first subgraph's
tensors and operators (with their builtin or custom options) and the raw
buffers. Written against the flatbuffer wire format: a table starts with a
signed offset back to its vtable; the vtable lists the byte offset of each
field (0 when absent); tables, vectors and strings are reached through
unsigned offsets relative to the place where the offset is stored.
"""

import struct

# Builtin operator codes of the operators the networks contain.
BUILTIN_NAMES = {
    0: "ADD", 1: "AVERAGE_POOL_2D", 2: "CONCATENATION", 3: "CONV_2D",
    4: "DEPTHWISE_CONV_2D", 6: "DEQUANTIZE", 14: "LOGISTIC", 17: "MAX_POOL_2D",
    18: "MUL", 19: "RELU", 21: "RELU6", 22: "RESHAPE", 23: "RESIZE_BILINEAR",
    32: "CUSTOM", 34: "PAD", 40: "MEAN", 117: "HARD_SWISH",
}

TENSOR_TYPES = {0: "FLOAT32", 1: "FLOAT16", 2: "INT32", 3: "UINT8", 4: "INT64"}


class Table:
    """One flatbuffer table: field access by field number."""

    def __init__(self, buf, pos):
        self.buf = buf
        self.pos = pos
        vtable = pos - struct.unpack_from("<i", buf, pos)[0]
        vtable_size = struct.unpack_from("<H", buf, vtable)[0]
        self.field_count = (vtable_size - 4) // 2
        self.vtable = vtable

    def _field_pos(self, field):
        if field >= self.field_count:
            return None
        off = struct.unpack_from("<H", self.buf, self.vtable + 4 + 2 * field)[0]
        return None if off == 0 else self.pos + off

    def scalar(self, field, fmt, default=0):
        at = self._field_pos(field)
        return default if at is None else struct.unpack_from("<" + fmt, self.buf, at)[0]

    def _target(self, field):
        at = self._field_pos(field)
        if at is None:
            return None
        return at + struct.unpack_from("<I", self.buf, at)[0]

    def table(self, field):
        target = self._target(field)
        return None if target is None else Table(self.buf, target)

    def vector(self, field, fmt):
        """Vector of scalars, as a tuple (empty when absent)."""
        target = self._target(field)
        if target is None:
            return ()
        length = struct.unpack_from("<I", self.buf, target)[0]
        return struct.unpack_from("<%d%s" % (length, fmt), self.buf, target + 4)

    def bytes(self, field):
        target = self._target(field)
        if target is None:
            return b""
        length = struct.unpack_from("<I", self.buf, target)[0]
        return bytes(self.buf[target + 4:target + 4 + length])

    def string(self, field):
        return self.bytes(field).decode("utf-8")

    def tables(self, field):
        target = self._target(field)
        if target is None:
            return []
        length = struct.unpack_from("<I", self.buf, target)[0]
        result = []
        for i in range(length):
            at = target + 4 + 4 * i
            result.append(Table(self.buf, at + struct.unpack_from("<I", self.buf, at)[0]))
        return result


class Tensor:
    def __init__(self, index, table, buffers):
        self.index = index
        self.shape = list(table.vector(0, "i"))
        self.type = TENSOR_TYPES.get(table.scalar(1, "b"), "OTHER")
        self.name = table.string(3)
        self.data = buffers[table.scalar(2, "I")]


class Operator:
    def __init__(self, table, op_codes):
        self.opcode = op_codes[table.scalar(0, "I")]
        self.inputs = list(table.vector(1, "i"))
        self.outputs = list(table.vector(2, "i"))
        self.options = table.table(4)
        self.custom_options = table.bytes(5)


def _op_code_name(table):
    # Newer files carry the code in an int32 field; older ones only in the
    # deprecated byte field. The larger of the two is the real one.
    code = max(table.scalar(0, "b"), table.scalar(3, "i"))
    if code == 32:
        return "CUSTOM:" + table.string(1)
    return BUILTIN_NAMES.get(code, "BUILTIN_%d" % code)


class Model:
    def __init__(self, path):
        with open(path, "rb") as f:
            buf = f.read()
        root = Table(buf, struct.unpack_from("<I", buf, 0)[0])
        op_codes = [_op_code_name(t) for t in root.tables(1)]
        buffers = [b.bytes(0) for b in root.tables(4)]
        graph = root.tables(2)[0]
        self.tensors = [Tensor(i, t, buffers) for i, t in enumerate(graph.tables(0))]
        self.inputs = list(graph.vector(1, "i"))
        self.outputs = list(graph.vector(2, "i"))
        self.operators = [Operator(t, op_codes) for t in graph.tables(3)]
