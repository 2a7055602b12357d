#!/usr/bin/env python3
"""End-to-end checks of the tools around the program: screenshots taken by
the program itself (F12 and r_screenshot), the model converter's command
line, hatch.sh on a generated model, and nvtam's pictures.
"""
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
BUILD_DIR = os.path.dirname(RUN_DIR.rstrip("/")) if RUN_DIR else ""
TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
NVSCENE = os.path.join(BUILD_DIR, "tools", "nvscene", "nvscene")
NVTAM = os.path.join(BUILD_DIR, "tools", "nvtam", "nvtam")
PLANE = "360x260+220+170"


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG: %s" % path
    return int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")


class ProgramScreenshots(nvrun.RunFolderTest):
    def started(self):
        self.p = nvrun.Program(self.x, self.dir)
        self.assertIsNotNone(self.p.wait_window(60), "no window; log:\n" + self.p.read("nivora2.log"))
        time.sleep(2.0)
        return self.p

    def test_f12_saves_the_frame_without_replacing_files(self):
        p = self.started()
        # A file of the user's under the first default name stays untouched.
        with open(os.path.join(self.dir, "screenshot0000.png"), "w") as f:
            f.write("mine")
        first = p.engine_screenshot()
        second = p.engine_screenshot()
        x_shot = p.screenshot(os.path.join(self.dir, "x.png"), window_only=True)
        self.assertEqual(p.close_and_wait(60), 0)
        self.assertEqual([os.path.basename(first or ""), os.path.basename(second or "")],
                         ["screenshot0001.png", "screenshot0002.png"])
        with open(os.path.join(self.dir, "screenshot0000.png")) as f:
            self.assertEqual(f.read(), "mine")
        self.assertEqual(png_size(first), (800, 600))
        # The program's picture is the window's: a white page, a darker plane,
        # the statistics lines at the bottom.
        self.assertGreater(nvrun.mean_grey(first), 0.6)
        self.assertLess(nvrun.mean_grey(first, PLANE), nvrun.mean_grey(first, "800x120+0+0") - 0.04)
        self.assertLess(nvrun.mean_grey(first, "240x70+0+530"), 0.99)
        self.assertLess(abs(nvrun.mean_grey(first) - nvrun.mean_grey(x_shot)), 0.05)
        console = p.read("console.log")
        self.assertIn("> screenshot saved to 'screenshot0001.png'\n", console)
        self.assertIn("> screenshot saved to 'screenshot0002.png'\n", console)

    def test_r_screenshot_command_names_its_file_and_reports_failure(self):
        p = self.started()
        p.focus()
        p.hold("grave")
        time.sleep(0.3)
        for line in ["r_screenshot console.png", "r_screenshot nofolder/x.png"]:
            p.type_line(line)
            p.hold("Return")
            time.sleep(0.5)
        self.assertEqual(p.close_and_wait(60), 0)
        shot = os.path.join(self.dir, "console.png")
        self.assertTrue(os.path.exists(shot))
        self.assertEqual(png_size(shot), (800, 600))
        # The console band is part of the frame.
        self.assertLess(nvrun.mean_grey(shot, "800x60+0+0"), 0.9)
        console = p.read("console.log")
        self.assertIn("> screenshot saved to 'console.png'\n", console)
        self.assertIn("> screenshot not saved to 'nofolder/x.png': ", console)


class ConverterCommandLine(unittest.TestCase):
    def setUp(self):
        if not os.path.exists(NVSCENE):
            self.skipTest("no nvscene in the build (set NV_RUN_DIR)")
        self.tmp = tempfile.mkdtemp(prefix="nvscene-")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def nvscene(self, *args):
        return subprocess.run([NVSCENE] + list(args), capture_output=True, text=True, cwd=self.tmp)

    def test_nvscene_exit_codes_and_messages(self):
        with open(os.path.join(self.tmp, "tri.obj"), "w") as f:
            f.write("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n")
        with open(os.path.join(self.tmp, "broken.gltf"), "w") as f:
            f.write('{"asset": {"version": "2.0"}, "meshes": [')
        ok = self.nvscene("tri.obj", "tri.vxm", "--fit", "--uv", "cylinder", "--crease", "30")
        self.assertEqual(ok.returncode, 0, ok.stderr)
        self.assertIn("1 mesh, 3 vertices, 1 triangle\n", ok.stdout)
        self.assertEqual(os.path.getsize(os.path.join(self.tmp, "tri.vxm")), 27 + 84 + 32 * 3 + 12)
        cases = [
            (("broken.gltf", "b.vxm"), 1, "nvscene: broken.gltf: "),
            (("missing.obj", "m.vxm"), 1, "nvscene: missing.obj: "),
            (("tri.obj", "s.vxm", "--shader", "S" * 32), 1, "1 to 31 characters"),
            (("tri.obj", "n.vxm", "--crease", "abc"), 2, "--crease"),
            (("tri.obj",), 2, "usage"),
            (("tri.obj", "nofolder/t.vxm"), 1, "nvscene: nofolder/t.vxm: "),
        ]
        for args, code, says in cases:
            r = self.nvscene(*args)
            self.assertEqual(r.returncode, code, (args, r.stderr))
            self.assertIn(says, r.stderr, args)
        for name in ["b.vxm", "m.vxm", "s.vxm", "n.vxm", "u.vxm"]:
            self.assertFalse(os.path.exists(os.path.join(self.tmp, name)), name)

    def test_nvscene_says_which_texture_coordinates_it_keeps(self):
        with open(os.path.join(self.tmp, "tri.obj"), "w") as f:
            f.write("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n")
        with open(os.path.join(self.tmp, "uvtri.obj"), "w") as f:
            f.write("v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 9 0\nvt 0 9\nf 1/1 2/2 3/3\n")
        # An option that cannot apply is said, never passed over.
        cases = [
            (("tri.obj", "a.vxm"), ""),
            (("tri.obj", "b.vxm", "--uv", "file"), "has no texture coordinates of its own"),
            (("uvtri.obj", "c.vxm"), "the file's texture coordinates are replaced (--uv file keeps them)"),
            (("uvtri.obj", "d.vxm", "--uv", "file", "--uv-scale", "2"), "--uv-scale does not apply"),
            (("uvtri.obj", "e.vxm", "--uv", "box"), "the file's texture coordinates are replaced"),
        ]
        for args, says in cases:
            r = self.nvscene(*args)
            self.assertEqual(r.returncode, 0, (args, r.stderr))
            if says:
                self.assertIn("nvscene: note: ", r.stdout, args)
                self.assertIn(says, r.stdout, args)
            else:
                self.assertNotIn("note", r.stdout, args)
        r = self.nvscene("tri.obj", "u.vxm", "--uv", "plane")
        self.assertEqual(r.returncode, 2)
        self.assertIn("--uv takes field, file, box or cylinder", r.stderr)


class TonalArtMapPictures(unittest.TestCase):
    def setUp(self):
        if not os.path.exists(NVTAM):
            self.skipTest("no nvtam in the build (set NV_RUN_DIR)")
        self.tmp = tempfile.mkdtemp(prefix="nvtam-")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def nvtam(self, *args):
        return subprocess.run([NVTAM] + list(args), capture_output=True, text=True, cwd=self.tmp)

    def test_nvtam_writes_sheet_levels_and_coverage(self):
        r = self.nvtam("out", "--size", "64", "--depth", "16", "--candidates", "3", "--tones", "0,14-15")
        self.assertEqual(r.returncode, 0, r.stderr)
        out = os.path.join(self.tmp, "out")
        # Three columns of 64 and seven levels from 64 down to 1, 4 pixels apart.
        self.assertEqual(png_size(os.path.join(out, "sheet.png")), (3 * 64 + 4 * 4, 127 + 8 * 4))
        for tone in (0, 14, 15):
            for level in range(7):
                path = os.path.join(out, "tone%03d-level%d.png" % (tone, level))
                self.assertEqual(png_size(path), (64 >> level, 64 >> level), path)
        self.assertFalse(os.path.exists(os.path.join(out, "tone001-level0.png")))
        with open(os.path.join(out, "coverage.csv")) as f:
            rows = f.read().splitlines()
        self.assertEqual(rows[0], "tone,level,coverage")
        self.assertEqual(len(rows), 1 + 16 * 7)
        darkest = float(rows[1].split(",")[2])
        lightest = float(rows[1 + 15 * 7].split(",")[2])
        self.assertGreaterEqual(darkest, 15 / 16)
        self.assertLess(lightest, 0.2)
        # The program's tones get darker from the lightest to the darkest.
        self.assertLess(nvrun.mean_grey(os.path.join(out, "tone000-level0.png")),
                        nvrun.mean_grey(os.path.join(out, "tone015-level0.png")))

    def test_nvtam_refuses_bad_arguments(self):
        for args in [("out", "--size", "100"), ("out", "--depth", "512"), ("out", "--tones", "128"),
                     ("out", "--candidates", "0"), ("out", "--rule", "nonsense"), ("out", "--only", "all"), ()]:
            r = self.nvtam(*args)
            self.assertEqual(r.returncode, 2, args)
            self.assertIn("usage: nvtam", r.stderr, args)
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "out")))


class HatchYourOwnModel(unittest.TestCase):
    def setUp(self):
        if not RUN_DIR or not os.path.exists(os.path.join(RUN_DIR, "nivora2")) or not os.path.exists(NVSCENE):
            self.skipTest("no run folder (set NV_RUN_DIR)")
        self.tmp = tempfile.mkdtemp(prefix="nvhatch-")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def hatch(self, model):
        """Runs hatch.sh on a model, without a display: it leaves a screenshot,
        whose path comes back with the run's result."""
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        env["NV_BUILD_DIR"] = BUILD_DIR
        env["NV_HATCH_SECONDS"] = "3"
        r = subprocess.run([os.path.join(TOP, "hatch.sh"), model], capture_output=True, text=True, env=env,
                           timeout=220)
        self.assertEqual(r.returncode, 0, r.stdout[-2000:] + r.stderr[-2000:])
        said = [l for l in r.stdout.splitlines() if l.startswith("screenshot: ")]
        self.assertEqual(len(said), 1, r.stdout)
        return r, said[0][len("screenshot: "):]

    def test_hatch_sh_runs_the_demonstration_on_a_model(self):
        model = os.path.join(self.tmp, "knot.obj")
        subprocess.run([sys.executable, os.path.join(TOP, "tools", "nvscene", "torus_knot.py"), model,
                        "--segments", "120", "--sides", "12"], check=True)
        shots = []
        for _ in range(2):  # the second run has a folder of its own; the first stays
            r, shot = self.hatch(model)
            shots.append(shot)
            self.assertIn("2880 triangles", r.stdout)
        self.assertNotEqual(os.path.dirname(shots[0]), os.path.dirname(shots[1]))
        self.assertTrue(os.path.dirname(shots[0]).startswith(os.path.join(BUILD_DIR, "hatch", "knot")), shots)
        self.assertTrue(all(os.path.exists(s) for s in shots), shots)
        shot = shots[0]
        run = os.path.join(os.path.dirname(shot), "run")
        with open(os.path.join(run, "console.log"), errors="replace") as f:
            console = f.read()
        self.assertIn("> 1 mesh loaded from file 'vxm\\avion.vxm'", console)
        # The knot, fitted into the view, is a hatched shape on the white page.
        self.assertGreater(nvrun.mean_grey(shot), 0.4)
        self.assertLess(nvrun.mean_grey(shot, PLANE), 0.9)

    def hatch_quad(self, facing_camera):
        """Hatches one square, front or back to the camera, fitted into the
        view; returns the mean grey of the middle of the picture."""
        # The camera looks along -(13.6, 9.7, 16.8); the demonstration turns
        # the model half a turn about y, so in the file the view is along
        # (13.6, -9.7, 16.8) and the square is wound to face that way or back.
        n = (13.6, -9.7, 16.8)
        length = math.sqrt(sum(c * c for c in n))
        n = tuple(c / length for c in n)
        u = (n[2], 0.0, -n[0])
        length = math.sqrt(sum(c * c for c in u))
        u = tuple(c / length for c in u)
        v = (n[1] * u[2] - n[2] * u[1], n[2] * u[0] - n[0] * u[2], n[0] * u[1] - n[1] * u[0])
        corners = [tuple(a * x + b * y for x, y in zip(u, v)) for a, b in ((-1, -1), (1, -1), (1, 1), (-1, 1))]
        order = "1 2 3 4" if facing_camera else "4 3 2 1"
        model = os.path.join(self.tmp, "square.obj")
        with open(model, "w") as f:
            f.write("".join("v %.6f %.6f %.6f\n" % c for c in corners) + "f " + order + "\n")
        _, shot = self.hatch(model)
        return nvrun.mean_grey(shot, "200x120+300+240")

    def test_a_face_seen_from_behind_is_drawn_and_lit_as_seen(self):
        # An open mesh shows its inside: a square seen from behind is hatched
        # in the tone of the same square seen from the front, not left white.
        front = self.hatch_quad(True)
        back = self.hatch_quad(False)
        self.assertLess(front, 0.97)
        self.assertLess(back, 0.97)
        self.assertLess(abs(front - back), 0.05, (front, back))


if __name__ == "__main__":
    unittest.main()
