#!/usr/bin/env python3
"""The program ends when it is told to or when its display goes away.

SIGTERM and SIGINT end it within a second whatever it is doing: running,
with the console open, starting up, or with a message box shown (the box is
drawn by a helper process of its own, which must go with it). Killing the X
server ends it with a non-zero exit code instead of leaving it spinning.
"""
import os
import shutil
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import nvrun  # noqa: E402

# Time allowed from the signal to the end of the process.
SIGNAL_DEADLINE = 1.0


def children(pid):
    """Process ids whose parent is pid."""
    out = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == pid:
            out.append(int(name))
    return out


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


class Signals(nvrun.RunFolderTest):
    def start(self, run_dir=None):
        if run_dir and run_dir != self.dir:
            self.addCleanup(shutil.rmtree, run_dir, ignore_errors=True)
        self.p = nvrun.Program(self.x, run_dir or self.dir)
        return self.p

    def started(self, run_dir=None):
        p = self.start(run_dir)
        self.assertIsNotNone(p.wait_window(60), "no window; log:\n" + p.read("nivora2.log") + p.read("stderr.txt"))
        return p

    def wait_frames(self, p, timeout=60.0):
        """Until the main loop draws: the white page is on the window."""
        shot = os.path.join(p.run_dir, "frame.png")
        end = time.time() + timeout
        while time.time() < end:
            if p.proc.poll() is not None:
                self.fail("the program ended early:\n" + p.read("stderr.txt")[-2000:])
            p.screenshot(shot, window_only=True)
            if nvrun.mean_grey(shot) > 0.7:
                return
            time.sleep(0.1)
        self.fail("no frame drawn in %d s" % timeout)

    def assert_ends_soon(self, p, sig, what):
        sent = time.monotonic()
        p.proc.send_signal(sig)
        try:
            code = p.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.fail("%s: still running 10 s after %s" % (what, signal.Signals(sig).name))
        took = time.monotonic() - sent
        self.assertLess(took, SIGNAL_DEADLINE, "%s: %s took %.2f s" % (what, signal.Signals(sig).name, took))
        return code

    def test_signals_end_a_running_program_and_one_with_the_console_open(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            for console in (False, True):
                what = "console open" if console else "running"
                with self.subTest(signal=signal.Signals(sig).name, state=what):
                    run = nvrun.copy_run_dir(self.dir)
                    p = self.started(run)
                    self.wait_frames(p)
                    if console:
                        p.focus()
                        p.hold("grave")
                        time.sleep(0.3)
                    code = self.assert_ends_soon(p, sig, what)
                    p.out.close()
                    # A quit: the run ends as when the window is closed, its log complete.
                    self.assertEqual(code, 0, p.read("stderr.txt")[-2000:])
                    self.assertIn("- shutting down at", p.read("nivora2.log"))

    def test_signals_end_the_program_while_starting(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=signal.Signals(sig).name):
                run = nvrun.copy_run_dir(self.dir)
                p = self.start(run)
                # Before the window exists: the settings are read and the hatching is being made.
                time.sleep(0.05)
                self.assert_ends_soon(p, sig, "starting")
                p.out.close()

    def test_signals_end_the_program_while_a_message_box_is_shown(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=signal.Signals(sig).name):
                run = nvrun.copy_run_dir(self.dir)
                os.remove(os.path.join(run, "data.rar"))  # "Error while loading"
                p = self.start(run)
                box = p.wait_box("ERROR", 60)
                self.assertIsNotNone(box, "no box; log:\n" + p.read("nivora2.log") + p.read("stderr.txt"))
                helpers = children(p.proc.pid)
                self.assert_ends_soon(p, sig, "message box")
                p.out.close()
                # The box's helper process went with the program.
                end = time.time() + 5
                while time.time() < end and any(alive(h) for h in helpers):
                    time.sleep(0.05)
                self.assertFalse([h for h in helpers if alive(h)], "the box's helper outlived the program")
                self.assertEqual(p.boxes("ERROR"), [])

    def test_losing_the_display_ends_the_program_with_an_error(self):
        for box in (False, True):
            with self.subTest(state="message box" if box else "running"):
                if box:
                    run = nvrun.copy_run_dir(self.dir)
                    os.remove(os.path.join(run, "data.rar"))
                    p = self.start(run)
                    self.assertIsNotNone(p.wait_box("ERROR", 60), p.read("stderr.txt"))
                else:
                    p = self.started(nvrun.copy_run_dir(self.dir))
                    self.wait_frames(p)
                helpers = children(p.proc.pid)
                self.x.proc.kill()
                self.x.proc.wait()
                try:
                    code = p.proc.wait(10)
                except subprocess.TimeoutExpired:
                    self.fail("still running 10 s after its X server was killed")
                finally:
                    p.out.close()
                self.assertNotEqual(code, 0)
                self.assertGreater(code, 0, "ended by a signal, not by an exit")
                self.assertIn("display", p.read("nivora2.log"))
                end = time.time() + 5
                while time.time() < end and any(alive(h) for h in helpers):
                    time.sleep(0.05)
                self.assertFalse([h for h in helpers if alive(h)], "a helper outlived the program")
                self.x = nvrun.Xvfb()


if __name__ == "__main__":
    unittest.main()
