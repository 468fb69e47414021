#!/usr/bin/env python3
"""Draws the shell's icons and writes them beside this script.

A white game controller (a round button on the left, a plus-shaped pad on the right)
on a rounded square with a fully transparent margin of 100/1024 of the side:

  app-icon-black.png  1024 x 1024 RGBA, square #11151D (dock icon, default window icon)
  app-icon-blue.png   1024 x 1024 RGBA, square #2561E7 (the "blue" dock icon)
  icon.png            512 x 512, the black picture (bundle icon)
  icon.ico            one 256 x 256 PNG entry of the black picture (Windows icon)

Standard library only; the PNG writer is below. Shapes are signed distance fields,
so every edge is anti-aliased. Run it again after changing the drawing and commit the
outputs: the build embeds the committed files.
"""

import math
import os
import struct
import sys
import zlib

BLACK = (0x11, 0x15, 0x1D)
BLUE = (0x25, 0x61, 0xE7)
WHITE = (0xFF, 0xFF, 0xFF)

# Geometry on a 1024 grid.
MARGIN = 100.0
CORNER = 184.0
BODY = (232.0, 356.0, 792.0, 596.0)  # left, top, right, bottom: a capsule
GRIPS = ((322.0, 574.0, 112.0), (702.0, 574.0, 112.0))  # centre x, y, radius
GRIP_BLEND = 40.0
BUTTON = (372.0, 464.0, 54.0)  # the round button, cut out of the body
PAD = (652.0, 464.0, 76.0, 25.0, 6.0)  # centre x, y, half arm length, half width, corner


def sd_round_rect(px, py, cx, cy, hw, hh, r):
    qx = abs(px - cx) - hw + r
    qy = abs(py - cy) - hh + r
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - r


def sd_circle(px, py, cx, cy, r):
    return math.hypot(px - cx, py - cy) - r


def smooth_min(a, b, k):
    h = max(k - abs(a - b), 0.0) / k
    return min(a, b) - h * h * k * 0.25


def sd_controller(px, py):
    left, top, right, bottom = BODY
    hh = (bottom - top) / 2
    d = sd_round_rect(px, py, (left + right) / 2, (top + bottom) / 2, (right - left) / 2, hh, hh)
    for gx, gy, gr in GRIPS:
        d = smooth_min(d, sd_circle(px, py, gx, gy, gr), GRIP_BLEND)
    bx, by, br = BUTTON
    hole = sd_circle(px, py, bx, by, br)
    cx, cy, arm, half, corner = PAD
    hole = min(hole, sd_round_rect(px, py, cx, cy, arm, half, corner))
    hole = min(hole, sd_round_rect(px, py, cx, cy, half, arm, corner))
    return max(d, -hole)


def coverage(distance, pixel):
    # distance in grid units; one output pixel is `pixel` grid units wide.
    return min(max(0.5 - distance / pixel, 0.0), 1.0)


def draw(size, square):
    """RGBA rows (bytes) of the icon at `size` x `size` pixels."""
    unit = 1024.0 / size
    half_side = (1024.0 - 2 * MARGIN) / 2
    pad = GRIP_BLEND + 4 * unit
    body_box = (min([BODY[0]] + [g[0] - g[2] for g in GRIPS]) - pad, BODY[1] - pad,
                max([BODY[2]] + [g[0] + g[2] for g in GRIPS]) + pad,
                max([BODY[3]] + [g[1] + g[2] for g in GRIPS]) + pad)
    rows = []
    for y in range(size):
        row = bytearray(size * 4)
        gy = (y + 0.5) * unit
        for x in range(size):
            gx = (x + 0.5) * unit
            a = coverage(sd_round_rect(gx, gy, 512.0, 512.0, half_side, half_side, CORNER), unit)
            if a <= 0.0:
                continue
            c = 0.0
            if body_box[0] <= gx <= body_box[2] and body_box[1] <= gy <= body_box[3]:
                c = coverage(sd_controller(gx, gy), unit)
            i = x * 4
            for k in range(3):
                row[i + k] = round(square[k] * (1.0 - c) + WHITE[k] * c)
            row[i + 3] = round(a * 255)
        rows.append(bytes(row))
    return rows


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png(rows, srgb):
    height = len(rows)
    width = len(rows[0]) // 4
    raw = b"".join(b"\x00" + r for r in rows)
    data = zlib.compress(raw, 9)
    out = [b"\x89PNG\r\n\x1a\n", chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))]
    if srgb:
        out.append(chunk(b"sRGB", b"\x00"))  # perceptual
    step = 65536
    for i in range(0, len(data), step):
        out.append(chunk(b"IDAT", data[i:i + step]))
    out.append(chunk(b"IEND", b""))
    return b"".join(out)


def ico(png_bytes):
    # One entry; width and height 0 mean 256.
    header = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", 0, 0, 0, 0, 1, 32, len(png_bytes), 6 + 16)
    return header + entry + png_bytes


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)
    print(f"{os.path.basename(path)}: {len(data)} bytes")


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    write(os.path.join(out, "app-icon-black.png"), png(draw(1024, BLACK), srgb=True))
    write(os.path.join(out, "app-icon-blue.png"), png(draw(1024, BLUE), srgb=False))
    write(os.path.join(out, "icon.png"), png(draw(512, BLACK), srgb=True))
    write(os.path.join(out, "icon.ico"), ico(png(draw(256, BLACK), srgb=True)))


if __name__ == "__main__":
    main()
