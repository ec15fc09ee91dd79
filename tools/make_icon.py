#!/usr/bin/env python3
"""Draws Pakwright's icon and writes it as a Windows .ico file.

Usage: make_icon.py [OUTPUT]   (default: installer/resources/pakwright.ico)

The icon is a closed crate with a white arrow pointing down into it: a
package being installed. It is drawn by this script alone, from
rectangles and one triangle, at 16, 32, 48 and 256 pixels; the small sizes
are 32-bit bitmaps, the large one a PNG, as Windows expects them. With the
same zlib (the PNG holds its level-9 output) the script writes the same
bytes every time, so the committed icon can be checked against it.
"""

import os
import struct
import sys
import zlib

SIZES = (16, 32, 48, 256)

OUTLINE = (0x4A, 0x24, 0x08)
LID = (0xD3, 0x6B, 0x0D)
BODY = (0xF5, 0x9E, 0x1B)
ARROW = (0xFF, 0xFF, 0xFF)


class Canvas:
    """Premultiplied RGBA pixels in floats; shapes are painted one over the
    other with their coverage of each pixel as alpha."""

    def __init__(self, size):
        self.size = size
        self.pixels = [[0.0, 0.0, 0.0, 0.0] for _ in range(size * size)]

    def _blend(self, x, y, colour, coverage):
        if coverage <= 0.0:
            return
        p = self.pixels[y * self.size + x]
        keep = 1.0 - coverage
        for i in range(3):
            p[i] = colour[i] / 255.0 * coverage + p[i] * keep
        p[3] = coverage + p[3] * keep

    def rect(self, left, top, right, bottom, colour):
        """Fills a rectangle given in pixels (fractions allowed): each pixel
        gets the share of its area that the rectangle covers."""
        for y in range(max(0, int(top)), min(self.size, int(bottom) + 1)):
            h = min(bottom, y + 1) - max(top, y)
            if h <= 0:
                continue
            for x in range(max(0, int(left)), min(self.size, int(right) + 1)):
                w = min(right, x + 1) - max(left, x)
                if w > 0:
                    self._blend(x, y, colour, w * h)

    def triangle(self, a, b, c, colour, samples=4):
        """Fills a triangle given in pixels, sampling each pixel of its
        bounding box on a samples x samples grid."""
        def side(p, q, x, y):
            return (q[0] - p[0]) * (y - p[1]) - (q[1] - p[1]) * (x - p[0])

        xs, ys = (a[0], b[0], c[0]), (a[1], b[1], c[1])
        step = 1.0 / samples
        for y in range(max(0, int(min(ys))), min(self.size, int(max(ys)) + 1)):
            for x in range(max(0, int(min(xs))), min(self.size, int(max(xs)) + 1)):
                inside = 0
                for sy in range(samples):
                    for sx in range(samples):
                        px, py = x + (sx + 0.5) * step, y + (sy + 0.5) * step
                        d = (side(a, b, px, py), side(b, c, px, py), side(c, a, px, py))
                        if all(v >= 0 for v in d) or all(v <= 0 for v in d):
                            inside += 1
                self._blend(x, y, colour, inside / (samples * samples))

    def rgba(self):
        """Straight (not premultiplied) 8-bit RGBA rows, top row first."""
        rows = []
        for y in range(self.size):
            row = bytearray()
            for p in self.pixels[y * self.size:(y + 1) * self.size]:
                alpha = p[3]
                if alpha <= 0.0:
                    row += b"\0\0\0\0"
                    continue
                row += bytes(min(255, round(p[i] / alpha * 255.0)) for i in range(3))
                row.append(min(255, round(alpha * 255.0)))
            rows.append(bytes(row))
        return rows


def draw(size):
    """The crate at `size` pixels. Coordinates are fractions of the size;
    below 64 pixels the rectangles' edges snap to whole pixels to stay
    sharp, and the outline stays at least one pixel wide."""
    canvas = Canvas(size)
    s = float(size)
    line = max(1.0, round(0.045 * s)) if size < 64 else 0.045 * s

    def at(fraction):
        return float(round(fraction * s)) if size < 64 else fraction * s

    def boxed(left, top, right, bottom, fill):
        left, top, right, bottom = at(left), at(top), at(right), at(bottom)
        canvas.rect(left, top, right, bottom, OUTLINE)
        canvas.rect(left + line, top + line, right - line, bottom - line, fill)

    boxed(0.12, 0.32, 0.88, 0.92, BODY)  # the crate
    boxed(0.05, 0.12, 0.95, 0.36, LID)  # its lid, wider than the crate
    # The arrow, a shaft and a head, outlined by drawing it larger first.
    for grow, colour in ((line, OUTLINE), (0.0, ARROW)):
        canvas.rect(at(0.42) - grow, at(0.04) - grow, at(0.58) + grow, at(0.58), colour)
        head_top = at(0.54) - grow
        canvas.triangle((at(0.22) - 2 * grow, head_top), (at(0.78) + 2 * grow, head_top),
                        (0.50 * s, 0.84 * s + 1.5 * grow), colour)
    return canvas.rgba()


def png(rows, size):
    """A PNG of 8-bit RGBA rows (no filter, zlib level 9)."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    raw = b"".join(b"\0" + row for row in rows)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def bitmap(rows, size):
    """An icon bitmap: BITMAPINFOHEADER (twice the height: colour and mask),
    BGRA rows bottom up, then the 1-bit mask of the transparent pixels."""
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, 0, 0, 0, 0, 0)
    colour = b"".join(bytes(row[i + j] for i in range(0, len(row), 4) for j in (2, 1, 0, 3))
                      for row in reversed(rows))
    stride = (size + 31) // 32 * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(stride)
        for x in range(size):
            if row[4 * x + 3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + colour + bytes(mask)


def icon():
    """The .ico bytes: the directory, then each image in SIZES order."""
    images = []
    for size in SIZES:
        rows = draw(size)
        images.append(png(rows, size) if size >= 256 else bitmap(rows, size))
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = len(out) + 16 * len(images)
    for size, data in zip(SIZES, images):
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(images)


def main(argv):
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    target = argv[1] if len(argv) > 1 else os.path.join(root, "installer", "resources", "pakwright.ico")
    with open(target, "wb") as f:
        f.write(icon())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
