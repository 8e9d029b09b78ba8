#!/usr/bin/env python3
"""Writes the seed corpus of ferrowisp_cli_fuzz: ordinary track and keys
files, frame lists, patterns, points and numbers, each behind the byte that
chooses its parser in cli_fuzz.cpp. Regression inputs the fuzzer found live
beside the seeds as regress-*."""
import os
import sys

PARSERS = {"track": 0, "keys": 1, "frames": 2, "pattern": 3, "points": 4, "number": 5,
           "csv": 6}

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
}


# Inputs that once ran into undefined behaviour: frames that wrapped between
# keys or tracked frames, an aspect's whole part that overflowed.
REGRESSIONS = {
    "track-frames-wrap": ("track", b"-9000000000000000000,1,1,9,9\n9000000000000000000,5,5,20,20\n"),
    "keys-frames-wrap": ("keys", b"-9000000000000000000,thickness,2\n"
                                 b"9000000000000000000,thickness,3\n"),
    "aspect-whole-overflow": ("number", b"9223372036854775807.5"),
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
