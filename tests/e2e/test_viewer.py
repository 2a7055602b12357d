#!/usr/bin/env python3
"""End-to-end runs of nvview: renders to files with no display at all (no
X server, no DISPLAY), the model cache, and the window under Xvfb.

A render must exit 0 with a picture of the asked size, the model inside the
frame with a white margin on every side and no overlay (the statistics
lines' corners stay white). A second render of the same model comes from
the cache, drawn with the hatching levels the first one kept; a damaged
cache entry is replaced, never used.
"""
import glob
import math
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import nvrun  # noqa: E402

RUN_DIR = os.environ.get("NV_RUN_DIR", "")
NVVIEW = os.path.join(RUN_DIR, "nvview")


def write_torus(path, rings=48, sides=24, big=3.0, small=1.0):
    """A torus OBJ lying in the x-z plane: about 2300 triangles."""
    with open(path, "w") as f:
        for i in range(rings):
            a = 2 * math.pi * i / rings
            for j in range(sides):
                b = 2 * math.pi * j / sides
                r = big + small * math.cos(b)
                f.write("v %.5f %.5f %.5f\n" % (r * math.cos(a), small * math.sin(b), r * math.sin(a)))
        for i in range(rings):
            for j in range(sides):
                p = lambda u, v: (u % rings) * sides + (v % sides) + 1
                f.write("f %d %d %d\n" % (p(i, j), p(i + 1, j), p(i + 1, j + 1)))
                f.write("f %d %d %d\n" % (p(i, j), p(i + 1, j + 1), p(i, j + 1)))


def grey_rows(png):
    """(width, height, rows of 0..255 values) through ImageMagick."""
    size = subprocess.run(["identify", "-format", "%w %h", png], capture_output=True, text=True,
                          check=True).stdout.split()
    w, h = int(size[0]), int(size[1])
    raw = subprocess.run(["convert", png, "-colorspace", "gray", "-depth", "8", "gray:-"],
                         capture_output=True, check=True).stdout
    return w, h, [raw[y * w:(y + 1) * w] for y in range(h)]


def ink_box(rows, below=200):
    """Bounding box (x0, y0, x1, y1) of the pixels darker than `below`, or None."""
    xs, ys = [], []
    for y, row in enumerate(rows):
        dark = [x for x, v in enumerate(row) if v < below]
        if dark:
            ys.append(y)
            xs += [dark[0], dark[-1]]
    return (min(xs), min(ys), max(xs), max(ys)) if ys else None


class ViewerRender(unittest.TestCase):
    def setUp(self):
        if not os.path.exists(NVVIEW):
            self.skipTest("no nvview in the run folder (set NV_RUN_DIR)")
        self.dir = tempfile.mkdtemp(prefix="nvview-")
        self.model = os.path.join(self.dir, "torus.obj")
        write_torus(self.model)
        self.work = os.path.join(self.dir, "work")
        os.makedirs(self.work)
        self.env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY")}
        self.env["XDG_CACHE_HOME"] = os.path.join(self.dir, "cache")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def nvview(self, *args, program=None):
        return subprocess.run([program or NVVIEW] + list(args), cwd=self.work, env=self.env,
                              capture_output=True, text=True, timeout=120)

    def check_picture(self, png, width, height):
        w, h, rows = grey_rows(png)
        self.assertEqual((w, h), (width, height))
        box = ink_box(rows)
        self.assertIsNotNone(box, "an empty picture")
        x0, y0, x1, y1 = box
        margin = 0.04 * min(w, h)
        self.assertGreater(x0, margin, box)
        self.assertGreater(y0, margin, box)
        self.assertLess(x1, w - 1 - margin, box)
        self.assertLess(y1, h - 1 - margin, box)
        # The model fills the frame rather than sitting in a corner of it.
        self.assertGreater(max((x1 - x0) / w, (y1 - y0) / h), 0.5, box)
        # No overlay: the statistics lines' corners are paper.
        for y in range(h - 14, h):
            self.assertGreater(min(rows[y][:60]), 200, "overlay at the bottom left")
            self.assertGreater(min(rows[y][w - 70:]), 200, "overlay at the bottom right")

    def test_headless_render_has_the_asked_size_the_model_framed_and_no_overlay(self):
        for size in ("640x400", "300x500"):
            out = "render-%s.png" % size
            r = self.nvview(self.model, "--output", out, "--size=" + size, "--azimuth", "30")
            self.assertEqual(r.returncode, 0, r.stderr)
            w, h = (int(v) for v in size.split("x"))
            self.check_picture(os.path.join(self.work, out), w, h)
        self.assertFalse(glob.glob(os.path.join(self.dir, "*.png")), "the render goes where the user is")

    def test_second_render_comes_from_the_cache_and_a_damaged_entry_is_replaced(self):
        r = self.nvview(self.model, "--output", "a.png")
        self.assertEqual(r.returncode, 0, r.stderr)
        entries = glob.glob(os.path.join(self.env["XDG_CACHE_HOME"], "nivora2", "*.nvc"))
        self.assertEqual(len(entries), 1)
        first = os.stat(entries[0]).st_mtime_ns
        # The hatching levels are kept beside the models; b.png is drawn with them.
        levels = os.path.join(self.env["XDG_CACHE_HOME"], "nivora2", "nvview-hatching.nvh")
        self.assertTrue(os.path.isfile(levels))
        levels_size = os.path.getsize(levels)
        r = self.nvview(self.model, "--output", "b.png")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(os.stat(entries[0]).st_mtime_ns, first, "converted again")
        with open(os.path.join(self.work, "a.png"), "rb") as a, open(os.path.join(self.work, "b.png"), "rb") as b:
            self.assertEqual(a.read(), b.read())
        # Damaged: cut in half. Discarded, converted again, the same picture.
        size = os.path.getsize(entries[0])
        with open(entries[0], "r+b") as f:
            f.truncate(size // 2)
        with open(levels, "r+b") as f:
            f.truncate(levels_size // 2)
        r = self.nvview(self.model, "--output", "c.png")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(os.path.getsize(entries[0]), size)
        self.assertEqual(os.path.getsize(levels), levels_size)
        with open(os.path.join(self.work, "a.png"), "rb") as a, open(os.path.join(self.work, "c.png"), "rb") as c:
            self.assertEqual(a.read(), c.read())
        # Another stroke scale is another entry.
        r = self.nvview(self.model, "--output", "d.png", "--uv-scale", "2")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(len(glob.glob(os.path.join(self.env["XDG_CACHE_HOME"], "nivora2", "*.nvc"))), 2)

    def test_turntable_frames_and_gif(self):
        os.makedirs(os.path.join(self.work, "frames"))
        r = self.nvview(self.model, "--output", "frames/%02d.png", "--turntable", "3", "--size", "200x150")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(sorted(os.listdir(os.path.join(self.work, "frames"))), ["00.png", "01.png", "02.png"])
        r = self.nvview(self.model, "--output", "turn.gif", "--turntable", "4", "--size", "200x150")
        self.assertEqual(r.returncode, 0, r.stderr)
        frames = subprocess.run(["identify", os.path.join(self.work, "turn.gif")], capture_output=True,
                                text=True, check=True).stdout.splitlines()
        self.assertEqual(len(frames), 4)
        self.assertIn("200x150", frames[0])

    def test_bad_model_and_bad_output_fail_with_a_reason(self):
        with open(os.path.join(self.dir, "junk.obj"), "w") as f:
            f.write("this is not a model\n")
        # A PLY file the system's importer crashes on (byte 0 of the kept input picks the format).
        upstream = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fuzz", "upstream", "model_import")
        with open(os.path.join(upstream, "ply-binary-segv"), "rb") as f:
            crasher = f.read()[1:]
        with open(os.path.join(self.dir, "crash.ply"), "wb") as f:
            f.write(crasher)
        cases = [
            ([os.path.join(self.dir, "missing.obj"), "--output", "x.png"], 1, "missing.obj"),
            ([os.path.join(self.dir, "junk.obj"), "--output", "x.png"], 1, "junk.obj"),
            # A sanitized build's importer ends with the sanitizer's report instead of the signal.
            ([os.path.join(self.dir, "crash.ply"), "--output", "x.png"], 1,
             "crash.ply: the importer failed on this model (exit status 1)" if os.environ.get("NV_SANITIZED")
             else "crash.ply: the importer crashed on this model (Segmentation fault)"),
            ([self.dir, "--output", "x.png"], 1, "not a regular file"),
            ([self.model, "--output", "no/such/folder/x.png"], 1, "x.png"),
            ([self.model, "--output", "f%n%s.png", "--turntable", "2"], 2, "%0Nd"),
        ]
        for args, code, said in cases:
            r = self.nvview(*args)
            self.assertEqual(r.returncode, code, (args, r.stderr))
            self.assertIn(said, r.stderr, args)
            self.assertFalse(os.path.exists(os.path.join(self.work, "x.png")))


# Where the model is drawn in nvview's 800 x 600 window (the statistics lines below it), and the
# console's band at the top of it.
PICTURE = "800x520+0+0"
CONSOLE = "800x180+0+0"


class ViewerWindow(nvrun.RunFolderTest):
    def start(self, model):
        """nvview on model in the run folder copy, as an nvrun.Program once its window shows."""
        self.p = p = nvrun.Program(self.x, self.dir, {"XDG_CACHE_HOME": os.path.join(self.dir, "cache")},
                                   args=[os.path.join(self.dir, "nvview"), model], title="nvview")
        self.assertTrue(p.wait_window(60), "no window:\n" + p.read("stderr.txt")[-2000:])
        return p

    def wait_for(self, ready, timeout=90.0):
        end = time.time() + timeout
        while time.time() < end:
            if ready():
                return True
            if self.p.proc.poll() is not None:
                return False
            time.sleep(0.3)
        return False

    def cache_entries(self):
        folder = os.path.join(self.dir, "cache", "nivora2")
        return len([n for n in os.listdir(folder) if n.endswith(".nvc")]) if os.path.isdir(folder) else 0

    def shot(self, name, region=PICTURE):
        """A screenshot of the window, and its mean grey in region."""
        path = self.p.screenshot(os.path.join(self.dir, name + ".png"), window_only=True)
        return path, nvrun.mean_grey(path, region)

    def steady(self, name):
        """The picture once two screenshots in a row show the same model and no console: the light is
        held, so nothing else changes there."""
        last = []

        def same():
            path, _ = self.shot(name)
            held = os.path.join(self.dir, name + "-last.png")
            done = bool(last) and nvrun.difference(path, held, PICTURE) == 0 and \
                nvrun.mean_grey(path, CONSOLE) > 0.99
            os.replace(path, held)
            last.append(held)
            return done

        self.assertTrue(self.wait_for(same, 60), "the picture did not settle")
        return last[-1]

    def test_console_loads_another_model_and_o_drops_the_outlines(self):
        write_torus(os.path.join(self.dir, "torus.obj"))
        write_torus(os.path.join(self.dir, "ring.obj"), big=3.0, small=0.3)
        p = self.start("torus.obj")
        # Keys reach the program once it draws: wait for the torus on the page.
        self.assertTrue(self.wait_for(lambda: self.shot("first")[1] < 0.99), "nothing drawn")
        p.focus()
        p.hold("grave")
        p.type_line("r_loadmodel ring.obj")
        p.hold("Return")
        # The ring converted is the cache's second entry.
        self.assertTrue(self.wait_for(lambda: self.cache_entries() >= 2), "the ring was not loaded")
        # The console closed and the light held (keypad 4 holds it where it is).
        p.hold("grave")
        p.hold("KP_4")
        ring = nvrun.mean_grey(self.steady("ring"), PICTURE)
        # Without outlines the thin ring leaves more paper still.
        p.hold("o")
        plain = []
        self.assertTrue(self.wait_for(lambda: plain.append(self.shot("plain")[1]) or plain[-1] > ring, 60),
                        "the outlines stayed: grey %.4f with them, %s after o" % (ring, plain[-3:]))
        self.assertEqual(p.close_and_wait(), 0)
        p.out.close()
        with open(os.path.join(self.dir, "console.log"), errors="replace") as f:
            self.assertIn("> model 'ring.obj' loaded", f.read())

    def test_window_follows_a_resize_and_shows_the_statistics_at_its_bottom(self):
        write_torus(os.path.join(self.dir, "torus.obj"))
        p = self.start("torus.obj")
        p.xdo("windowsize", str(p.window), "1000", "700", check=True)
        shot = os.path.join(self.dir, "shot.png")

        def followed():
            """None once a frame of the new size is drawn as it should be, else what is not yet so."""
            p.screenshot(shot, window_only=True)
            w, h, rows = grey_rows(shot)
            if (w, h) != (1000, 700):
                return "window of %dx%d" % (w, h)
            box = ink_box(rows[:h - 80])
            if box is None:
                return "nothing drawn"
            # The picture follows: the model is centred in the larger window.
            if abs((box[0] + box[2]) / 2 - w / 2) >= 0.1 * w:
                return "model off centre: %r" % (box,)
            # The FPS line is at the new bottom right, not where 800 x 600 had it.
            if min(min(r[w - 70:w - 10]) for r in rows[h - 24:h - 11]) >= 150:
                return "no statistics at the bottom right"
            return None

        problems = []
        self.assertTrue(self.wait_for(lambda: problems.append(followed()) or problems[-1] is None, 60),
                        "the picture did not follow the resize: %s" % problems[-1:])
        self.assertEqual(p.close_and_wait(60), 0, p.read("stderr.txt")[-2000:])


if __name__ == "__main__":
    unittest.main()
