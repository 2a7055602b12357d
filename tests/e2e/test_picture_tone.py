#!/usr/bin/env python3
"""End-to-end checks of the picture's tone: graphite strokes, no solid black
with the light low, and the `levels` setting of section Hatching read from
ini/nivora2.ini. The real program under Xvfb, judged from screenshots."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import nvrun  # noqa: E402

RUN_DIR = os.environ.get("NV_RUN_DIR", "")
# Where the aeroplane lies in the 800 x 600 window, clear of the overlay.
PLANE = (220, 170, 360, 260)


def grey_pixels(png, box):
    """Grey bytes (0 black .. 255 white) of the x, y, w, h box, rows top down."""
    x, y, w, h = box
    r = subprocess.run(["convert", png, "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage", "-colorspace", "gray",
                        "-depth", "8", "gray:-"], capture_output=True, check=True)
    return r.stdout


def block_darkness(pixels, w, h, size=8):
    """Mean darkness of every size x size block that lies wholly on the
    aeroplane (no page-white pixel in it)."""
    out = []
    for by in range(0, h - size + 1, size):
        for bx in range(0, w - size + 1, size):
            block = [pixels[(by + j) * w + bx + i] for j in range(size) for i in range(size)]
            if max(block) < 250:
                out.append(1.0 - sum(block) / (255.0 * len(block)))
    return out


class PictureTone(unittest.TestCase):
    def setUp(self):
        if not RUN_DIR or not os.path.exists(os.path.join(RUN_DIR, "nivora2")):
            self.skipTest("no run folder (set NV_RUN_DIR)")
        self.dirs = []
        self.shots = tempfile.mkdtemp(prefix="nvshots-")
        self.x = nvrun.Xvfb()
        self.p = None

    def tearDown(self):
        if self.p:
            self.p.kill()
        self.x.stop()
        for d in self.dirs + [self.shots]:
            shutil.rmtree(d, ignore_errors=True)

    def run_and_shoot(self, name, levels=None, hold=None, seconds=2.0):
        run = nvrun.copy_run_dir(RUN_DIR)
        self.dirs.append(run)
        if levels is not None:
            ini = os.path.join(run, "ini", "nivora2.ini")
            with open(ini) as f:
                text = f.read()
            text, n = re.subn(r"(?m)^levels\s*=.*$", "levels = " + levels, text)
            self.assertEqual(n, 1, "the shipped nivora2.ini should hold one levels setting")
            with open(ini, "w") as f:
                f.write(text)
        self.p = nvrun.Program(self.x, run)
        self.assertIsNotNone(self.p.wait_window(60), "no window; log:\n" + self.p.read("nivora2.log"))
        # The time counts from the first drawn frame: a loaded machine may take long to the first.
        self.assertTrue(self.p.wait_drawn(60), "no frame drawn; log:\n" + self.p.read("nivora2.log"))
        if hold:
            self.p.focus()
            self.p.hold(hold, seconds)
        else:
            time.sleep(seconds)
        shot = self.p.screenshot(os.path.join(self.shots, name + ".png"), window_only=True)
        code = self.p.close_and_wait(60)
        self.assertEqual(code, 0, self.p.read("stderr.txt")[-2000:])
        self.p = None
        return shot

    def test_strokes_are_graphite_grey_not_black(self):
        shot = self.run_and_shoot("graphite")
        px = sorted(b for b in grey_pixels(shot, PLANE) if b < 250)
        self.assertGreater(len(px), 5000, "the aeroplane should be drawn")
        darkest = px[len(px) // 100]
        self.assertGreater(darkest, 15, "the darkest strokes should be graphite grey, not black ink")

    def test_low_light_gives_cross_hatching_not_solid_black(self):
        # Keypad minus held for 2.5 s takes the light some 75 units down,
        # below the aeroplane: its upper side in deepest shadow.
        shot = self.run_and_shoot("low", hold="KP_Subtract", seconds=2.5)
        x, y, w, h = PLANE
        blocks = block_darkness(grey_pixels(shot, PLANE), w, h)
        self.assertGreater(len(blocks), 200, "the aeroplane should cover the middle")
        self.assertGreater(max(blocks), 0.4, "the shadowed side should be densely hatched")
        self.assertEqual([d for d in blocks if d > 0.95], [], "no 8x8 block should be solid black")

    def test_levels_setting_picks_the_level_rule(self):
        # The thinned rule's small levels are darker than their tone: the
        # same view comes out darker than with the shipped rule.
        shipped = self.run_and_shoot("shipped")
        thinned = self.run_and_shoot("thinned", levels="thinned")
        unknown = self.run_and_shoot("unknown", levels="sideways")
        x, y, w, h = PLANE
        geometry = "%dx%d+%d+%d" % (w, h, x, y)
        self.assertLess(nvrun.mean_grey(thinned, geometry), nvrun.mean_grey(shipped, geometry) - 0.02)
        # A value the program does not know falls back to the shipped rule.
        self.assertAlmostEqual(nvrun.mean_grey(unknown, geometry), nvrun.mean_grey(shipped, geometry), delta=0.02)


if __name__ == "__main__":
    unittest.main()
