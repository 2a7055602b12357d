#!/usr/bin/env python3
"""The installed programs: cmake --install into a fresh prefix puts them in
P/bin and their data in P/share/nivora2; run from another folder they find
the data beside themselves and write what they write where the user is."""
import os
import shutil
import subprocess
import tempfile
import unittest

import nvrun
import test_viewer

RUN_DIR = os.environ.get("NV_RUN_DIR", "")
BUILD_DIR = os.path.dirname(RUN_DIR.rstrip("/")) if RUN_DIR else ""


class Installed(unittest.TestCase):
    def setUp(self):
        if not RUN_DIR or not os.path.exists(os.path.join(RUN_DIR, "nvview")):
            self.skipTest("no build (set NV_RUN_DIR)")
        self.tmp = tempfile.mkdtemp(prefix="nvinstall-")
        self.prefix = os.path.join(self.tmp, "prefix")
        r = subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", self.prefix], capture_output=True,
                           text=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.work = os.path.join(self.tmp, "somewhere", "else")
        os.makedirs(self.work)

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def test_layout_and_nvview_from_another_folder_without_a_display(self):
        for p in ("nivora2", "nvview", "nvscene", "nvtam", "nvpack", "vpcheck", "fontbake", "avion"):
            self.assertTrue(os.access(os.path.join(self.prefix, "bin", p), os.X_OK), p)
        for f in ("data.rar", "ini/nivora2.ini", "ini/Shaders.ini", "ini/tokens.ini"):
            self.assertTrue(os.path.isfile(os.path.join(self.prefix, "share", "nivora2", f)), f)
        model = os.path.join(self.tmp, "torus.obj")
        test_viewer.write_torus(model)
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env["XDG_CACHE_HOME"] = os.path.join(self.tmp, "cache")
        before = sorted(os.listdir(os.path.join(self.prefix, "share", "nivora2")))
        r = subprocess.run([os.path.join(self.prefix, "bin", "nvview"), model, "--output", "torus.png", "--size",
                            "320x240"], cwd=self.work, env=env, capture_output=True, text=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(test_viewer.grey_rows(os.path.join(self.work, "torus.png"))[:2], (320, 240))
        self.assertTrue(os.path.exists(os.path.join(self.work, "nivora2.log")))
        self.assertEqual(sorted(os.listdir(os.path.join(self.prefix, "share", "nivora2"))), before)

    def test_the_demonstration_from_another_folder(self):
        with nvrun.Xvfb() as x:
            p = nvrun.Program(x, self.work, args=[os.path.join(self.prefix, "bin", "nivora2")])
            try:
                self.assertIsNotNone(p.wait_window(60), "no window:\n" + p.read("stderr.txt")[-2000:])
                self.assertTrue(p.wait_drawn(60), "no frame drawn")
                p.focus()
                p.hold("Escape", 0.3)
                self.assertEqual(p.wait(30), 0, p.read("stderr.txt")[-2000:])
            finally:
                p.kill()
        with open(os.path.join(self.work, "nivora2.log"), errors="replace") as f:
            self.assertIn("- that's running!", f.read())
        # The data came from the prefix: the aeroplane was loaded from its archive.
        with open(os.path.join(self.work, "console.log"), errors="replace") as f:
            self.assertIn("> 1 mesh loaded from file 'vxm\\avion.vxm'", f.read())


if __name__ == "__main__":
    unittest.main()
