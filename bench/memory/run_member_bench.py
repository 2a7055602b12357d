#!/usr/bin/python3
"""Peak memory and start-up time of the program when one member of data.rar
is a gibibyte of stored zeros with honest headers (the vertex program, the
font texture, the scene file), against the normal archive.

The archives come from tests/e2e/dataarchive.py (sparse, honest headers).
Each run: Xvfb, the program under /usr/bin/time, the window awaited and
closed at once (or the loading error's box answered); the run's length is
start to exit.

  run_member_bench.py --build BUILD [--program OTHER/nivora2]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
import dataarchive  # noqa: E402
import nvrun  # noqa: E402

GIB = 1 << 30


def run_once(program, run_dir, archive):
    d = nvrun.copy_run_dir(run_dir)
    shutil.copy(program, os.path.join(d, "nivora2.bin"))
    os.remove(os.path.join(d, "nivora2"))
    if archive:
        os.remove(os.path.join(d, "data.rar"))
        subprocess.run(["cp", "--sparse=always", archive, os.path.join(d, "data.rar")], check=True)
    with open(os.path.join(d, "nivora2"), "w") as f:
        f.write("#!/bin/sh\nexec /usr/bin/time -f '%M' -o rss.txt ./nivora2.bin\n")
    os.chmod(os.path.join(d, "nivora2"), 0o755)
    with nvrun.Xvfb() as x:
        start = time.time()
        p = nvrun.Program(x, d)
        # Close the window, or answer the loading error's box (which may
        # come up before the window or after it), until the program ends.
        deadline = time.time() + 120
        p.wait_window(120, stop_on_box=True)
        while p.proc.poll() is None and time.time() < deadline:
            boxes = p.any_boxes()
            if boxes:
                p.answer_box(boxes[0][0])
            elif p.window:
                p.close()
            try:
                p.proc.wait(2)
            except subprocess.TimeoutExpired:
                pass
        p.kill()
        shown = time.time() - start
    words = open(os.path.join(d, "rss.txt")).read().split()
    rss = int(words[-1]) / 1024.0 if words else float("nan")
    if not words:
        print(open(os.path.join(d, "stderr.txt")).read()[-500:])
    log = p.read("nivora2.log")
    notes = [l for l in log.splitlines() if "refused" in l or "cannot open" in l]
    shutil.rmtree(d, ignore_errors=True)
    return rss, shown, notes


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--program", action="append", default=[])
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    programs = a.program or [os.path.join(build, "run", "nivora2")]
    work = tempfile.mkdtemp(prefix="nvbig-")
    cases = [("normal", None)] + [
        (m, dataarchive.pack(build, os.path.join(work, m.replace("/", "_") + ".rar"), big=m, big_size=GIB))
        for m in ("vp/hatching.vp", "tga/Font.tga", "vxm/avion.vxm")]
    for program in programs:
        for name, archive in cases:
            rss, shown, notes = run_once(program, os.path.join(build, "run"), archive)
            print("%-40s %-16s peak %7.0f MB  run %5.2f s  %s" % (program, name, rss, shown, " | ".join(notes)))
            sys.stdout.flush()
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
