#!/usr/bin/python3
"""Outline coverage of the demonstration, r_outlines 1 against 0, one run.

The real program runs under a private Xvfb server (tests/e2e/nvrun.py):
a screenshot with the outlines, one after "r_outlines 0", then the shader
script of the run folder's copy is given a flat black, unlit "Hatching"
section and reloaded ("r_reloadshaders"), which draws the same frame's
silhouette (camera and model do not move; only the light does). The
silhouette's boundary pixels are the pixels of either side of its edge;
a boundary pixel is covered when a dark pixel (grey below 128) lies within
1 px of it (its 3x3 neighbourhood). The overlay's rows are left out.

Usage: outline_coverage.py RUN_DIR [SCREENSHOT_DIR]   (Debian's python3,
which has python3-xlib; needs Xvfb, xdotool and ImageMagick)
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
import nvrun  # noqa: E402

W, H, OVERLAY_TOP = 800, 600, 520
FLAT = ("[Hatching]\nambient = ( 0.0, 0.0, 0.0, 1.0 )\ndiffuse = ( 0.0, 0.0, 0.0, 1.0 )\n"
        "specular = ( 0.0, 0.0, 0.0, 1.0 )\nemission = ( 0.0, 0.0, 0.0, 1.0 )\nculling = true\nccw = true\n"
        "depthtest = true\ndepthmask = true\nblending = false\nnbstages = 0\nvertex_program = none\n")


def grey(png):
    return subprocess.run(["convert", png, "-crop", "%dx%d+0+0" % (W, H), "+repage", "-colorspace", "gray",
                           "-depth", "8", "gray:-"], capture_output=True, check=True).stdout


def console(p, line):
    p.hold("grave")
    time.sleep(0.3)
    p.type_line(line)
    p.hold("Return")
    time.sleep(0.3)
    p.hold("grave")
    time.sleep(0.6)


def flatten_hatching(ini):
    with open(ini) as f:
        text = f.read()
    start = text.index("[Hatching]")
    end = text.find("\n[", start + 1)
    with open(ini, "w") as f:
        f.write(text[:start] + FLAT + (text[end:] if end != -1 else ""))


def boundary(mask):
    inside = [v < 128 for v in mask]
    out = []
    for y in range(1, OVERLAY_TOP):
        for x in range(1, W - 1):
            i = y * W + x
            if any(inside[j] != inside[i] for j in (i - 1, i + 1, i - W, i + W)):
                out.append(i)
    return out


def coverage(shot, edge):
    g = grey(shot)
    hit = sum(1 for i in edge if any(g[i + dy * W + dx] < 128 for dy in (-1, 0, 1) for dx in (-1, 0, 1)))
    return hit / len(edge) if edge else 0.0


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    shots = sys.argv[2] if len(sys.argv) > 2 else tempfile.mkdtemp(prefix="nvoutline-")
    os.makedirs(shots, exist_ok=True)
    run = nvrun.copy_run_dir(os.path.abspath(sys.argv[1]))
    try:
        with nvrun.Xvfb() as x:
            p = nvrun.Program(x, run)
            if p.wait_window(60) is None:
                print("the window did not appear")
                return 1
            time.sleep(2.0)
            p.focus()
            on = p.screenshot(os.path.join(shots, "outlines-on.png"))
            console(p, "r_outlines 0")
            off = p.screenshot(os.path.join(shots, "outlines-off.png"))
            flatten_hatching(os.path.join(run, "ini", "Shaders.ini"))
            console(p, "r_reloadshaders")
            mask = p.screenshot(os.path.join(shots, "silhouette.png"))
            p.close_and_wait(60)
    finally:
        shutil.rmtree(run, ignore_errors=True)
    edge = boundary(grey(mask))
    print("screenshots in %s" % shots)
    print("silhouette boundary pixels %d" % len(edge))
    print("outline-coverage r_outlines=0 %.3f" % coverage(off, edge))
    print("outline-coverage r_outlines=1 %.3f" % coverage(on, edge))
    return 0


if __name__ == "__main__":
    sys.exit(main())
