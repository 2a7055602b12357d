#!/usr/bin/env python3
"""Writes a plain white uncompressed 24-bit TGA: make_white_tga.py OUT W H"""
import sys

out, w, h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
header = bytes([0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                w & 0xFF, w >> 8, h & 0xFF, h >> 8, 24, 0])
with open(out, 'wb') as f:
    f.write(header + b'\xff' * (w * h * 3))
