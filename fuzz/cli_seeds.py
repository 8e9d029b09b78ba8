#!/usr/bin/env python3
"""Writes the seed corpus of ferrowisp_cli_fuzz: ordinary track and keys
files, frame lists, patterns, points and numbers, small DPX and PNG files and
headers as the image library reads them, each behind the byte that chooses
its parser in cli_fuzz.cpp. Regression inputs the fuzzer found live beside
the seeds as regress-*."""
import os
import struct
import sys
import zlib

PARSERS = {"track": 0, "keys": 1, "frames": 2, "pattern": 3, "points": 4, "number": 5,
           "csv": 6, "dpx": 7, "png": 8, "header": 9, "dpx-repair": 10}


def dpx(width, height, big=False, bits=10, descriptor=50):
    """A DPX file of one element: its 2048 bytes of headers, then its pixels."""
    order = ">" if big else "<"
    components = {50: 3, 51: 4, 6: 1}[descriptor]
    pixels = width * height * (4 if bits == 10 and components == 3 else components * bits // 8)
    b = bytearray(2048)
    b[0:4] = b"SDPX" if big else b"XPDS"
    struct.pack_into(order + "I", b, 4, 2048)
    struct.pack_into(order + "I", b, 16, 2048 + pixels)
    struct.pack_into(order + "I", b, 24, 1664)
    struct.pack_into(order + "I", b, 28, 384)
    struct.pack_into(order + "I", b, 32, 0)
    struct.pack_into(order + "H", b, 770, 1)
    struct.pack_into(order + "II", b, 772, width, height)
    b[780 + 20] = descriptor
    b[780 + 23] = bits
    struct.pack_into(order + "H", b, 780 + 24, 1)  # packed into 32-bit words
    struct.pack_into(order + "I", b, 780 + 28, 2048)
    return bytes(b) + bytes(range(256)) * (pixels // 256) + bytes(pixels % 256)


def png(width, height, text=False):
    """A PNG file of grey pixels, optionally with a text chunk before them."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    rows = b"".join(b"\0" + bytes((x * 7 + y) & 0xFF for x in range(width)) for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)) +
            (chunk(b"tEXt", b"Comment\0plate") if text else b"") +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def header(x, y, w, h, fx, fy, fw, fh, channels, kind, bits, photometric, file_type,
           compression, file_bytes, memory):
    """A header's fields as cli_fuzz.cpp's header() reads them. An extent is
    stored less one; the photometric tag plus one (0: not given); the kind
    (uint8, uint16, half, float, uint32, double), file type and compression
    as indices into its lists."""
    return (struct.pack("<iiIIiiIIH", x, y, w - 1, h - 1, fx, fy, fw - 1, fh - 1, channels - 1) +
            bytes([kind, bits, photometric + 1, file_type, compression]) +
            struct.pack("<QQ", file_bytes, memory))

SEEDS = {
    "track": {
        "plain": b"1001,10,20,300,40\n1005,12,22,310,44\n",
        "header": b"frame,ax,ay,bx,by\n1,2.5,3,40,30.25\n",
        "wires": b"frame,ax,ay,bx,by,wire\n1,2,3,40,30,1\n1,5,3,40,35,2\n2,2,4,41,30,1\n"
                 b"2,6,3,40,36,2\n",
        "bent": b"1,2,3,20,30,1\n1,20,30,40,10,1\n3,2,3,21,31,1\n3,21,31,40,10,1\n",
        "bom-comments-crlf": b"\xef\xbb\xbf# tracked\r\n\r\n1001, 1, 1, 9, 9\r\n1005,5,5,20,20\r\n",
        "limits": b"-999999999,-32767,32767,32767,-32767\n999999999,0,0,1e-3,+4\n",
    },
    "keys": {
        "every-control": b"frame,control,value\n1,point-a,2,6\n3,Point B, 30, 22\n1,style,fade\n"
                         b"3,Removal Style,displace\n1,thickness,1\n3,thickness,5\n"
                         b"1,slope,0.5\n1,mirror-blend,25%\n1,frame-offset,-1\n4,frame-offset,2\n",
        "bom": b"\xef\xbb\xbf1001,thickness,2\n1005,thickness,3\n",
        "limits": b"-999999999,thickness,2\n999999999,THICKNESS,4\n",
    },
    "frames": {
        "range": b"1001-1100",
        "step": b"1001-1100x4",
        "skip": b"1-20y3",
        "mixed": b"1001,1005, 1010-1020",
        "negative": b"-10--1",
        "limits": b"-999999999,999999999",
    },
    "pattern": {
        "printf": b"plate.%04d.exr",
        "plain": b"shots/a_%d_b.tif",
        "hashes": b"plate.####.exr",
        "lone-hash": b"plate.#.exr",
        "at-signs": b"plate.@@@@@@@@@.dpx",
        "percent": b"100%%/plate.%09d.png",
        "still": b"still.png",
    },
    "points": {
        "ends": b"960,540\n100.5,-20\n",
        "wire": b"\n\n1,1,30,30\n2,2,40,40,80,10\n",
        "limits": b"-32767,32767\n32767,-32767\n",
    },
    "number": {
        "whole": b"1024",
        "aspect": b"2/1",
        "decimal": b"1.5",
        "places": b"0.000001",
        "frame": b"-999999999",
        "signed": b"+8",
    },
    "csv": {
        "rest": b"\x03a,b,c,d,e\n# x\n\nname,,value\n",
        "header": b"\x00frame,ax\n1,2\n",
    },
    "dpx": {
        "10-bit-rgb": dpx(16, 8),
        "big-endian": dpx(16, 8, big=True),
        "8-bit-rgba": dpx(8, 8, bits=8, descriptor=51),
        "16-bit-luma": dpx(8, 4, bits=16, descriptor=6),
        "headers-only": dpx(16, 8)[:2048],
    },
    "dpx-repair": {
        "rgba-one-over": dpx(4, 3, big=True, descriptor=51) + bytes(16),
        "luma-two-over": dpx(5, 2, descriptor=6) + bytes(8),
        "rgba-cut-short": dpx(4, 3, descriptor=51),
    },
    "png": {
        "grey": png(16, 8),
        "text": png(4, 4, text=True),
        "bytes-after-end": png(4, 2) + b"\0trailing",
    },
    "header": {
        "exr-zip": header(0, 0, 1920, 1080, 0, 0, 1920, 1080, 4, 2, 16, -1, 0, 3,
                          2_000_000, 1 << 34),
        "exr-window": header(-8, 12, 100, 50, 0, 0, 1920, 1080, 3, 3, 0, -1, 0, 9,
                             40_000, 1 << 34),
        "tiff-white-is-zero": header(0, 0, 64, 64, 0, 0, 64, 64, 1, 0, 8, 0, 2, 12,
                                     5_000, 1 << 34),
        "dpx-10-bit": header(0, 0, 2048, 1556, 0, 0, 2048, 1556, 3, 1, 10, -1, 4, 0,
                             2048 * 1556 * 4 + 8192, 1 << 33),
        "png-palette": header(0, 0, 640, 480, 0, 0, 640, 480, 3, 0, 2, -1, 1, 0,
                              20_000, 1 << 30),
    },
}


# Inputs that once ran into undefined behaviour: frames that wrapped between
# keys or tracked frames, an aspect's whole part that overflowed; and headers
# that passed: a frame's bytes and a display window's that wrapped 64 bits.
REGRESSIONS = {
    "header-frame-bytes-wrap": ("header", header(0, 0, 2130708245, 53619713, 0, 0, 1920, 1080,
                                                 622, 0, 19, 0, 0, 0, 720580338593628162,
                                                 4123108376793659648)),
    "header-display-window-wraps": ("header", header(0, 0, 64, 64, 0, 0, 1 << 30, 1 << 30, 4, 2,
                                                     0, -1, 0, 3, 4096, 24 << 30)),
    "track-frames-wrap": ("track", b"-9000000000000000000,1,1,9,9\n9000000000000000000,5,5,20,20\n"),
    "keys-frames-wrap": ("keys", b"-9000000000000000000,thickness,2\n"
                                 b"9000000000000000000,thickness,3\n"),
    "aspect-whole-overflow": ("number", b"9223372036854775807.5"),
    "frame-list-one-past-limit": ("frames", b"-999999-000000,999999999"),
}


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__),
                                                             "cli_corpus")
    os.makedirs(out, exist_ok=True)
    for parser, seeds in SEEDS.items():
        for name, text in seeds.items():
            with open(os.path.join(out, f"seed-{parser}-{name}"), "wb") as f:
                f.write(bytes([PARSERS[parser]]) + text)
    for name, (parser, text) in REGRESSIONS.items():
        with open(os.path.join(out, f"regress-{name}"), "wb") as f:
            f.write(bytes([PARSERS[parser]]) + text)


if __name__ == "__main__":
    main()
