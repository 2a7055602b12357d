#!/usr/bin/env python3
"""Variants of the demonstration's data.rar, packed with the build's nvpack
from its staged data: a member left out, a folder entry in a member's place,
or a member of any size made of stored zeros with honest headers.

The big member is packed last and empty; its header is then given the size
(packed and unpacked, the zeros' CRC, stored and plain) and its data is a
hole in a sparse file, so a gibibyte member costs neither memory nor disk.
"""
import os
import shutil
import struct
import subprocess
import tempfile
import zlib

MEMBERS = ["vxm/avion.vxm", "tga/Default.tga", "tga/Font.tga", "vp/hatching.vp"]
_crcs = {}


def zeros_crc(size):
    if size not in _crcs:
        crc, chunk = 0, bytes(1 << 22)
        left = size
        while left:
            n = min(left, len(chunk))
            crc = zlib.crc32(chunk[:n] if n < len(chunk) else chunk, crc)
            left -= n
        _crcs[size] = crc & 0xFFFFFFFF
    return _crcs[size]


def pack(build, out, leave_out=(), folder=None, big=None, big_size=0):
    """Writes out; folder: a member that becomes a folder entry; big: the member made of big_size zeros."""
    stage = tempfile.mkdtemp(prefix="nvstage-")
    try:
        shutil.copytree(os.path.join(build, "data", "stage"), stage, dirs_exist_ok=True)
        names = [m for m in MEMBERS if m not in leave_out and m != big]
        if folder:
            os.remove(os.path.join(stage, folder))
            os.mkdir(os.path.join(stage, folder))
        if big:
            open(os.path.join(stage, big), "wb").close()
            names.append(big)
        small = out + ".small"
        subprocess.run([os.path.join(build, "tools", "nvpack", "nvpack"), "c", "-P",
                        os.path.join(build, "data", "data.password"), "-C", stage, small] + names,
                       check=True, stdout=subprocess.DEVNULL)
    finally:
        shutil.rmtree(stage, ignore_errors=True)
    if not big:
        os.replace(small, out)
        return out
    with open(small, "rb") as f:
        data = bytearray(f.read())
    os.remove(small)
    pos, last = 7, None
    while pos + 7 <= len(data):
        kind = data[pos + 2]
        flags, size = struct.unpack_from("<HH", data, pos + 3)
        add = struct.unpack_from("<I", data, pos + 7)[0] if flags & 0x8000 else 0
        if kind == 0x74:
            last = pos
        pos += size + add
    flags, size = struct.unpack_from("<HH", data, last + 3)
    old_packed = struct.unpack_from("<I", data, last + 7)[0]
    rest = bytes(data[last + size + old_packed:])  # the blocks after the member's data
    struct.pack_into("<H", data, last + 3, flags & ~0x0004)  # plain: stored zeros as they are
    struct.pack_into("<II", data, last + 7, big_size, big_size)
    struct.pack_into("<I", data, last + 16, zeros_crc(big_size))
    struct.pack_into("<H", data, last, zlib.crc32(bytes(data[last + 2:last + size])) & 0xFFFF)
    with open(out, "wb") as f:
        f.write(data[:last + size])
        f.seek(big_size, os.SEEK_CUR)
        f.write(rest)
    return out
