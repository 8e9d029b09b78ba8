#!/usr/bin/env python3
"""Writes the seed corpus: ordinary frames of every command, style and depth
in the byte layout that ferrowisp_fuzz.cpp reads. The fuzzer mutates from
there; regression inputs it found live beside the seeds as regress-*."""
import os
import struct
import sys

COMMANDS = {"about": 0, "global": 1, "params": 2, "render": 3, "changed": 4,
            "update_ui": 5, "pre_render": 6, "smart": 7, "unhandled": 8}
FLAG_COPIED_IN, FLAG_WHOLE_LAYER, FLAG_WORLDS, FLAG_RATIOS = 1, 2, 4, 8
FLAG_FAULT, FLAG_REQUEST, FLAG_HALF, FLAG_RAW_MESSAGE = 16, 32, 64, 128
OPS = ["Command", "AcquireSuite", "ReleaseSuite", "GetPixelFormat", "UpdateParamUI",
       "AddParam", "CheckoutParam", "CheckinParam", "Copy", "Fill", "Sprintf", "Sqrt",
       "CheckoutLayer", "CheckoutLayerPixels", "CheckinLayerPixels", "CheckoutOutput",
       "Iterate", "SubpixelSample"]


def fixed(v):
    return int(round(v * 65536))


def seed(command, depth=0, style=3, width=1, height=0, padding=0, flags=0,
         points=(4, 12, 20, 3), thickness=2.0, slope=0.5, mirror=0.25, offset=1,
         request=(0, 0, 24, 16), ratios=None, lies=None, fault=None, render_request=None,
         message=b"", pixels=b""):
    b = bytes([COMMANDS[command], depth, width, height, padding, flags])
    b += struct.pack("<iiiI", 0, 1, 1, 30)
    b += struct.pack("<iiii", *(fixed(p) for p in points))
    b += struct.pack("<iiiii", style, fixed(thickness), fixed(slope), fixed(mirror), offset)
    b += struct.pack("<iiii", *request)
    if flags & FLAG_RATIOS:
        for num, den in ratios:
            b += struct.pack("<iI", num, den)
    if flags & FLAG_WORLDS:
        b += struct.pack("<" + "i" * 10, *lies)
    if flags & FLAG_FAULT:
        kind, op, nth, code = fault
        b += struct.pack("<BBBi", kind, OPS.index(op) - 1, nth - 1, code)
    if flags & FLAG_REQUEST:
        b += struct.pack("<iiii", *render_request)
    if command == "about":
        b += message.ljust(256, b"\0")[:256]
    return b + pixels


NOISE = bytes((i * 73 + 19) % 251 for i in range(257))


def seeds():
    styles = {1: "fade", 2: "frame_offset", 3: "displace", 4: "displace_horizontal"}
    depths = {0: "8", 1: "16", 2: "float"}
    for command in ("render", "smart"):
        for style, name in styles.items():
            for depth, bits in depths.items():
                yield f"{command}-{name}-{bits}", seed(command, depth, style, pixels=NOISE)
    for style, name in styles.items():
        yield f"pre_render-{name}", seed("pre_render", style=style)
        yield f"changed-{name}", seed("changed", style=style)
    yield "update_ui-displace", seed("update_ui")
    yield "about-empty", seed("about")
    yield "about-old-text", seed("about", message=b"\rlicensed to a studio")
    yield "about-full-field", seed("about", flags=FLAG_RAW_MESSAGE, message=b"x" * 255)
    yield "global", seed("global")
    yield "params", seed("params")
    yield "unhandled", seed("unhandled")
    yield "smart-half-padded", seed("smart", 1, 3, padding=4, flags=FLAG_HALF | FLAG_COPIED_IN,
                                    pixels=NOISE)
    yield "smart-whole-layer-request", seed(
        "smart", 2, 2, flags=FLAG_WHOLE_LAYER | FLAG_REQUEST, request=(3, 2, 17, 11),
        render_request=(3, 2, 17, 11), pixels=NOISE)
    yield "render-ratios", seed("render", 0, 3, flags=FLAG_RATIOS,
                                ratios=((1, 2), (1, 2), (2, 1)), pixels=NOISE)
    yield "render-worlds", seed("render", 1, 4, flags=FLAG_WORLDS,
                                lies=(0, 0, 24, 16, 0, 0, 0, 0, 0, 0), pixels=NOISE)
    yield "render-fault-iterate", seed("render", 0, 3, flags=FLAG_FAULT,
                                       fault=(0, "Iterate", 1, 77), pixels=NOISE)
    yield "smart-fault-offset-frame", seed("smart", 0, 2, flags=FLAG_FAULT,
                                           fault=(0, "CheckoutLayerPixels", 2, 4), pixels=NOISE)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus")
    os.makedirs(out, exist_ok=True)
    for name, data in seeds():
        with open(os.path.join(out, "seed-" + name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
