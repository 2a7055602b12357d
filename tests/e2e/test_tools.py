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
        self.assertTrue(self.p.wait_drawn(60), "no frame drawn; log:\n" + self.p.read("nivora2.log"))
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

    def knot(self, segments, sides):
        model = os.path.join(self.tmp, "knot.obj")
        subprocess.run([sys.executable, os.path.join(TOP, "tools", "nvscene", "torus_knot.py"), model,
                        "--segments", str(segments), "--sides", str(sides)], check=True)
        return model

    def run_hatch(self, model, *options):
        """Runs hatch.sh on a model, without a display."""
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        env["NV_BUILD_DIR"] = BUILD_DIR
        env["NV_HATCH_SECONDS"] = "3"
        return subprocess.run([os.path.join(TOP, "hatch.sh"), model] + list(options), capture_output=True,
                              text=True, env=env, timeout=220)

    def hatch(self, model):
        """Runs hatch.sh on a model, without a display: it leaves a screenshot."""
        r = self.run_hatch(model)
        self.assertEqual(r.returncode, 0, r.stdout[-2000:] + r.stderr[-2000:])
        said = [l for l in r.stdout.splitlines() if l.startswith("screenshot: ")]
        self.assertEqual(len(said), 1, r.stdout)
        return r, said[0][len("screenshot: "):]

    def test_hatch_sh_runs_the_demonstration_on_a_model(self):
        model = self.knot(120, 12)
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

    def test_hatch_sh_says_what_an_error_box_says(self):
        # A model name of its own, so the run folders to look in are this test's.
        model = os.path.join(self.tmp, "errorbox.obj")
        os.rename(self.knot(40, 6), model)
        r = self.run_hatch(model, "--shader", "Other")
        self.assertEqual(r.returncode, 1, r.stdout[-2000:] + r.stderr[-2000:])
        self.assertIn('the program shows a message box "ERROR": Error while loading', r.stdout, r.stderr[-3000:])
        # Neither the program nor the box's helper outlives the run.
        runs = os.path.realpath(os.path.join(BUILD_DIR, "hatch", "errorbox"))
        left = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                if os.path.realpath("/proc/%s/cwd" % pid).startswith(runs):
                    left.append(pid)
            except OSError:
                pass
        self.assertEqual(left, [])


def full_disk(script, kib=512):
    """Runs a shell script with $D a fresh tmpfs of kib KiB (in a user and mount namespace of its own,
    so no mount rights are needed); None when this machine cannot make one."""
    probe = subprocess.run(["unshare", "-r", "-m", "true"], capture_output=True)
    if probe.returncode != 0:
        return None
    d = tempfile.mkdtemp(prefix="nvfull-")
    try:
        return subprocess.run(["unshare", "-r", "-m", "sh", "-c",
                               'mount -t tmpfs -o size=%dk none "$D" && cd "$D" && %s' % (kib, script)],
                              capture_output=True, text=True, env=dict(os.environ, D=d), timeout=120)
    finally:
        shutil.rmtree(d, ignore_errors=True)


# Fills what is left of the disk, so the next write fails with ENOSPC.
FILL = "dd if=/dev/zero of=fill bs=4k 2>/dev/null; "


class FullDisk(unittest.TestCase):
    """Each output written on a full disk: the tool says which file and why and fails, the earlier good
    file survives, and no partial or temporary file is left."""

    def setUp(self):
        if not os.path.exists(NVSCENE):
            self.skipTest("no tools (set NV_RUN_DIR)")
        self.tmp = tempfile.mkdtemp(prefix="nvfull-src-")
        self.model = os.path.join(self.tmp, "knot.obj")
        subprocess.run([sys.executable, os.path.join(TOP, "tools", "nvscene", "torus_knot.py"), self.model,
                        "--segments", "60", "--sides", "8"], check=True)
        self.nvpack = os.path.join(BUILD_DIR, "tools", "nvpack", "nvpack")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def full(self, script):
        r = full_disk(script)
        if r is None:
            self.skipTest("no user namespace here for a small tmpfs")
        return r

    def test_nvscene_keeps_the_earlier_scene(self):
        r = self.full('"%s" "%s" s.vxm >/dev/null && sum s.vxm; ' % (
            NVSCENE, self.model) + FILL + '"%s" "%s" s.vxm; echo "exit $?"; sum s.vxm; ls -A' % (
            NVSCENE, self.model))
        lines = r.stdout.splitlines()
        self.assertIn("exit 1", lines, r.stdout + r.stderr)
        self.assertIn("s.vxm: No space left on device", r.stderr)
        self.assertEqual(lines[0], lines[-3], "the earlier scene file changed")
        self.assertEqual(lines[-2:], ["fill", "s.vxm"])

    def test_nvpack_c_keeps_the_earlier_archive_and_x_leaves_no_member(self):
        src = os.path.join(self.tmp, "src")
        os.makedirs(src)
        with open(os.path.join(src, "big.bin"), "wb") as f:
            f.write(os.urandom(200 << 10))
        r = self.full('"%s" c -C "%s" a.rar big.bin; sum a.rar; ' % (self.nvpack, src) + FILL +
                      'echo more >> "%s/big.bin"; ' % src +
                      '"%s" c -C "%s" a.rar big.bin; echo "exit $?"; sum a.rar; ' % (self.nvpack, src) +
                      'rm fill; cp a.rar /dev/null; dd if=/dev/zero of=fill bs=4k count=$(( ($(df -k . | tail -1 | '
                      'awk \'{print $4}\') - 40) / 4 )) 2>/dev/null; mkdir out; '
                      '"%s" x -o out a.rar; echo "exit $?"; ls -A out' % self.nvpack)
        lines = r.stdout.splitlines()
        self.assertEqual(lines.count("exit 1"), 2, r.stdout + r.stderr)
        self.assertEqual(lines[0], lines[2], "the earlier archive changed")
        self.assertIn("nvpack: cannot write a.rar: No space left on device", r.stderr)
        self.assertIn("nvpack: cannot write big.bin in out: No space left on device", r.stderr)
        self.assertNotIn("a link or a non-file", r.stderr)
        self.assertEqual(lines[-1], "exit 1", "a member or temporary file was left: " + r.stdout)

    def test_program_log_and_console_log_say_they_were_lost(self):
        # The run folder on a full disk: the program runs and exits as usual,
        # and stderr says which file could not be written and why.
        # A wrapper in place of the program mounts the disk, fills it and runs
        # the real one there; the window is closed from outside as usual.
        run = RUN_DIR
        with nvrun.Xvfb() as x:
            d = tempfile.mkdtemp(prefix="nvfull-run-")
            try:
                wrapper = os.path.join(d, "nivora2")
                shutil.copytree(run, os.path.join(d, "src"))
                # Room for the run folder (a sanitized build's programs are large) and a little more.
                need = sum(os.path.getsize(os.path.join(r, n)) for r, _, ns in os.walk(os.path.join(d, "src"))
                           for n in ns)
                with open(wrapper, "w") as f:
                    # The program runs only on the prepared disk: anywhere else ./nivora2 is this wrapper.
                    f.write('#!/bin/sh\nexec unshare -r -m sh -c \'mount -t tmpfs -o size=%dk none "$0/disk" && '
                            'cp -r "$0/src/." "$0/disk" && rm -f "$0/disk/nivora2.log" && cd "$0/disk" && '
                            '{ %s exec ./nivora2; }\' "%s"\n' % ((need >> 10) + 4096, FILL, d))
                os.chmod(wrapper, 0o755)
                os.mkdir(os.path.join(d, "disk"))
                if subprocess.run(["unshare", "-r", "-m", "true"], capture_output=True).returncode != 0:
                    self.skipTest("no user namespace here for a small tmpfs")
                p = nvrun.Program(x, d)
                self.assertIsNotNone(p.wait_window(60), p.read("stderr.txt"))
                code = p.close_and_wait(60)
                p.kill()
                err = p.read("stderr.txt")
            finally:
                shutil.rmtree(d, ignore_errors=True)
        self.assertEqual(code, 0, err)
        self.assertIn("nivora2: cannot write nivora2.log: No space left on device", err)
        self.assertIn("nivora2: cannot write console.log: No space left on device", err)


if __name__ == "__main__":
    unittest.main()
