#!/usr/bin/env python3
"""Times the tools (figures, not a test):

  nvscene on a one-million-triangle torus knot, as positions only (normals
  and texture coordinates generated) and with its own normals and texture
  coordinates, both fitted into the view;
  nvtam writing the contact sheet of every tone of the 256 x 256 x 128
  texture, and its default output (sheet, level pictures, coverage table).

    /usr/bin/python3 bench/tools/run_tools_bench.py BUILD_DIR [RUNS]

Each figure is the median wall-clock time of RUNS runs (default 5) of the
whole process, start-up and file writing included.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def timed(args, runs):
    times = []
    out = ""
    for _ in range(runs):
        t = time.perf_counter()
        r = subprocess.run(args, capture_output=True, text=True)
        times.append(time.perf_counter() - t)
        if r.returncode != 0:
            sys.exit("%s failed: %s" % (" ".join(args), r.stderr))
        out = r.stdout.strip()
    return statistics.median(times), min(times), out


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    nvscene = os.path.join(build, "tools", "nvscene", "nvscene")
    nvtam = os.path.join(build, "tools", "nvtam", "nvtam")
    tmp = tempfile.mkdtemp(prefix="nvbench-tools-")
    try:
        knot = os.path.join(TOP, "tools", "nvscene", "torus_knot.py")
        bare = os.path.join(tmp, "knot1m.obj")
        full = os.path.join(tmp, "knot1m-normals.obj")
        # 1000 x 500 quads: one million triangles.
        subprocess.run([sys.executable, knot, bare, "--segments", "1000", "--sides", "500"], check=True)
        subprocess.run([sys.executable, knot, full, "--segments", "1000", "--sides", "500", "--normals"], check=True)
        print("nvscene, 1 000 000 triangles (target: under 10 s), median of %d:" % runs)
        for label, model in [("positions only", bare), ("with normals and UVs", full)]:
            med, best, out = timed([nvscene, model, os.path.join(tmp, "out.vxm"), "--fit"], runs)
            print("  %-22s %6.2f s (best %.2f s; %.0f MB OBJ)  %s" %
                  (label, med, best, os.path.getsize(model) / 1e6, out.split(": ", 2)[-1]))
        print("nvtam, 256 x 256 x 128 (target: sheet under 2 s), median of %d:" % runs)
        for label, extra in [("sheet of all 128 tones", ["--tones", "all", "--only", "sheet"]),
                             ("default output", [])]:
            out_dir = os.path.join(tmp, "tam")
            med, best, out = timed([nvtam, out_dir] + extra, runs)
            sheet = os.path.join(out_dir, "sheet.png")
            size = os.path.getsize(sheet) / 1e6 if os.path.exists(sheet) else 0
            print("  %-22s %6.2f s (best %.2f s; sheet %.1f MB)" % (label, med, best, size))
            shutil.rmtree(out_dir, ignore_errors=True)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
