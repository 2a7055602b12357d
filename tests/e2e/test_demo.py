#!/usr/bin/env python3
"""End-to-end runs of the real program on Mesa under Xvfb.

Each test copies the run folder, starts its own X server and the program,
drives it with xdotool and looks at its screenshots, exit code and logs.
"""
import os
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import nvrun  # noqa: E402

RUN_DIR = os.environ.get("NV_RUN_DIR", "")
# The demonstration lays its overlay out for an 800 x 600 window at (0, 0).
WINDOW = "800x600+0+0"
PLANE = "360x260+220+170"


class DemoRun(nvrun.RunFolderTest):
    def setUp(self):
        super().setUp()
        self.shots = tempfile.mkdtemp(prefix="nvshots-")

    def tearDown(self):
        super().tearDown()
        shutil.rmtree(self.shots, ignore_errors=True)

    def start(self, env=None):
        self.p = nvrun.Program(self.x, self.dir, env)
        return self.p

    def started(self, env=None):
        p = self.start(env)
        self.assertIsNotNone(p.wait_window(60), "no window; log:\n" + p.read("nivora2.log") + p.read("stderr.txt"))
        self.assertTrue(p.wait_drawn(60), "no frame drawn; log:\n" + p.read("nivora2.log"))
        return p

    def shot(self, name):
        return self.p.screenshot(os.path.join(self.shots, name + ".png"))

    def close_and_wait(self):
        code = self.p.close_and_wait(60)
        self.assertEqual(code, 0, self.p.read("stderr.txt")[-2000:])

    def assert_in_order(self, text, parts):
        pos = 0
        for part in parts:
            i = text.find(part, pos)
            self.assertNotEqual(i, -1, "missing or out of order: %r\n--- in ---\n%s" % (part, text[-4000:]))
            pos = i + len(part)

    def test_normal_run(self):
        p = self.started()
        shot = self.shot("normal")
        self.close_and_wait()

        self.assertGreater(nvrun.mean_grey(shot, WINDOW), 0.6, "the page should be mostly white")
        self.assertLess(nvrun.mean_grey(shot, PLANE), nvrun.mean_grey(shot, "800x120+0+0") - 0.04,
                        "the aeroplane should be a darker, stroked region in the middle")
        self.assertLess(nvrun.mean_grey(shot, "240x70+0+530"), 0.99, "the statistics lines should show at the bottom")

        log = p.read("nivora2.log")
        self.assert_in_order(log, [
            "NIVORA 2 engine log file\n", "log created the ",
            "- trying to create windowed application <Nivora 2 Engine> in 800x600@32",
            "- showing the window\n", "- setting up perspective and GL variables\n", "- that's running!\n",
            "- init openGL engine :\n", "    + vendor   : Mesa", "    + renderer : llvmpipe", "    + version  : ",
            "    + listing all extensions : ", "GL_ARB_vertex_program",
            "- initializing fmod\n    + init output ok!\n    + init driver ", "    + init mixer ok!\n",
            "    + init fsound with 32 channels at 44100 hz  ok!\n",
            "- nivora has drawn ", " frames in ", "average FPS : ", "- shutting down at "])

        console = p.read("console.log")
        self.assert_in_order(console, [
            "> multitexturing supported", "> compiled vertex array supported", "> transpose matrix extension supported",
            "> arb vertex program supported", "> 3d texture supported",
            "> 1024 kbytes allocated in RAM for vertices array",
            "vertex program loaded and compiled successfully",
            "> 1 mesh loaded from file 'vxm\\avion.vxm'",
            "shaders have been deleted", "textures have been deleted", "vertex program have been deleted"])

    def test_light_moves_the_hatching(self):
        self.started()
        a = self.shot("a")
        time.sleep(3.0)
        b = self.shot("b")
        self.close_and_wait()
        self.assertGreater(nvrun.difference(a, b, PLANE), 0.004, "the hatching should follow the light")

    def test_console_help_modes_and_deletes(self):
        # A screen of the window's size: its one display mode takes the full-screen switch.
        self.x.stop()
        self.x = nvrun.Xvfb(800, 600)
        p = self.started()
        p.focus()
        p.hold("grave")
        time.sleep(0.3)
        self.assertLess(nvrun.mean_grey(self.shot("console"), "800x60+0+0"), 0.9, "the console band should show")
        p.type_line("help")
        p.hold("Return")
        time.sleep(0.3)
        before = self.shot("before")
        log = os.path.join(self.dir, "nivora2.log")
        for line in ["r_windowedmode", "r_fullscreenmode", "r_windowedmode"]:
            written = os.stat(log).st_mtime_ns
            p.type_line(line)
            p.hold("Return")
            # A mode switch hides the window and makes it anew, its log begun again: type on once
            # the new log is there and the window shows and is drawn.
            end = time.time() + 60
            while os.stat(log).st_mtime_ns == written and time.time() < end and p.proc.poll() is None:
                time.sleep(0.05)
            self.assertNotEqual(os.stat(log).st_mtime_ns, written, "%s: no new window" % line)
            self.assertIsNotNone(p.wait_window(60))
            self.assertTrue(p.wait_drawn(60))
            p.focus()
        after = self.shot("after")
        # The light keeps moving, so compare what must stay: the white page and
        # the overlay text as they were; the aeroplane still hatched (its tone
        # follows the light, so only roughly the same, and still textured:
        # after a switch without its textures it would come out flat).
        for region in ["800x60+0+480", "240x70+0+530"]:
            self.assertLess(abs(nvrun.mean_grey(before, region) - nvrun.mean_grey(after, region)), 0.05,
                            "switching screen modes should leave the picture as it was (%s)" % region)
        self.assertLess(abs(nvrun.mean_grey(before, PLANE) - nvrun.mean_grey(after, PLANE)), 0.12,
                        "switching screen modes should leave the aeroplane's tone about as it was")
        self.assertGreater(nvrun.grey_spread(after, PLANE), 0.5 * nvrun.grey_spread(before, PLANE),
                           "the aeroplane should still be hatched after the switches")
        self.assertGreater(nvrun.mean_grey(after, "800x60+0+480"), 0.9)
        for line in ["r_deltexture tga\\Default.tga", "r_delshader Font", "r_delshader Hatching", "r_reloadshaders",
                     "r_reloadtextures"]:
            p.type_line(line)
            p.hold("Return")
            time.sleep(0.3)
        time.sleep(0.5)
        self.assertIsNone(p.proc.poll(), "the program should survive deleting through the console")
        self.close_and_wait()
        console = p.read("console.log")
        names = ["quit", "r_polygonemode", "r_flatshading", "r_smoothshading", "gl_version", "gl_renderer",
                 "gl_vendor", "gl_extension", "gl_checkerror", "r_fov", "r_addtexture", "r_deltexture",
                 "r_removetexture", "r_fullscreenmode", "r_windowedmode", "r_addshader", "r_delshader",
                 "r_removeshader", "r_listshaders", "r_reloadshaders", "r_listtextures", "r_reloadtextures",
                 "c_aperture", "r_drawnormals", "r_freeVAmemory"]
        self.assert_in_order(console, ["help"] + ["> " + n + "\n" for n in names])
        self.assertIn("> switching to windowed screen mode", console)
        self.assertIn("> switching to full screen mode", console)

    def test_escape_ends_the_run(self):
        p = self.started()
        p.focus()
        p.hold("Escape", 0.3)
        self.assertEqual(p.wait(30), 0)
        self.assertIn("- shutting down at ", p.read("nivora2.log"))

    def test_without_data_archive(self):
        os.remove(os.path.join(self.dir, "data.rar"))
        p = self.start()
        box = p.wait_box("ERROR", 60)
        self.assertIsNotNone(box, "the Error while loading box should show")
        p.answer_box(box)
        self.assertEqual(p.wait(30), 0)
        log = p.read("nivora2.log")
        self.assert_in_order(log, ["- nivora has drawn 0 frames", "- shutting down at "])

    def test_missing_combine_extension_shows_one_box_and_ends(self):
        # Mesa hides more than the two names (multitexture among them): their
        # boxes come first and are answered.
        p = self.start({"MESA_EXTENSION_OVERRIDE": "-GL_ARB_texture_env_combine -GL_EXT_texture_env_combine"})
        box = None
        end = time.time() + 60
        while box is None and time.time() < end and p.proc.poll() is None:
            found = p.boxes("Buy a real 3d card")
            if found:
                box = found[0]
                break
            for caption in ("Old hardware is still alive", "Incompatible hardware", "Hardware failure"):
                for other in p.boxes(caption):
                    p.answer_box(other)
            time.sleep(0.2)
        self.assertIsNotNone(box, "the combine box should show; log:\n" + p.read("nivora2.log"))
        p.answer_box(box)
        # Decided at start-up: the run ends as a quit does, before its first frame, and the
        # box never comes back (it was shown once per stage of every shader drawn before).
        end = time.time() + 60
        while p.proc.poll() is None and time.time() < end:
            self.assertEqual([b for b in p.boxes("Buy a real 3d card") if b != box], [], "a second combine box")
            time.sleep(0.05)
        code = p.wait(5)
        self.assertEqual(code, 0, p.read("stderr.txt")[-2000:])
        self.assertIn("- nivora has drawn 0 frames", p.read("nivora2.log"))

    def test_missing_extensions_are_reported(self):
        p = self.start({"MESA_EXTENSION_OVERRIDE": "-GL_ARB_vertex_program"})
        box = p.wait_box("Incompatible hardware", 60)
        self.assertIsNotNone(box, "the vertex program box should show")
        p.answer_box(box)
        self.assertIsNotNone(p.wait_window(60))
        self.assertTrue(p.wait_drawn(60))
        self.assertEqual(p.boxes("Incompatible hardware"), [])
        shot = self.shot("without_programs")
        self.close_and_wait()
        log = p.read("nivora2.log")
        self.assertIn("## gl_arb_vertex_program not supported by your 3d card ! ##\n", log)
        self.assertEqual(log.count(" not supported by your 3d card ! ##"), 1)
        console = p.read("console.log")
        self.assertNotIn("> arb vertex program supported", console)
        self.assertIn("> 1 mesh loaded from file 'vxm\\avion.vxm'", console)
        # without the program the mesh still draws
        self.assertLess(nvrun.mean_grey(shot, PLANE), 0.99)

if __name__ == "__main__":
    unittest.main()
