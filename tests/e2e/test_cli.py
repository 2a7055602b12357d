#!/usr/bin/env python3
"""The command-line conventions every program shares, as a table across
the programs: --help prints the usage on stdout and exits 0, --version
prints the project's version (the one in CMakeLists.txt), a usage error goes
to stderr with exit code 2, "--" ends the options and "--name=value" is
"--name value"."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

RUN_DIR = os.environ.get("NV_RUN_DIR", "")
BUILD_DIR = os.path.dirname(RUN_DIR.rstrip("/")) if RUN_DIR else ""
TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

PROGRAMS = {
    "nvview": os.path.join(RUN_DIR, "nvview"),
    "nivora2": os.path.join(RUN_DIR, "nivora2"),
    "nvscene": os.path.join(BUILD_DIR, "tools", "nvscene", "nvscene"),
    "nvtam": os.path.join(BUILD_DIR, "tools", "nvtam", "nvtam"),
    "nvpack": os.path.join(BUILD_DIR, "tools", "nvpack", "nvpack"),
    "vpcheck": os.path.join(BUILD_DIR, "tools", "vpcheck", "vpcheck"),
    "fontbake": os.path.join(BUILD_DIR, "tools", "fontbake", "fontbake"),
    "avion": os.path.join(BUILD_DIR, "tools", "avion", "avion"),
    "hatch.sh": os.path.join(TOP, "hatch.sh"),
}


def version():
    with open(os.path.join(TOP, "CMakeLists.txt")) as f:
        return re.search(r"project\(Nivora2 VERSION ([0-9.]+)", f.read()).group(1)


class Conventions(unittest.TestCase):
    def setUp(self):
        if not RUN_DIR or not all(os.path.exists(p) for p in PROGRAMS.values()):
            self.skipTest("the programs are not built (set NV_RUN_DIR)")
        self.tmp = tempfile.mkdtemp(prefix="nvcli-")
        self.env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
        self.env["NV_BUILD_DIR"] = BUILD_DIR
        self.env["XDG_CACHE_HOME"] = os.path.join(self.tmp, "cache")  # not the user's

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def run_program(self, name, *args):
        return subprocess.run([PROGRAMS[name]] + list(args), cwd=self.tmp, env=self.env, capture_output=True,
                              text=True, timeout=60)

    def test_help_version_and_usage_errors_in_every_program(self):
        for name in PROGRAMS:
            with self.subTest(program=name):
                for ask in ("--help", "-h"):
                    r = self.run_program(name, ask)
                    self.assertEqual((r.returncode, r.stderr), (0, ""), ask)
                    self.assertTrue(r.stdout.startswith("usage:"), r.stdout)
                r = self.run_program(name, "--version")
                self.assertEqual((r.returncode, r.stdout, r.stderr), (0, "%s %s\n" % (name, version()), ""))
                if name == "nivora2":
                    continue  # it ignores its arguments (and does not start for --help)
                r = self.run_program(name, "--no-such-option")
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertEqual(r.stdout, "")
                self.assertIn("usage:", r.stderr)
        # nivora2 answers --help wherever it stands, without opening a window.
        r = self.run_program("nivora2", "ignored", "--help")
        self.assertEqual(r.returncode, 0)
        self.assertTrue(r.stdout.startswith("usage:"))
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "nivora2.log")))

    def test_double_dash_ends_the_options(self):
        # After "--" a word starting with '-' is a file name, and --help is not asked for.
        cases = [
            ("nvscene", ["--", "-model.obj", "out.vxm"], "-model.obj"),
            ("nvview", ["--output", "x.png", "--", "-model.obj"], "-model.obj"),
            ("vpcheck", ["--", "-program.vp"], "-program.vp"),
            ("fontbake", ["--", "-font.ttf", "out.tga"], "-font.ttf"),
            ("nvpack", ["l", "--", "-archive.rar"], "-archive.rar"),
            ("hatch.sh", ["--", "-model.obj"], "-model.obj"),
            ("nvscene", ["--", "--help", "out.vxm"], "--help"),
        ]
        for name, args, file in cases:
            with self.subTest(program=name, args=args):
                r = self.run_program(name, *args)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn(file, r.stderr)

    def test_name_equals_value_is_name_then_value(self):
        knot = os.path.join(self.tmp, "knot.obj")
        subprocess.run(["python3", os.path.join(TOP, "tools", "nvscene", "torus_knot.py"), knot,
                        "--segments", "40", "--sides", "6"], check=True, capture_output=True)
        cases = [
            ("nvscene", [knot, "a.vxm", "--crease=30", "--uv=cylinder"],
             [knot, "b.vxm", "--crease", "30", "--uv", "cylinder"], "a.vxm", "b.vxm"),
            ("avion", ["a.vxm", "--preview=a.ppm", "--light-angle=0.5"],
             ["b.vxm", "--preview", "b.ppm", "--light-angle", "0.5"], "a.ppm", "b.ppm"),
        ]
        for name, joined, apart, a, b in cases:
            with self.subTest(program=name):
                for args in (joined, apart):
                    r = self.run_program(name, *args)
                    self.assertEqual(r.returncode, 0, r.stderr)
                with open(os.path.join(self.tmp, a), "rb") as fa, open(os.path.join(self.tmp, b), "rb") as fb:
                    self.assertEqual(fa.read(), fb.read())
        r = self.run_program("nvtam", "--size=5", "out")
        self.assertEqual(r.returncode, 2)


if __name__ == "__main__":
    unittest.main()
