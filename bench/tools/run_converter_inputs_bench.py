#!/usr/bin/env python3
"""Peak memory, time and message of nvscene on hostile inputs (figures, not
a test):

  a 1 GiB sparse binary STL, a glTF holding a 300 MB data: URI, a 200 MB
  glTF of a hundred million tiny JSON values, an OFF file
  whose header claims a billion vertices and faces, glTFs whose buffer lies
  outside the model's folder (climbing, absolute, through a symbolic link),
  an OBJ whose material library lies outside, FIFOs as buffer, material
  library and model, a folder given as the model, and the PLY files on
  which the system's Assimp crashes, aborts or loops for ever
  (tests/fuzz/upstream/model_import/).

    /usr/bin/python3 bench/tools/run_converter_inputs_bench.py BUILD_DIR [OTHER_BUILD_DIR...]

Each build's nvscene runs once per input, at most 30 s, under a 4 GiB
address-space cap (so an importer that believes the OFF header cannot take
the machine down). The peak is the process's maximum resident set.
"""
import base64
import json
import os
import resource
import shutil
import struct
import subprocess
import sys
import tempfile
import time

TRIANGLE = struct.pack("<9f", 0, 0, 0, 1, 0, 0, 0, 1, 0) + struct.pack("<4H", 0, 1, 2, 0)
CAP = 4 << 30


def gltf(uri, length):
    return json.dumps({
        "asset": {"version": "2.0"}, "scene": 0, "scenes": [{"nodes": [0]}], "nodes": [{"mesh": 0}],
        "meshes": [{"primitives": [{"attributes": {"POSITION": 0}, "indices": 1}]}],
        "buffers": [{"byteLength": length, "uri": uri}],
        "bufferViews": [{"buffer": 0, "byteOffset": 0, "byteLength": 36},
                        {"buffer": 0, "byteOffset": 36, "byteLength": 6}],
        "accessors": [{"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3",
                       "min": [0, 0, 0], "max": [1, 1, 0]},
                      {"bufferView": 1, "componentType": 5123, "count": 3, "type": "SCALAR"}]})


def make_inputs(tmp):
    m = os.path.join(tmp, "model")
    os.makedirs(os.path.join(m, "sub"))
    os.makedirs(os.path.join(tmp, "outside"))
    secret = os.path.join(tmp, "outside", "secret.bin")
    with open(secret, "wb") as f:
        f.write(TRIANGLE)
    with open(os.path.join(tmp, "outside", "x.mtl"), "w") as f:
        f.write("newmtl secret\nKd 1 0 0\n")
    with open(os.path.join(m, "sparse.stl"), "wb") as f:
        f.write(b"\0" * 80 + struct.pack("<I", ((1 << 30) - 84) // 50))
        f.truncate(1 << 30)
    data = TRIANGLE * (225_000_000 // len(TRIANGLE))
    with open(os.path.join(m, "data-uri.gltf"), "w") as f:
        f.write(gltf("data:application/octet-stream;base64," + base64.b64encode(data).decode(), len(data)))
    with open(os.path.join(m, "json-tree.gltf"), "w") as f:
        text = gltf("../outside/secret.bin", 44)
        f.write(text[:-1] + ', "extras": [0' + ",0" * (100_000_000 - 1) + "]}")
    with open(os.path.join(m, "hostile.off"), "w") as f:
        f.write("OFF\n1000000000 1000000000 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n")
    tri = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"
    files = {
        "climb.gltf": gltf("../outside/secret.bin", 44),
        "absolute.gltf": gltf(secret, 44),
        "link.gltf": gltf("sub/link.bin", 44),
        "fifo.gltf": gltf("fifo.bin", 44),
        "mtl.obj": "mtllib ../outside/x.mtl\n" + tri,
        "fifo-mtl.obj": "mtllib fifo.mtl\n" + tri,
    }
    for name, text in files.items():
        with open(os.path.join(m, name), "w") as f:
            f.write(text)
    os.symlink(secret, os.path.join(m, "sub", "link.bin"))
    for fifo in ("fifo.bin", "fifo.mtl", "fifo.obj"):
        os.mkfifo(os.path.join(m, fifo))
    os.mkdir(os.path.join(m, "folder.obj"))
    upstream = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "fuzz", "upstream",
                            "model_import")
    crashers = []
    for name in ("ply-binary-segv", "ply-binary-triangulate-abort", "ply-ascii-endless-loop"):
        with open(os.path.join(upstream, name), "rb") as f:
            model = f.read()[1:]  # byte 0 picks the fuzz target's format and options
        with open(os.path.join(m, name + ".ply"), "wb") as f:
            f.write(model)
        crashers.append(name + ".ply")
    return m, ["sparse.stl", "data-uri.gltf", "json-tree.gltf", "hostile.off", "climb.gltf", "absolute.gltf", "link.gltf",
               "mtl.obj", "fifo.gltf", "fifo-mtl.obj", "fifo.obj", "folder.obj"] + crashers


def capped():
    resource.setrlimit(resource.RLIMIT_AS, (CAP, CAP))


def run(nvscene, folder, name, out):
    start = time.perf_counter()
    p = subprocess.Popen([nvscene, name, out], cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         preexec_fn=capped)
    try:
        text, _ = p.communicate(timeout=30)
        timed_out = False
    except subprocess.TimeoutExpired:
        p.kill()
        text, _ = p.communicate()
        timed_out = True
    seconds = time.perf_counter() - start
    peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss  # the largest child so far
    message = " ".join(text.decode(errors="replace").split())
    if p.returncode < 0:
        message = "(killed by signal %d) %s" % (-p.returncode, message)
    if timed_out:
        message = "(still running after 30 s, killed) " + message
    return p.returncode, seconds, peak, message


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    tmp = tempfile.mkdtemp(prefix="nvbench-inputs-")
    try:
        folder, names = make_inputs(tmp)
        for build in sys.argv[1:]:
            nvscene = os.path.join(os.path.abspath(build), "tools", "nvscene", "nvscene")
            print("%s:" % nvscene)
            for name in names:
                # Through a helper process, so the peak is this run's alone.
                r = subprocess.run([sys.executable, __file__, "--one", nvscene, folder, name,
                                    os.path.join(tmp, "out.vxm")], capture_output=True, text=True)
                print("  %-14s %s" % (name, r.stdout.strip()))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    if len(sys.argv) == 6 and sys.argv[1] == "--one":
        code, seconds, peak, message = run(*sys.argv[2:])
        print("exit %s, %.2f s, peak %.0f MB: %s" % (code, seconds, peak / 1024.0, message))
    else:
        main()
