#!/usr/bin/env python3
"""Scales a square RGBA picture to the window icon sizes, largest first.

Usage: rgba_sizes.py INPUT.rgba SIDE OUTPUT.rgba SIZE...

Writes the pictures one after the other (SIZE x SIZE x 4 bytes each), in the order given.
The first size comes from the input, each later one from the first, as GTK's icon list
was made at run time: every output pixel is the alpha-weighted mean of the area it
covers. The build runs this so the shell never reads its big icon to make window icons.
Standard library only.
"""

import sys


def weights(source, target):
    """For each output index, the (input index, share) pairs of the area it covers."""
    scale = source / target
    out = []
    for i in range(target):
        start, end = i * scale, (i + 1) * scale
        taps = []
        j = int(start)
        while j < end and j < source:
            share = min(end, j + 1) - max(start, j)
            if share > 1e-9:
                taps.append((j, share / scale))
            j += 1
        out.append(taps)
    return out


def scale(pixels, side, size):
    """Premultiplied area mean, then back to straight alpha, rounded."""
    taps = weights(side, size)
    # Rows first: each input row becomes `size` premultiplied pixels.
    rows = []
    for y in range(side):
        base = y * side * 4
        row = []
        for pairs in taps:
            r = g = b = a = 0.0
            for x, w in pairs:
                p = base + x * 4
                alpha = pixels[p + 3] * w
                r += pixels[p] * alpha
                g += pixels[p + 1] * alpha
                b += pixels[p + 2] * alpha
                a += alpha
            row.append((r, g, b, a))
        rows.append(row)
    out = bytearray(size * size * 4)
    for oy, pairs in enumerate(taps):
        for ox in range(size):
            r = g = b = a = 0.0
            for y, w in pairs:
                pr, pg, pb, pa = rows[y][ox]
                r += pr * w
                g += pg * w
                b += pb * w
                a += pa * w
            p = (oy * size + ox) * 4
            if a > 0:
                out[p] = min(255, int(r / a + 0.5))
                out[p + 1] = min(255, int(g / a + 0.5))
                out[p + 2] = min(255, int(b / a + 0.5))
                out[p + 3] = min(255, int(a + 0.5))
    return out


def main():
    if len(sys.argv) < 5:
        sys.stderr.write(__doc__)
        sys.exit(2)
    source, side, target = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    sizes = [int(s) for s in sys.argv[4:]]
    with open(source, "rb") as f:
        pixels = f.read()
    if len(pixels) != side * side * 4:
        sys.stderr.write(f"rgba_sizes: {source} is not {side}x{side} RGBA\n")
        sys.exit(1)
    first = scale(pixels, side, sizes[0])
    parts = [first] + [scale(first, sizes[0], size) for size in sizes[1:]]
    with open(target + ".tmp", "wb") as f:
        for part in parts:
            f.write(part)
    import os
    os.replace(target + ".tmp", target)


if __name__ == "__main__":
    main()
