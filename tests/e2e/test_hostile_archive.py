#!/usr/bin/env python3
"""End-to-end runs with a data.rar that is not what it should be.

A folder, a FIFO and a 5 GiB file of nothing must each end in the "ERROR"
box ("Error while loading") and a clean exit, without hanging on the open
or reading gigabytes; a real archive stretched to 5 GiB by a hole must run
normally, reading only its headers and members. Each test prints how long
the program took to reach its box or window and its peak memory.
"""
import os
import resource
import shutil
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dataarchive  # noqa: E402
import nvrun  # noqa: E402

RUN_DIR = os.environ.get("NV_RUN_DIR", "")
BUILD_DIR = os.path.dirname(RUN_DIR.rstrip("/")) if RUN_DIR else ""
HUGE = 5 << 30
# Far below the 5 GiB a whole-file read would take.
MAX_PEAK_MB = 1024


def peak_mb(pid):
    """The process's peak resident size so far (VmHWM), in MiB, or 0."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) / 1024.0
    except OSError:
        pass
    return 0.0


class HostileArchiveRun(nvrun.RunFolderTest):
    def setUp(self):
        super().setUp()
        self.archive = os.path.join(self.dir, "data.rar")

    def report(self, what, seconds, peak):
        print("\n%s: %.2f s, peak memory %.0f MiB" % (what, seconds, peak), file=sys.stderr)

    def expect_error_box(self, what):
        """Starts the program and answers the loading error; returns (seconds, peak MiB)."""
        start = time.monotonic()
        self.p = nvrun.Program(self.x, self.dir)
        peak = 0.0
        box = None
        deadline = start + 60
        while time.monotonic() < deadline and box is None and self.p.proc.poll() is None:
            peak = max(peak, peak_mb(self.p.proc.pid))
            ids = self.p.boxes("ERROR")
            box = ids[0] if ids else None
            if box is None:
                time.sleep(0.1)
        seconds = time.monotonic() - start
        peak = max(peak, peak_mb(self.p.proc.pid))
        self.assertIsNotNone(box, "%s: no ERROR box within 60 s; log:\n%s%s" % (
            what, self.p.read("nivora2.log"), self.p.read("stderr.txt")))
        self.p.answer_box(box)
        self.assertEqual(self.p.wait(30), 0, "%s: the program should end cleanly after the box" % what)
        peak = max(peak, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024.0)
        self.report(what, seconds, peak)
        self.assertLess(peak, MAX_PEAK_MB, "%s: the archive should never be read whole" % what)
        log = self.p.read("nivora2.log")
        self.assertIn("- nivora has drawn 0 frames", log)
        self.assertIn("- shutting down at ", log)
        return seconds, peak

    def test_data_archive_that_is_a_folder(self):
        os.remove(self.archive)
        os.mkdir(self.archive)
        self.expect_error_box("data.rar a folder")

    def test_data_archive_that_is_a_fifo(self):
        # Nobody ever writes to it: a blocking open would wait forever.
        os.remove(self.archive)
        os.mkfifo(self.archive)
        self.expect_error_box("data.rar a FIFO")

    def test_data_archive_of_5_gib_holding_nothing(self):
        os.truncate(self.archive, 0)
        os.truncate(self.archive, HUGE)
        self.expect_error_box("data.rar 5 GiB of zeros")

    def test_real_archive_stretched_to_5_gib_runs(self):
        # The members are all at the front; 5 GiB of hole follows the end.
        os.truncate(self.archive, HUGE)
        start = time.monotonic()
        self.p = nvrun.Program(self.x, self.dir)
        self.assertIsNotNone(self.p.wait_window(60), "no window; log:\n" + self.p.read("nivora2.log"))
        self.assertTrue(self.p.wait_drawn(60), "no frame drawn; log:\n" + self.p.read("nivora2.log"))
        # The close is seen once loading is over, so the run's length is
        # about the loading time.
        self.assertEqual(self.p.close_and_wait(120), 0)
        seconds = time.monotonic() - start
        peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024.0
        self.report("data.rar stretched to 5 GiB, start to exit", seconds, peak)
        self.assertLess(peak, MAX_PEAK_MB, "the archive should never be read whole")
        log = self.p.read("nivora2.log")
        self.assertNotIn("## ", log, "loading should have worked")
        self.assertIn("- shutting down at ", log)

    def run_to_the_end(self, what):
        """Runs the program until it ends: the window closed once it is up, any box answered.
        Returns the seconds from start to exit and the peak memory in MiB."""
        start = time.monotonic()
        self.p = nvrun.Program(self.x, self.dir)
        self.p.wait_window(60, stop_on_box=True)
        peak = 0.0
        deadline = time.monotonic() + 120
        while self.p.proc.poll() is None and time.monotonic() < deadline:
            peak = max(peak, peak_mb(self.p.proc.pid))
            boxes = self.p.any_boxes()
            if boxes:
                self.p.answer_box(boxes[0][0])
            elif self.p.window:
                self.p.close()
            time.sleep(0.5)
        code = self.p.wait(10)
        seconds = time.monotonic() - start
        peak = max(peak, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024.0)
        self.report(what, seconds, peak)
        self.assertEqual(code, 0, "%s: exit code; log:\n%s" % (what, self.p.read("nivora2.log")))
        return seconds, peak

    def test_missing_or_folder_vertex_program_is_said(self):
        for how in ("left out", "a folder entry"):
            with self.subTest(how):
                os.remove(self.archive)
                if how == "left out":
                    dataarchive.pack(BUILD_DIR, self.archive, leave_out=["vp/hatching.vp"])
                else:
                    dataarchive.pack(BUILD_DIR, self.archive, folder="vp/hatching.vp")
                self.run_to_the_end("vertex program " + how)
                self.assertIn("## cannot open file <vp\\hatching.vp> ##", self.p.read("nivora2.log"))
                self.assertIn("> cannot open vertex program 'vp\\hatching.vp'", self.p.read("console.log"))

    def test_gibibyte_members_are_refused_before_they_are_read(self):
        # Stored zeros with honest headers, as large as the reader's member limit.
        cases = [("vp/hatching.vp", "## <vp\\hatching.vp> refused: 1073741824 bytes, more than a vertex program holds ##"),
                 ("tga/Font.tga", "## <tga\\Font.tga> refused: 1073741824 bytes, more than a texture of its header holds ##"),
                 ("vxm/avion.vxm", "## scene file <vxm\\avion.vxm> refused: 1073741824 bytes, more than a scene holds ##")]
        for member, line in cases:
            with self.subTest(member):
                os.remove(self.archive)
                dataarchive.pack(BUILD_DIR, self.archive, big=member, big_size=1 << 30)
                seconds, peak = self.run_to_the_end("1 GiB " + member)
                self.assertIn(line, self.p.read("nivora2.log"))
                self.assertLess(peak, MAX_PEAK_MB, "%s: the member should never be read" % member)


if __name__ == "__main__":
    unittest.main()
