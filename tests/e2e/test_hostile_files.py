#!/usr/bin/env python3
"""End-to-end runs with a run folder a hostile user has prepared.

Configuration files that never end (links to /dev/zero) or never open (FIFOs
nobody writes), a console.log that is a FIFO nobody reads, and Control with
Alt held in the console. Each run prints how long the window took to appear
and the program's peak memory, so a reader of the test log sees that
nothing was read without end.
"""
import os
import resource
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import nvrun  # noqa: E402

RUN_DIR = os.environ.get("NV_RUN_DIR", "")


class HostileRunFolder(nvrun.RunFolderTest):
    def replace(self, relative, make):
        path = os.path.join(self.dir, relative)
        if os.path.lexists(path):
            os.remove(path)
        make(path)

    def run_program(self, what, close=True):
        """Starts the program, lets it draw for a second when a window comes,
        closes it (or lets it end by itself) and waits for it, at most a
        minute. Prints the elapsed time and the peak memory; returns the
        exit code."""
        start = time.time()
        self.p = nvrun.Program(self.x, self.dir)
        window = self.p.wait_window(60)
        if window is not None and close:
            self.p.wait_drawn(30)
            if self.p.proc.poll() is None:
                self.p.close()
        try:
            status = self.p.proc.wait(max(1.0, 60 - (time.time() - start)))
        except subprocess.TimeoutExpired:
            status = None
        self.p.out.close()
        # The largest child reaped so far: the program (xdotool and friends are small).
        peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
        elapsed = time.time() - start
        print("\n%s: ended after %.2f s (window: %s), peak memory %.1f MiB, exit code %s"
              % (what, elapsed, "yes" if window else "no", peak / 1024.0, status))
        self.assertIsNotNone(status, "still running after a minute; log:\n" + self.p.read("nivora2.log"))
        # Nothing was read without end: far below what an endless read eats.
        self.assertLess(peak, 1024 * 1024, "peak memory %d KiB" % peak)
        return status

    def test_endless_main_ini_gives_the_defaults(self):
        self.replace("ini/nivora2.ini", lambda path: os.symlink("/dev/zero", path))
        code = self.run_program("ini/nivora2.ini -> /dev/zero")
        self.assertEqual(code, 0, self.p.read("stderr.txt")[-2000:])
        log = self.p.read("nivora2.log")
        # The window and the sound start from the defaults (the default
        # sound output may fail on this machine and end the run: also fine).
        self.assertIn("<Nivora 2 Engine> in 800x600@16 with a 0 bit(s) stencil buffer and a 16 bits z-buffer", log)
        self.assertRegex(log, r"## configuration file <[^>]*nivora2\.ini> ignored: not a regular file ##")
        self.assertIn("- shutting down at", log)

    def test_endless_shader_scripts_give_default_shaders(self):
        self.replace("ini/Shaders.ini", lambda path: os.symlink("/dev/zero", path))
        code = self.run_program("ini/Shaders.ini -> /dev/zero")
        self.assertEqual(code, 0, self.p.read("stderr.txt")[-2000:])
        log = self.p.read("nivora2.log")
        self.assertRegex(log, r"## configuration file <[^>]*Shaders\.ini> ignored: not a regular file ##")
        self.assertIn("- shutting down at", log)
        self.assertIn("> 1 mesh loaded from file", self.p.read("console.log"))

    def test_configuration_fifos_do_not_block_the_start(self):
        for name in ("ini/nivora2.ini", "ini/tokens.ini", "ini/Shaders.ini"):
            self.replace(name, os.mkfifo)
        self.assertEqual(self.run_program("ini/*.ini as FIFOs nobody writes"), 0)
        self.assertIn("ignored: not a regular file ##", self.p.read("nivora2.log"))

    def test_console_log_fifo_does_not_hold_the_shutdown(self):
        self.replace("console.log", os.mkfifo)
        self.assertEqual(self.run_program("console.log as a FIFO nobody reads"), 0)
        log = self.p.read("nivora2.log")
        self.assertIn("## cannot write <console.log>: not a regular file ##", log)
        self.assertIn("- shutting down at", log)

    def test_control_with_alt_types_like_control(self):
        self.p = nvrun.Program(self.x, self.dir)
        self.assertIsNotNone(self.p.wait_window(60), self.p.read("nivora2.log"))
        self.assertTrue(self.p.wait_drawn(60), self.p.read("nivora2.log"))
        self.p.focus()
        self.p.hold("grave")
        # Alt alone is a system key: nothing is typed.
        self.p.hold_with("Alt_L", "5")
        # Control and Alt together (AltGr) type the Control column: '[' and '~'.
        for key in ("5", "2"):
            self.p.xdo("keydown", "Control_L")
            self.p.xdo("keydown", "Alt_L")
            self.p.xdo("keydown", key)
            time.sleep(0.15)
            self.p.xdo("keyup", key)
            self.p.xdo("keyup", "Alt_L")
            self.p.xdo("keyup", "Control_L")
            time.sleep(0.05)
        self.p.hold("Return")
        time.sleep(0.3)
        code = self.p.close_and_wait(60)
        self.assertEqual(code, 0)
        lines = self.p.read("console.log").splitlines()
        self.assertIn("[~", lines, "\n".join(lines[-10:]))
        self.assertEqual(lines[lines.index("[~") + 1], "> command or variable unknown.")


if __name__ == "__main__":
    unittest.main()
