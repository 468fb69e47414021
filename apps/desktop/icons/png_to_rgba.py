#!/usr/bin/env python3
"""Decodes an 8-bit RGBA PNG (colour type 6, not interlaced) into raw pixels.

Usage: png_to_rgba.py INPUT.png OUTPUT.rgba [WIDTH HEIGHT]

The output is width x height x 4 bytes, rows top to bottom, red, green, blue, alpha,
not premultiplied. The build runs this so the shell never decodes its default window
icon at start-up. When WIDTH and HEIGHT are given, a picture of another size fails.
Standard library only.
"""

import struct
import sys
import zlib


def fail(message):
    sys.stderr.write(f"png_to_rgba: {message}\n")
    sys.exit(1)


def read_chunks(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        fail("not a PNG file")
    pos = 8
    while pos + 12 <= len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + length]
        (crc,) = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
        if len(body) != length or zlib.crc32(kind + body) & 0xFFFFFFFF != crc:
            fail(f"damaged chunk {kind!r}")
        yield kind, body
        pos += 12 + length
        if kind == b"IEND":
            return
    fail("no IEND chunk")


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def unfilter(raw, width, height, bpp=4):
    stride = width * bpp
    out = bytearray(stride * height)
    prev = bytearray(stride)
    pos = 0
    for y in range(height):
        kind = raw[pos]
        line = bytearray(raw[pos + 1:pos + 1 + stride])
        pos += 1 + stride
        if kind == 0:
            pass
        elif kind == 1:
            for i in range(bpp, stride):
                line[i] = (line[i] + line[i - bpp]) & 0xFF
        elif kind == 2:
            for i in range(stride):
                line[i] = (line[i] + prev[i]) & 0xFF
        elif kind == 3:
            for i in range(stride):
                left = line[i - bpp] if i >= bpp else 0
                line[i] = (line[i] + ((left + prev[i]) >> 1)) & 0xFF
        elif kind == 4:
            for i in range(stride):
                left = line[i - bpp] if i >= bpp else 0
                up_left = prev[i - bpp] if i >= bpp else 0
                line[i] = (line[i] + paeth(left, prev[i], up_left)) & 0xFF
        else:
            fail(f"unknown filter {kind} in row {y}")
        out[y * stride:(y + 1) * stride] = line
        prev = line
    return bytes(out)


def decode(data):
    header = None
    idat = []
    for kind, body in read_chunks(data):
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat.append(body)
    if header is None:
        fail("no IHDR chunk")
    width, height, depth, colour, compression, filtering, interlace = header
    if (depth, colour, compression, filtering, interlace) != (8, 6, 0, 0, 0):
        fail("only 8-bit RGBA, not interlaced, is supported")
    raw = zlib.decompress(b"".join(idat))
    if len(raw) != height * (1 + width * 4):
        fail("image data of the wrong size")
    return width, height, unfilter(raw, width, height)


def main(argv):
    if len(argv) not in (3, 5):
        fail("usage: png_to_rgba.py INPUT.png OUTPUT.rgba [WIDTH HEIGHT]")
    with open(argv[1], "rb") as f:
        width, height, pixels = decode(f.read())
    if len(argv) == 5 and (width, height) != (int(argv[3]), int(argv[4])):
        fail(f"{argv[1]} is {width} x {height}, expected {argv[3]} x {argv[4]}")
    with open(argv[2], "wb") as f:
        f.write(pixels)


if __name__ == "__main__":
    main(sys.argv)
