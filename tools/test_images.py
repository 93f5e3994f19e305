"""Test-photo helpers shared by the fixture tools: a small PNG decoder and the
exact integer reduction that the network tests apply to a photo.

The C++ tests decode the same PNG files and reduce them with the same
integer arithmetic, so both sides feed the networks identical bytes.
"""

import struct
import zlib

import numpy as np


def read_png(path):
    """Decodes an 8-bit, non-interlaced greyscale, RGB or RGBA PNG to (h, w, 3) uint8."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("%s is not a PNG file" % path)
    pos, idat, header = 8, [], None
    while pos < len(data):
        length, kind = struct.unpack_from(">I4s", data, pos)
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat.append(body)
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    channels = {0: 1, 2: 3, 6: 4}.get(colour)
    if depth != 8 or interlace != 0 or channels is None:
        raise ValueError("%s: unsupported PNG layout" % path)
    raw = np.frombuffer(zlib.decompress(b"".join(idat)), dtype=np.uint8)
    rows = _unfilter(raw.reshape(height, 1 + width * channels), channels)
    pixels = rows.reshape(height, width, channels)
    if channels == 1:
        return np.repeat(pixels, 3, axis=2)
    return np.ascontiguousarray(pixels[:, :, :3])


def _unfilter(filtered, bpp):
    height, stride = filtered.shape[0], filtered.shape[1] - 1
    out = np.zeros((height, stride), dtype=np.uint8)
    previous = np.zeros(stride, dtype=np.uint8)
    for y in range(height):
        kind, line = filtered[y, 0], filtered[y, 1:]
        if kind == 0:
            current = line.copy()
        elif kind == 1:  # Sub: running sum per byte position within a pixel
            padded = np.concatenate([line, np.zeros((-stride) % bpp, np.uint8)])
            current = np.cumsum(padded.reshape(-1, bpp), axis=0, dtype=np.uint8).reshape(-1)[:stride]
        elif kind == 2:  # Up
            current = line + previous
        else:  # Average and Paeth depend on the byte just decoded
            current = _unfilter_sequential(kind, line, previous, bpp)
        out[y] = current
        previous = current
    return out


def _unfilter_sequential(kind, line, previous, bpp):
    line, up = line.tolist(), previous.tolist()
    current = [0] * len(line)
    for i, value in enumerate(line):
        left = current[i - bpp] if i >= bpp else 0
        if kind == 3:
            predicted = (left + up[i]) >> 1
        elif kind == 4:
            upper_left = up[i - bpp] if i >= bpp else 0
            p = left + up[i] - upper_left
            pa, pb, pc = abs(p - left), abs(p - up[i]), abs(p - upper_left)
            predicted = left if pa <= pb and pa <= pc else (up[i] if pb <= pc else upper_left)
        else:
            raise ValueError("bad PNG filter %d" % kind)
        current[i] = (value + predicted) & 0xFF
    return np.array(current, dtype=np.uint8)


def reduce_image(pixels, out_w, out_h):
    """Centre crop to out_w:out_h, then integer box average with rounding.

    Output column x averages source columns [x*cw/out_w, (x+1)*cw/out_w) of
    the crop (integer division), rows likewise; the mean is rounded half up
    as (sum + n/2) / n.
    """
    h, w = pixels.shape[:2]
    if w * out_h > h * out_w:
        crop_w, crop_h = h * out_w // out_h, h
    else:
        crop_w, crop_h = w, w * out_h // out_w
    x0, y0 = (w - crop_w) // 2, (h - crop_h) // 2
    crop = pixels[y0:y0 + crop_h, x0:x0 + crop_w].astype(np.int64)
    xs = [(x * crop_w // out_w, (x + 1) * crop_w // out_w) for x in range(out_w)]
    ys = [(y * crop_h // out_h, (y + 1) * crop_h // out_h) for y in range(out_h)]
    column_sums = np.stack([crop[:, a:b].sum(axis=1) for a, b in xs], axis=1)
    out = np.empty((out_h, out_w, pixels.shape[2]), dtype=np.uint8)
    widths = np.array([b - a for a, b in xs])[:, None]
    for y, (a, b) in enumerate(ys):
        n = (b - a) * widths
        out[y] = (column_sums[a:b].sum(axis=0) + n // 2) // n
    return out
