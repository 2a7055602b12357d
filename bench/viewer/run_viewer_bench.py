#!/usr/bin/env python3
"""nvview's figures (not a test):

  render: the headless render of a torus knot of 17 280 triangles at
  1280 x 720, nvview (no display at all; the first run of each pair with an
  empty cache, so it converts, and then a cached one) against
  `f3d --output` of the same model at the same size under Xvfb, alternating,
  median of RUNS (default 5) whole-process wall-clock times each;

  frames: the interactive frame rate on a torus knot of one million
  triangles, nvview's window against the demonstration (hatch.sh's run
  folder for the same model), each drawing for SECONDS under Xvfb,
  alternating, median of RUNS / 2 + 1 runs each; a run's figure is the
  average FPS the program writes into its log.

    /usr/bin/python3 bench/viewer/run_viewer_bench.py BUILD_DIR [RUNS] [SECONDS]
"""
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(TOP, "tests", "e2e"))
import nvrun  # noqa: E402


def knot(path, segments, sides):
    subprocess.run([sys.executable, os.path.join(TOP, "tools", "nvscene", "torus_knot.py"), path,
                    "--segments", str(segments), "--sides", str(sides)], check=True, capture_output=True)


def timed(args, env, cwd):
    t = time.perf_counter()
    r = subprocess.run(args, env=env, cwd=cwd, capture_output=True, text=True)
    elapsed = time.perf_counter() - t
    if r.returncode != 0:
        sys.exit("%s failed (%d): %s" % (" ".join(args), r.returncode, r.stderr[-2000:]))
    return elapsed


def log_fps(path):
    with open(path, errors="replace") as f:
        found = re.findall(r"average FPS : ([0-9.]+)", f.read())
    return float(found[-1]) if found else float("nan")


def render_figures(build, runs, tmp):
    model = os.path.join(tmp, "knot17k.obj")
    knot(model, 720, 12)  # 720 x 12 x 2 = 17 280 triangles
    nvview = os.path.join(build, "run", "nvview")
    f3d = shutil.which("f3d")
    if not f3d:
        sys.exit("f3d is missing (apt-get install f3d)")
    cache = os.path.join(tmp, "cache")
    bare = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    bare["XDG_CACHE_HOME"] = cache
    x = nvrun.Xvfb()
    try:
        cold, warm, theirs = [], [], []
        for i in range(runs):
            shutil.rmtree(cache, ignore_errors=True)
            cold.append(timed([nvview, model, "--output", "nv.png", "--size", "1280x720"], bare, tmp))
            theirs.append(timed([f3d, "--output", os.path.join(tmp, "f3d.png"), "--resolution", "1280,720", model],
                                x.env(), tmp))
            warm.append(timed([nvview, model, "--output", "nv.png", "--size", "1280x720"], bare, tmp))
    finally:
        x.stop()
    c, w, f = statistics.median(cold), statistics.median(warm), statistics.median(theirs)
    print("render 17280 triangles at 1280x720, median of %d:" % runs)
    print("  nvview, converting:  %.3f s  (%.2f x f3d)" % (c, c / f))
    print("  nvview, from cache:  %.3f s  (%.2f x f3d)" % (w, w / f))
    print("  f3d --output:        %.3f s" % f)


def window_fps(program, args, cwd, seconds, log):
    """Runs a program's window for `seconds` under a fresh Xvfb, closes it as
    a window manager would, and returns the average FPS from its log."""
    x = nvrun.Xvfb()
    try:
        env = x.env()
        env["XDG_CACHE_HOME"] = os.path.join(os.path.dirname(cwd), "cache")
        proc = subprocess.Popen([program] + args, env=env, cwd=cwd, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        p = nvrun.Program.__new__(nvrun.Program)
        p.x, p.run_dir, p.proc, p.window = x, cwd, proc, None
        win, end = "", time.time() + 120
        while not win and time.time() < end:
            found = subprocess.run(["xdotool", "search", "--name", "nvview|Nivora 2 Engine"], env=env,
                                   capture_output=True, text=True).stdout.split()
            win = found[0] if found else ""
            time.sleep(0.2)
        time.sleep(seconds)
        p.window = int(win)
        p.close()
        proc.wait(120)
    finally:
        x.stop()
    return log_fps(log)


def frame_figures(build, seconds, runs, tmp):
    model = os.path.join(tmp, "knot1m.obj")
    knot(model, 20000, 25)  # 1 000 000 triangles
    # The demonstration's run folder for the model, as hatch.sh makes it.
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    env["NV_BUILD_DIR"] = build
    env["NV_HATCH_SECONDS"] = "1"
    r = subprocess.run([os.path.join(TOP, "hatch.sh"), model], env=env, capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit("hatch.sh failed: " + r.stderr[-2000:])
    shot = [l for l in r.stdout.splitlines() if l.startswith("screenshot: ")][0][len("screenshot: "):]
    demo_dir = os.path.join(os.path.dirname(shot), "run")
    work = os.path.join(tmp, "viewer")
    os.makedirs(work)
    nvview = os.path.join(build, "run", "nvview")
    # Converted once ahead, so the window's time is all drawing.
    bare = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    bare["XDG_CACHE_HOME"] = os.path.join(tmp, "cache")
    subprocess.run([nvview, model, "--output", "warm.png", "--size", "64x64"], env=bare, cwd=work, check=True,
                   capture_output=True)
    # The demonstration's camera: eye (13.6, 7.7, 11.8) looking at (0, -2, -5).
    demo_view = ["--distance", "23.69", "--azimuth", "39.0", "--elevation", "24.2"]
    framed, same, theirs = [], [], []
    for _ in range(runs):  # alternating, so all see the same load
        framed.append(window_fps(nvview, [model], work, seconds, os.path.join(work, "nivora2.log")))
        same.append(window_fps(nvview, [model] + demo_view, work, seconds, os.path.join(work, "nivora2.log")))
        theirs.append(window_fps(os.path.join(demo_dir, "nivora2"), [], demo_dir, seconds,
                                 os.path.join(demo_dir, "nivora2.log")))
    print("window on 1 000 000 triangles (800x600, outlines on, %d s under Xvfb), median of %d:" % (seconds, runs))
    print("  nvview, framed:              %.2f FPS  %s" % (statistics.median(framed), framed))
    print("  nvview, the demo's camera:   %.2f FPS  %s" % (statistics.median(same), same))
    print("  the demonstration:           %.2f FPS  %s" % (statistics.median(theirs), theirs))


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    seconds = int(sys.argv[3]) if len(sys.argv) > 3 else 10
    tmp = tempfile.mkdtemp(prefix="nvview-bench-")
    try:
        render_figures(build, runs, tmp)
        frame_figures(build, seconds, max(1, runs // 2 + 1), tmp)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
