#!/usr/bin/env python3
"""Makes the desktop icons from the program icon app/resources/icon128.png.

Run by hand from anywhere:  python3 tools/artwork/make_icons.py [folder]
Plain Python 3 (no extra modules). The output is deterministic, so running it
again reproduces the committed files under packaging/icons/ (or writes them
under another folder given as the argument):

  hicolor/<n>x<n>/apps/org.tavimbo.Tavimbo.png   for n = 48, 64, 128, 256
  hicolor/scalable/apps/org.tavimbo.Tavimbo.svg

The program icon is 64 by 64 pixels of pixel art in a few flat colours. The
larger sizes repeat every pixel (2 by 2, 4 by 4), so the edges stay sharp; 48
averages the covered area of each source pixel (with the colours weighted by
their opacity, so no dark fringe grows round the transparent parts). The SVG
draws every source pixel as a square: one path per colour, made of the
horizontal runs of that colour.
"""

import os
import struct
import sys
import zlib

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
SOURCE = os.path.join(ROOT, "app", "resources", "icon128.png")
OUTPUT = os.path.join(ROOT, "packaging", "icons")
NAME = "org.tavimbo.Tavimbo"
SIZES = (48, 64, 128, 256)


def read_png(path):
    """An 8-bit RGBA or RGB PNG as (width, height, rows of (r, g, b, a))."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(path + ": not a PNG file")
    pos = 8
    idat = b""
    width = height = depth = colour = interlace = None
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    if depth != 8 or colour not in (2, 6) or interlace != 0:
        raise ValueError(path + ": only 8-bit RGB or RGBA without interlacing is read")
    bpp = 4 if colour == 6 else 3
    raw = zlib.decompress(idat)
    stride = width * bpp
    rows = []
    prev = bytearray(stride)
    i = 0
    for _ in range(height):
        kind = raw[i]
        i += 1
        line = bytearray(raw[i:i + stride])
        i += stride
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0
            b = prev[x]
            c = prev[x - bpp] if x >= bpp else 0
            if kind == 1:
                line[x] = (line[x] + a) & 255
            elif kind == 2:
                line[x] = (line[x] + b) & 255
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[x * bpp:x * bpp + 3]) + ((line[x * bpp + 3],) if bpp == 4 else (255,))
                     for x in range(width)])
        prev = line
    return width, height, rows


def write_png(path, rows):
    height = len(rows)
    width = len(rows[0])
    raw = b"".join(b"\x00" + bytes(v for px in row for v in px) for row in rows)

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def repeat_pixels(rows, factor):
    return [[px for px in row for _ in range(factor)] for row in rows for _ in range(factor)]


def area_average(rows, size):
    """Each target pixel averages the source area it covers, weighted by opacity."""
    n = len(rows)
    scale = n / size
    out = []
    for ty in range(size):
        y0, y1 = ty * scale, (ty + 1) * scale
        line = []
        for tx in range(size):
            x0, x1 = tx * scale, (tx + 1) * scale
            acc = [0.0, 0.0, 0.0, 0.0]
            total = 0.0
            for sy in range(int(y0), min(n, int(-(-y1 // 1)))):
                wy = min(y1, sy + 1) - max(y0, sy)
                for sx in range(int(x0), min(n, int(-(-x1 // 1)))):
                    w = wy * (min(x1, sx + 1) - max(x0, sx))
                    if w <= 0:
                        continue
                    r, g, b, a = rows[sy][sx]
                    acc[0] += w * r * a
                    acc[1] += w * g * a
                    acc[2] += w * b * a
                    acc[3] += w * a
                    total += w
            alpha = acc[3] / total
            if acc[3] > 0:
                colour = tuple(int(round(acc[k] / acc[3])) for k in range(3))
            else:
                colour = (0, 0, 0)
            line.append(colour + (int(round(alpha)),))
        out.append(line)
    return out


def svg(rows):
    n = len(rows)
    runs = {}
    for y, row in enumerate(rows):
        x = 0
        while x < n:
            px = row[x]
            end = x
            while end < n and row[end] == px:
                end += 1
            if px[3] > 0:
                runs.setdefault(px, []).append("M%d %dh%dv1h-%dz" % (x, y, end - x, end - x))
            x = end
    lines = ['<?xml version="1.0" encoding="UTF-8"?>',
             '<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d" '
             'shape-rendering="crispEdges">' % (n, n, n, n)]
    for px in sorted(runs):
        r, g, b, a = px
        opacity = "" if a == 255 else ' fill-opacity="%.3f"' % (a / 255)
        lines.append('<path fill="#%02x%02x%02x"%s d="%s"/>' % (r, g, b, opacity, "".join(runs[px])))
    lines.append("</svg>")
    return "\n".join(lines) + "\n"


def main():
    folder = os.path.join(sys.argv[1] if len(sys.argv) > 1 else OUTPUT, "hicolor")
    width, height, rows = read_png(SOURCE)
    if width != height:
        raise ValueError(SOURCE + ": the icon must be square")
    for size in SIZES:
        if size % width == 0:
            scaled = repeat_pixels(rows, size // width)
        else:
            scaled = area_average(rows, size)
        write_png(os.path.join(folder, "%dx%d" % (size, size), "apps", NAME + ".png"), scaled)
    scalable = os.path.join(folder, "scalable", "apps", NAME + ".svg")
    os.makedirs(os.path.dirname(scalable), exist_ok=True)
    with open(scalable, "w", encoding="utf-8", newline="\n") as f:
        f.write(svg(rows))


if __name__ == "__main__":
    main()
