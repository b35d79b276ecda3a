#!/usr/bin/env python3
"""Pixels of an X screenshot taken with `xwd -root` (ZPixmap, 24/32 bits).

  xwd_pixels.py differ A B X Y W H       how many pixels of that rectangle differ
  xwd_pixels.py png SHOT OUT             the whole picture as a PNG
"""
import struct
import sys
import zlib


def load(path):
    data = open(path, "rb").read()
    fields = struct.unpack(">25I", data[:100])
    header, _version, fmt, depth, width, height = fields[:6]
    byte_order, bpp, stride, ncolors = fields[7], fields[11], fields[12], fields[19]
    if fmt != 2 or bpp not in (24, 32) or depth < 24:
        sys.exit(f"{path}: not a 24-bit ZPixmap screenshot")
    start = header + ncolors * 12
    step = bpp // 8

    def colour(x, y):
        p = start + y * stride + x * step
        b = data[p:p + 3]
        # LSBFirst: blue, green, red; MSBFirst: (pad), red, green, blue.
        if byte_order == 0:
            return (b[2], b[1], b[0])
        q = data[p + step - 3:p + step]
        return (q[0], q[1], q[2])

    def row(y, x, w):
        p = start + y * stride + x * step
        return [data[q:q + step] for q in range(p, p + w * step, step)]

    colour.row = row
    return width, height, colour


def main(argv):
    cmd = argv[1]
    if cmd == "differ":
        _, _, a = load(argv[2])
        _, _, b = load(argv[3])
        x, y, w, h = map(int, argv[4:8])
        print(sum(sum(1 for p, q in zip(a.row(j, x, w), b.row(j, x, w)) if p != q) for j in range(y, y + h)))
    elif cmd == "png":
        w, h, c = load(argv[2])
        rows = b"".join(b"\0" + bytes(v for x in range(w) for v in c(x, y)) for y in range(h))

        def chunk(kind, body):
            return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

        with open(argv[3], "wb") as out:
            out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">2I5B", w, h, 8, 2, 0, 0, 0))
                      + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
