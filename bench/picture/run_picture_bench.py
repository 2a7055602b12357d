#!/usr/bin/python3
"""Picture benchmark of the demonstration, under a private Xvfb server.

Runs bench_picture (built in BUILD_DIR/bench/picture) in copies of the run
folder: at 800x600 for every figure, at 1024x768 and 400x300 for the solid
black share and screenshots. The screenshots go to BUILD_DIR/picture/ as
PNG files (picture-WxH-aANGLE-hHEIGHT.png), and the tone chart's patches,
the very pixels measured, as one contact sheet: BUILD_DIR/picture/tone-chart.png
(a row per scale, 1 at the top to 1/16; a column per tone, r = 0.05 to 0.95).

Frame rates are taken side by side, the runs interleaved, medians of
--rounds: the build as shipped, each feature switched off (outlines through
the console variable r_outlines when the program has it; the other level
rules through the `levels` setting of section Hatching in ini/nivora2.ini
when the run folder has it), and with --baseline the same benchmark built
from an earlier commit ("today"). fps-cost is the share of today's frame
rate lost (0 without --baseline).

The stroke share (pixels of the aeroplane darker than 60 of 255) is taken
without outlines at fields of view 45 and 100: strokes that keep their
width on screen keep it about the same as the aeroplane gets smaller.

The last lines are the figures, one a line:
  tone-error 1 E, contrast 1 C ... tone-error 1/16 E, contrast 1/16 C,
  solid-black B, stroke-share 45 S, stroke-share 100 S, stroke-share-ratio R
  (100 over 45), outline-coverage C, changed-pixels P, fps-cost F

Needs Xvfb and ImageMagick's convert.
"""
import argparse
import configparser
import os
import re
import shutil
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
import nvrun  # noqa: E402

FIGURE_RE = re.compile(r"^(tone-error \S+|contrast \S+|solid-black|stroke-share|outline-coverage|"
                       r"changed-pixels|fps) (\S+)$")


def run_bench(xvfb, build, args, ini_levels=None, timeout=600):
    exe = os.path.join(build, "bench", "picture", "bench_picture")
    run_dir = nvrun.copy_run_dir(os.path.join(build, "run"))
    try:
        if ini_levels is not None:
            set_levels(os.path.join(run_dir, "ini", "nivora2.ini"), ini_levels)
        r = subprocess.run([exe] + args, cwd=run_dir, env=xvfb.env(), capture_output=True, text=True,
                           timeout=timeout)
    finally:
        shutil.rmtree(run_dir, ignore_errors=True)
    if r.returncode != 0:
        raise RuntimeError("bench_picture %s failed (exit %d):\n%s" % (" ".join(args), r.returncode,
                                                                     r.stderr[-2000:]))
    figures = {}
    lines = []
    for line in r.stdout.splitlines():
        m = FIGURE_RE.match(line)
        if m:
            figures[m.group(1)] = float(m.group(2))
        elif not line.startswith(">"):
            lines.append(line)
    return figures, lines


def levels_setting(build):
    """The run folder's Hatching/levels value, or None when it has none."""
    cp = configparser.ConfigParser(strict=False, inline_comment_prefixes=(";",))
    try:
        cp.read(os.path.join(build, "run", "ini", "nivora2.ini"))
        return cp.get("Hatching", "levels").strip()
    except (configparser.Error, OSError):
        return None


def set_levels(path, value):
    with open(path) as f:
        text = f.read()
    text = re.sub(r"(?m)^(\s*levels\s*=).*$", r"\1 " + value, text)
    with open(path, "w") as f:
        f.write(text)


def main():
    ap = argparse.ArgumentParser(description="picture benchmark of the demonstration")
    ap.add_argument("build", help="build folder (with run/ and bench/picture/bench_picture)")
    ap.add_argument("--baseline", help="a build folder of an earlier commit, for fps-cost")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--frames", type=int, default=240)
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    shots = os.path.join(build, "picture")
    os.makedirs(shots, exist_ok=True)

    with nvrun.Xvfb(1280, 1024) as x:
        sheet = os.path.join(shots, "tone-chart.png")
        figures, lines = run_bench(x, build, ["--frames", "30", "--shots", os.path.join(shots, "picture"),
                                              "--chart-sheet", sheet])
        print("\n".join(lines))
        for size in ("1024x768", "400x300"):
            f, more = run_bench(x, build, ["--size", size, "--no-chart", "--frames", "30",
                                           "--shots", os.path.join(shots, "picture")])
            print("\n".join(more))
            print("  solid black at %s: %.4f, outline coverage %.4f" % (size, f["solid-black"],
                                                                         f["outline-coverage"]))
        for name in sorted(os.listdir(shots)):
            if name.endswith(".ppm"):
                p = os.path.join(shots, name)
                subprocess.run(["convert", p, p[:-4] + ".png"], check=True)
                os.remove(p)
        print("  screenshots in %s; the tone chart's patches in %s" % (shots, sheet))

        share = {}
        for fov in ("45", "100"):
            f, more = run_bench(x, build, ["--no-chart", "--frames", "1", "--console", "r_outlines 0",
                                           "--console", "r_fov " + fov])
            share[fov] = f["stroke-share"]
            print("  stroke share without outlines at field of view %s: %.4f" % (fov, share[fov]))

        # Frame rates, interleaved so that the machine's load falls on all alike.
        runs = [("as shipped", build, [], None)]
        runs.append(("r_outlines 0", build, ["--console", "r_outlines 0"], None))
        levels = levels_setting(build)
        if levels is not None:
            for other in ("filtered", "tone", "thinned"):
                if other != levels.lower():
                    runs.append(("levels = %s" % other, build, [], other))
        if a.baseline:
            runs.append(("today (baseline)", os.path.abspath(a.baseline), [], None))
        rates = {name: [] for name, _, _, _ in runs}
        for _ in range(a.rounds):
            for name, b, extra, lv in runs:
                f, more = run_bench(x, b, ["--no-chart", "--frames", str(a.frames)] + extra, ini_levels=lv)
                skipped = [l for l in more if "skipped" in l]
                rates[name].append(f["fps"] if not skipped else float("nan"))
        print("frames per second (median of %d)" % a.rounds)
        for name, _, _, _ in runs:
            got = [r for r in rates[name] if r == r]
            print("  %-24s %8s" % (name, "%.1f" % statistics.median(got) if got else "n/a"))
    shipped = statistics.median(rates["as shipped"])
    cost = 0.0
    if a.baseline:
        today = statistics.median(rates["today (baseline)"])
        cost = 1.0 - shipped / today if today > 0 else 0.0

    for scale in ("1", "1/2", "1/4", "1/8", "1/16"):
        print("tone-error %s %.4f" % (scale, figures["tone-error " + scale]))
        print("contrast %s %.4f" % (scale, figures["contrast " + scale]))
    print("solid-black %.4f" % figures["solid-black"])
    print("stroke-share 45 %.4f" % share["45"])
    print("stroke-share 100 %.4f" % share["100"])
    print("stroke-share-ratio %.4f" % (share["100"] / share["45"] if share["45"] > 0 else 0.0))
    print("outline-coverage %.4f" % figures["outline-coverage"])
    print("changed-pixels %.4f" % figures["changed-pixels"])
    print("fps-cost %.4f" % cost)
    return 0


if __name__ == "__main__":
    sys.exit(main())
