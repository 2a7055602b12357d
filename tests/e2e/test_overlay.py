#!/usr/bin/env python3
"""The statistics overlay must be legible: tesseract reads its six lines.

The real program runs under Xvfb; one 800x600 screenshot is cut into the
six lines at the positions the demonstration prints them. Tesseract reads
small pixel text unevenly, so each line is enlarged in a few ways and read
each time; blanks are not compared (OCR does not measure them). A line is
read when its words come out exactly and its figure has the shape of its
printf format; its figure is the one most of those readings agree on. The
language model takes a lone 0 beside letters for the letter O, so an O in a
figure's place counts as 0. Then the figures must agree as the program
computes them: the three shares add up to 100 and MPoly/s is FPS x Poly.
Of ten screenshots a second apart, one must pass all of this: tesseract
misreads a digit now and then, and the figures change every second.
"""
import collections
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import nvrun  # noqa: E402

RUN_DIR = os.environ.get("NV_RUN_DIR", "")
GLYPH, ADVANCE = 12, 7

# Format as printed, bottom-left corner of its first glyph, characters to
# read (the widest the figures get), and the reading's words around the
# figure (blanks removed).
LINES = [
    ("Frame   : %2d %%", 0, 540, 15, "Frame:", r"\d{1,3}", "%"),
    ("CPU     : %2d %%", 0, 552, 15, "CPU:", r"\d{1,3}", "%"),
    ("Other ? : %2d %%", 0, 564, 15, "Other?:", r"\d{1,3}", "%"),
    ("%d Poly", 0, 588, 14, "", r"\d+", "Poly"),
    ("%.2f MPoly/s", 325, 593, 16, "", r"\d+\.\d\d", "MPoly/s"),
    ("FPS : %d", 730, 588, 10, "FPS:", r"\d+", ""),
]
# Enlargements: ImageMagick steps that turn the line's pixels into large, smooth glyphs.
ENLARGEMENTS = [["-filter", f, "-resize", "%d%%" % (100 * k)] + extra
                for k, f, extra in [(4, "Triangle", []), (3, "Catrom", []), (4, "Catrom", []), (5, "Catrom", []),
                                    (5, "Triangle", []), (6, "Catrom", []), (3, "Triangle", []),
                                    (7, "Catrom", [])]]
if os.environ.get("NV_OCR_STEPS"):
    ENLARGEMENTS = [e.split() for e in os.environ["NV_OCR_STEPS"].split(",")]
SHOTS = 10
MILLIONTH = struct.unpack("f", struct.pack("f", 0.000001))[0]  # the program's single-precision constant


def crop_line(shot, x, y, chars, out, steps):
    """One line, its wide blanks narrowed to one space, enlarged."""
    width = min(chars * ADVANCE + GLYPH - ADVANCE, 800 - x)
    height = GLYPH + 2
    raw = subprocess.run(["convert", shot, "-crop", "%dx%d+%d+%d" % (width, height, x, y - GLYPH - 1), "+repage",
                          "-colorspace", "gray", "-depth", "8", "gray:-"], capture_output=True, check=True).stdout
    columns = [raw[c::width] for c in range(width)]
    # Tesseract reads the format's runs of blanks as stray marks: keep at
    # most one advance of white between two glyphs.
    kept, white = [], 0
    for col in columns:
        white = white + 1 if min(col) > 200 else 0
        if white <= ADVANCE:
            kept.append(col)
    pgm = out + ".pgm"
    with open(pgm, "wb") as f:
        f.write(b"P5 %d %d 255\n" % (len(kept), height))
        f.write(bytes(kept[c][r] for r in range(height) for c in range(len(kept))))
    subprocess.run(["convert", pgm] + steps + ["-bordercolor", "white", "-border", "24", out], check=True)


# One thread: tesseract's OpenMP threads spin on a contended CPU, and a
# line this small gains nothing from more.
OCR_ENV = dict(os.environ, OMP_THREAD_LIMIT="1")


def tesseract(png):
    r = subprocess.run(["tesseract", png, "-", "--psm", "7"], capture_output=True, text=True, check=True,
                       env=OCR_ENV)
    return "".join(r.stdout.split())


def figure_of(reading, before, figure, after):
    """The figure of a reading of the line's shape, or None."""
    m = re.fullmatch(re.escape(before) + r"([\dO]+(?:\.[\dO]+)?)" + re.escape(after), reading)
    if not m:
        return None
    number = m.group(1).replace("O", "0")
    return number if re.fullmatch(figure, number) else None


def read_statistics(shot, work):
    """({format: figure}, {format: readings}) of the six lines; a figure is None when not read.
    A line's readings stop once the outcome is settled (two agree and no other figure was read),
    and the other lines are not read once one fails."""
    figures, readings = {}, {}
    for i, (fmt, x, y, chars, before, figure, after) in enumerate(LINES):
        seen, found = [], collections.Counter()
        for k, steps in enumerate(ENLARGEMENTS):
            png = os.path.join(work, "line%d-%d.png" % (i, k))
            crop_line(shot, x, y, chars, png, steps)
            seen.append(tesseract(png))
            f = figure_of(seen[-1], before, figure, after)
            if f is not None:
                found[f] += 1
            if len(found) == 1 and max(found.values()) >= 2:
                break
        # The figure most readings of the line's shape give, if at least two
        # agree on it and no other figure is read as often.
        ranked = found.most_common(2)
        clear = ranked and ranked[0][1] >= 2 and (len(ranked) == 1 or ranked[1][1] < ranked[0][1])
        figures[fmt] = ranked[0][0] if clear else None
        readings[fmt] = seen
        if figures[fmt] is None:
            for rest, *_ in LINES[i + 1:]:
                figures[rest], readings[rest] = None, []
            break
    return figures, readings


class OverlayRun(nvrun.RunFolderTest):
    def setUp(self):
        if not shutil.which("tesseract"):
            self.skipTest("tesseract is not installed (Debian package tesseract-ocr)")
        super().setUp()
        self.work = tempfile.mkdtemp(prefix="nvocr-")

    def tearDown(self):
        super().tearDown()
        shutil.rmtree(self.work, ignore_errors=True)

    def check(self, figures, readings):
        """None when the six figures were read and agree, else what is wrong."""
        for fmt, _, _, _, _, _, _ in LINES:
            if figures[fmt] is None:
                return "line %r not read; tesseract saw %r" % (fmt, readings[fmt])
        frame, cpu, other = (int(figures[LINES[i][0]]) for i in range(3))
        polys, mpolys, fps = int(figures["%d Poly"]), figures["%.2f MPoly/s"], int(figures["FPS : %d"])
        if not all(0 <= share <= 100 for share in (frame, cpu, other)) or frame + cpu + other != 100:
            return "the shares do not add up to 100: %r" % figures
        if polys <= 0 or fps <= 0:
            return "no polygons or no frames: %r" % figures
        if mpolys != "%.2f" % (fps * polys * MILLIONTH):
            return "MPoly/s is not FPS x Poly: %r" % figures
        return None

    def test_statistics_lines_read_by_ocr(self):
        p = self.p = nvrun.Program(self.x, self.dir)
        self.assertIsNotNone(p.wait_window(60), "no window; log:\n" + p.read("nivora2.log") + p.read("stderr.txt"))
        self.assertTrue(p.wait_drawn(60), "no frame drawn; log:\n" + p.read("nivora2.log"))
        # The figures change every second: screenshots at least a second
        # apart give tesseract other digits to read; each is read as it is
        # taken, and the first that reads completely and agrees ends the run.
        # (The first second's figures are not yet whole: they fail the check.)
        problems = []
        last = 0.0
        for i in range(SHOTS):
            time.sleep(max(0.0, last + 1.1 - time.monotonic()))
            last = time.monotonic()
            shot = p.screenshot(os.path.join(self.work, "overlay%d.png" % i), window_only=True)
            problem = self.check(*read_statistics(shot, self.work))
            if problem is None:
                break
            problems.append(problem)
        code = p.close_and_wait(60)
        self.assertEqual(code, 0, p.read("stderr.txt")[-2000:])
        if len(problems) == SHOTS:
            self.fail("no screenshot read completely:\n" + "\n".join(problems))

if __name__ == "__main__":
    unittest.main()
