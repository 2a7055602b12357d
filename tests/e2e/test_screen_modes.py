#!/usr/bin/env python3
"""End-to-end: full screen on a display with one mode (Xvfb offers its screen
size only), at start-up and through the console, accepted, refused and
answered either way."""
import os
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import nvrun  # noqa: E402

RUN_DIR = os.environ.get("NV_RUN_DIR", "")
QUESTION = "Gliv GL"


class ScreenModes(unittest.TestCase):
    def setUp(self):
        if not RUN_DIR or not os.path.exists(os.path.join(RUN_DIR, "nivora2")):
            self.skipTest("no run folder (set NV_RUN_DIR)")
        self.dir = nvrun.copy_run_dir(RUN_DIR)
        self.x = None
        self.p = None

    def tearDown(self):
        if self.p:
            self.p.kill()
        if self.x:
            self.x.stop()
        shutil.rmtree(self.dir, ignore_errors=True)

    def start(self, width, height, fullscreen=False):
        if fullscreen:
            ini = os.path.join(self.dir, "ini", "nivora2.ini")
            with open(ini) as f:
                text = f.read()
            with open(ini, "w") as f:
                f.write(text.replace("fullscreen = false", "fullscreen = true").replace(
                    "fullscreen=false", "fullscreen=true"))
        self.x = nvrun.Xvfb(width, height)
        self.p = nvrun.Program(self.x, self.dir)
        return self.p

    def switch_to_full_screen(self):
        p = self.p
        self.assertIsNotNone(p.wait_window(60), "no window; log:\n" + p.read("nivora2.log"))
        self.assertTrue(p.wait_drawn(60), "no frame drawn; log:\n" + p.read("nivora2.log"))
        p.focus()
        p.hold("grave")
        time.sleep(0.3)
        p.type_line("r_fullscreenmode")
        p.hold("Return")

    def answer(self, caption, key):
        box = self.p.wait_box(caption, 30)
        self.assertIsNotNone(box, "the %r box should show; stderr:\n%s" % (caption, self.p.read("stderr.txt")))
        self.p.xdo("windowfocus", "--sync", str(box))
        self.p.xdo("key", "--window", str(box), key)

    def test_full_screen_of_the_screen_size_at_start_up(self):
        p = self.start(800, 600, fullscreen=True)
        self.assertIsNotNone(p.wait_window(60), "no window; log:\n" + p.read("nivora2.log"))
        self.assertTrue(p.wait_drawn(60), "no frame drawn; log:\n" + p.read("nivora2.log"))
        self.assertEqual(p.boxes(QUESTION), [])
        self.assertEqual(p.close_and_wait(60), 0)
        self.assertIn("- trying to create fullscreen application <Nivora 2 Engine> in 800x600@",
                      p.read("nivora2.log"))

    def test_full_screen_of_another_size_asks_and_yes_goes_on_windowed(self):
        p = self.start(1024, 768)
        self.switch_to_full_screen()
        self.answer(QUESTION, "Return")  # Yes
        time.sleep(1.5)
        self.assertIsNone(p.proc.poll(), "the program should go on in a window")
        self.assertIsNotNone(p.wait_window(30))
        self.assertEqual(p.close_and_wait(60), 0)
        self.assertIn("- trying to create fullscreen application", p.read("nivora2.log"))
        self.assertIn("> switching to full screen mode", p.read("console.log"))

    def test_full_screen_refused_and_declined_ends_the_run(self):
        p = self.start(1024, 768)
        self.switch_to_full_screen()
        self.answer(QUESTION, "Escape")  # No
        self.answer("ERROR", "Return")  # "Program Will Now Close."
        code = p.wait(60)
        stderr = p.read("stderr.txt")
        self.assertEqual(code, 0, stderr[-3000:])
        self.assertNotIn("Sanitizer", stderr)
        log = p.read("nivora2.log")
        pos = 0
        for part in ["- trying to create fullscreen application <Nivora 2 Engine> in 800x600@",
                     "- nivora has drawn ", "- shutting down at "]:
            i = log.find(part, pos)
            self.assertNotEqual(i, -1, "missing or out of order: %r in\n%s" % (part, log))
            pos = i + len(part)
        console = p.read("console.log")
        self.assertIn("r_fullscreenmode", console)
        self.assertIn("textures have been deleted", console)
        self.assertNotIn("> switching to full screen mode", console)


if __name__ == "__main__":
    unittest.main()
