#!/usr/bin/env python3
"""Runs the real program under Xvfb and drives it as a user would.

Used by the end-to-end tests and by run.sh on machines without a display:
a private Xvfb server, the program started in a run folder, screenshots
with ImageMagick, keys held down with xdotool (the engine polls key states
once per frame, so a key must stay down for a few frames), message boxes
found by their caption and answered, and the window closed the way a
window manager's close button does (a WM_DELETE_WINDOW client message).
"""
import argparse
import os
import random
import select
import shutil
import socket
import signal
import subprocess
import sys
import tempfile
import time
import unittest

TITLE = "Nivora 2 Engine"
# How long a scripted key stays down. The engine polls keys once a frame, but
# the program holds a release that comes before the next frame back for it,
# so even a short press is seen by one frame.
KEY_HOLD = 0.05
# The longest an X client call (xdotool, xwininfo, import) may take on a loaded machine.
X_CALL_TIMEOUT = 30


def user_cache_home():
    """The user's cache folder, as the programs and Mesa find it."""
    xdg = os.environ.get("XDG_CACHE_HOME", "")
    return xdg if xdg.startswith("/") else os.path.join(os.path.expanduser("~"), ".cache")


class Xvfb:
    def __init__(self, width=1024, height=768):
        # A display number of its own, drawn at random far above the low
        # numbers every other run on the machine takes first: a number one
        # run has just given up is never the next run's, so nothing left
        # over from the other run (a client, a script closing windows) can
        # reach this one's windows. Xvfb reports the number once it listens.
        # What the programs keep between runs (the hatching levels, converted
        # models) goes to a folder of this server's, not the user's cache:
        # the first run under it makes them, the later ones read them back.
        self.cache = tempfile.mkdtemp(prefix="nvrun-cache-")
        for _ in range(20):
            if self._start(width, height, random.randrange(2000, 30000)):
                return
        shutil.rmtree(self.cache, ignore_errors=True)
        raise RuntimeError("no Xvfb display could be started")

    def _start(self, width, height, wanted):
        read_end, write_end = os.pipe()
        # Autorepeat only after a minute: on a loaded machine a scripted key
        # can stay down past the usual delay and would be typed twice.
        # No reset when the last client leaves: the test's own short clients
        # (xdotool, xwininfo, import) come and go while the program connects,
        # and a reset drops every connection still being set up, so SDL's
        # video start failed now and then ("Failed To Register The Window Class.").
        self.proc = subprocess.Popen(["Xvfb", ":%d" % wanted, "-displayfd", str(write_end), "-screen", "0",
                                      "%dx%dx24" % (width, height), "-nolisten", "tcp", "-ardelay", "60000",
                                      "-noreset"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, pass_fds=(write_end,))
        os.close(write_end)
        # Said once the server listens; a server that neither says it nor exits is given up on.
        number = b""
        end = time.time() + X_CALL_TIMEOUT
        with os.fdopen(read_end, "rb", buffering=0) as f:
            while not number.endswith(b"\n") and time.time() < end:
                if not select.select([f], [], [], max(0.0, end - time.time()))[0]:
                    break
                chunk = f.read(1)
                if not chunk:
                    break
                number += chunk
        if not number.endswith(b"\n"):
            number = b""
        if not number.strip():
            # Taken by another server (this one has exited), or no answer.
            self.proc.kill()
            self.proc.wait()
            return False
        self.display = ":" + number.decode().strip()
        # Listening is not yet serving: the program starts only once a
        # client has been served.
        end = time.time() + 30
        while time.time() < end and self.proc.poll() is None:
            try:
                if subprocess.run(["xwininfo", "-root", "-display", self.display], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL, timeout=X_CALL_TIMEOUT).returncode == 0:
                    return True
            except subprocess.TimeoutExpired:
                pass
            time.sleep(0.05)
        self.proc.kill()
        self.proc.wait()
        return False

    def env(self):
        e = dict(os.environ)
        e["DISPLAY"] = self.display
        # Mesa keeps its shader cache under XDG_CACHE_HOME too: it stays the
        # user's, or every server would start with none and its first run
        # compile every shader again.
        if "MESA_SHADER_CACHE_DIR" not in e:
            e["MESA_SHADER_CACHE_DIR"] = user_cache_home()
        e["XDG_CACHE_HOME"] = self.cache
        return e

    def stop(self):
        if self.proc:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
            self.proc = None
        shutil.rmtree(self.cache, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *a):
        self.stop()


def copy_run_dir(src):
    """A private copy of the run folder, so logs of one run do not mix with another's."""
    dst = tempfile.mkdtemp(prefix="nvrun-")
    for name in os.listdir(src):
        s = os.path.join(src, name)
        if os.path.isdir(s):
            shutil.copytree(s, os.path.join(dst, name))
        elif name not in ("nivora2.log", "console.log"):
            shutil.copy2(s, os.path.join(dst, name))
    return dst


class Program:
    """The program (or args, another of the run folder's programs) started in run_dir; its window is
    the top-level window named title."""

    def __init__(self, xvfb, run_dir, extra_env=None, args=None, title=TITLE):
        self.x = xvfb
        self.run_dir = run_dir
        self.title = title
        env = xvfb.env()
        # Only this X server: a program that cannot reach it must fail, not
        # fall back to another video driver and draw where no test looks.
        env["SDL_VIDEODRIVER"] = "x11"
        env.update(extra_env or {})
        self.out = open(os.path.join(run_dir, "stderr.txt"), "w")
        # A process group of its own: SDL draws message boxes in a forked
        # helper, which must end with the run (kill() ends the group).
        self.proc = subprocess.Popen(args or [os.path.join(run_dir, "nivora2")], cwd=run_dir, env=env,
                                     stdout=self.out, stderr=subprocess.STDOUT, start_new_session=True)
        self.window = None
        self.box = None  # (window id, caption) of a box that came instead of the window

    def xdo(self, *args, check=False):
        # Bounded: an X client stuck on a busy server must not hold the test past its own timeout.
        try:
            r = subprocess.run(["xdotool"] + list(args), env=self.x.env(), capture_output=True, text=True,
                               timeout=X_CALL_TIMEOUT)
        except subprocess.TimeoutExpired:
            if check:
                raise RuntimeError("xdotool %s did not return" % (args,))
            return ""
        if check and r.returncode != 0:
            raise RuntimeError("xdotool %s failed: %s" % (args, r.stderr))
        return r.stdout.strip()

    def wait_window(self, timeout=60.0, stop_on_box=False):
        """The program's window once it is mapped; None when the program ends first, the time runs
        out, or (stop_on_box) a message box comes up instead (self.box then names it)."""
        end = time.time() + timeout
        while time.time() < end:
            if self.proc.poll() is not None:
                return None
            ids = self.xdo("search", "--onlyvisible", "--name", "^" + self.title + "$").split()
            if ids:
                self.window = int(ids[0])
                return self.window
            if stop_on_box:
                boxes = self.any_boxes()
                if boxes:
                    self.box = boxes[0]
                    return None
            time.sleep(0.1)
        self.report_no_window()
        return None

    def window_tree(self):
        """xwininfo's tree of every window on the server; "" when it does not answer."""
        try:
            return subprocess.run(["xwininfo", "-root", "-tree"], env=self.x.env(), capture_output=True, text=True,
                                  timeout=X_CALL_TIMEOUT).stdout
        except subprocess.TimeoutExpired:
            return ""

    def report_no_window(self):
        """What the X server holds when the window never showed, for the test's output."""
        tree = self.window_tree() or "(xwininfo gave nothing)"
        named = self.xdo("search", "--name", "^" + self.title + "$")
        print("\nno visible window on %s after the wait; windows of that name (mapped or not): %r; the tree:\n%s"
              % (self.x.display, named, tree[-3000:]), file=sys.stderr)

    def wait_drawn(self, timeout=60.0):
        """Waits for the first drawn frame: the window shows the white page (a window not yet drawn is
        black). True when it did before the timeout and while the program runs."""
        png = os.path.join(self.run_dir, "drawn-%d.png" % os.getpid())
        end = time.time() + timeout
        try:
            while time.time() < end and self.proc.poll() is None and self.window:
                if self.grab(self.window, png) and grey_statistic(png) > 0.6:
                    return True
                time.sleep(0.1)
            return False
        finally:
            if os.path.exists(png):
                os.remove(png)

    def any_boxes(self):
        """(id, caption) of the message boxes up: named top-level windows without a window class
        (the program's own windows carry the class "nivora2")."""
        tree = self.window_tree()
        found = []
        for line in tree.splitlines():
            # Children of the root are indented by five blanks, theirs by more.
            if not line.startswith("     0x") or '": ()' not in line:
                continue
            caption = line.split('"')[1]
            if caption and caption != self.title:
                found.append((int(line.split()[0], 16), caption))
        return found

    def box_text(self, win):
        """What a message box says, read from its picture (one tesseract thread, the box alone)."""
        png = os.path.join(self.run_dir, "box-%x.png" % win)
        try:
            if not self.grab(win, png):
                return ""
            # The box's small font reads reliably three times larger.
            subprocess.run(["convert", png, "-scale", "300%", png], check=True, timeout=30)
            env = dict(os.environ, OMP_THREAD_LIMIT="1")
            r = subprocess.run(["tesseract", png, "-", "--psm", "6"], capture_output=True, text=True, env=env,
                               timeout=60)
            lines = [l.strip() for l in r.stdout.splitlines() if l.strip()]
            # The button's label is not part of the message.
            return " ".join(l for l in lines if l not in ("OK", "Yes No", "Yes", "No"))
        except (OSError, subprocess.SubprocessError):
            return ""
        finally:
            if os.path.exists(png):
                os.remove(png)

    def boxes(self, caption):
        """Ids of visible top-level windows whose name is exactly caption (SDL message boxes)."""
        tree = self.window_tree()
        ids = []
        for line in tree.splitlines():
            line = line.strip()
            if ('"%s"' % caption) in line and line.startswith("0x"):
                ids.append(int(line.split()[0], 16))
        return ids

    def wait_box(self, caption, timeout=20.0):
        end = time.time() + timeout
        while time.time() < end:
            ids = self.boxes(caption)
            if ids:
                return ids[0]
            if self.proc.poll() is not None:
                return None
            time.sleep(0.1)
        return None

    def answer_box(self, win):
        self.xdo("windowfocus", "--sync", str(win))
        self.xdo("key", "--window", str(win), "Return")

    def hold(self, key, seconds=None):
        seconds = KEY_HOLD if seconds is None else seconds
        self.xdo("keydown", key)
        time.sleep(seconds)
        self.xdo("keyup", key)
        time.sleep(0.05)

    def hold_with(self, modifier, key, seconds=None):
        seconds = KEY_HOLD if seconds is None else seconds
        self.xdo("keydown", modifier)
        self.xdo("keydown", key)
        time.sleep(seconds)
        self.xdo("keyup", key)
        self.xdo("keyup", modifier)
        time.sleep(0.05)

    def type_line(self, text):
        """Types into the console, which reads the keys as a French keyboard would."""
        for ch in text:
            if ch == "_":
                self.hold("8", KEY_HOLD)
            elif ch == "\\":
                self.hold_with("Control_L", "8")
            elif ch == ".":
                self.hold("KP_Decimal", KEY_HOLD)
            elif ch == "/":
                self.hold("KP_Divide", KEY_HOLD)
            elif ch == " ":
                self.hold("space", KEY_HOLD)
            elif ch.isdigit() or ch.isupper():
                self.hold_with("Shift_L", ch.lower())
            else:
                self.hold(ch, KEY_HOLD)

    def focus(self):
        if self.window:
            self.xdo("windowfocus", "--sync", str(self.window))

    def grab(self, win, path):
        """The picture of window win (None: the whole screen) as a PNG at path; False when there is none.
        The screen is cut to where the window is: ImageMagick's import of a window that has gone waits
        for a mouse click to choose another, and a window can go at any time (the run ends, a mode
        switch makes it anew)."""
        crop = []
        if win is not None:
            try:
                r = subprocess.run(["xwininfo", "-id", str(win)], env=self.x.env(), capture_output=True, text=True,
                                   timeout=X_CALL_TIMEOUT)
            except subprocess.TimeoutExpired:
                return False
            facts = dict(l.strip().split(": ", 1) for l in r.stdout.splitlines() if ": " in l)
            if r.returncode != 0 or facts.get("Map State") != "IsViewable":
                return False
            crop = ["-crop", "%sx%s+%s+%s" % (facts["Width"], facts["Height"], facts["Absolute upper-left X"],
                                               facts["Absolute upper-left Y"]), "+repage"]
        try:
            return subprocess.run(["import", "-display", self.x.display, "-window", "root"] + crop + [path],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                  timeout=X_CALL_TIMEOUT).returncode == 0
        except subprocess.TimeoutExpired:
            return False

    def screenshot(self, path, window_only=False):
        """The whole screen (the window sits at its top-left corner), or just the window."""
        if not self.grab(self.window if window_only and self.window else None, path):
            raise RuntimeError("no picture of the %s" % ("window" if window_only else "screen"))
        return path

    def close(self):
        """What a window manager's close button sends."""
        from Xlib import X, display, protocol
        # Bounded like every other X client call here: a stuck server raises, never hangs the test.
        socket.setdefaulttimeout(X_CALL_TIMEOUT)
        try:
            d = display.Display(self.x.display)
        finally:
            socket.setdefaulttimeout(None)
        w = d.create_resource_object("window", self.window)
        protocols = d.intern_atom("WM_PROTOCOLS")
        delete = d.intern_atom("WM_DELETE_WINDOW")
        ev = protocol.event.ClientMessage(window=w, client_type=protocols, data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        w.send_event(ev, event_mask=X.NoEventMask)
        d.sync()  # the request has reached the server before the connection goes
        d.close()

    def close_and_wait(self, timeout=60.0):
        """Closes the window and waits for the exit; asks once more if the first request got lost."""
        self.close()
        try:
            return self.proc.wait(min(15.0, timeout))
        except subprocess.TimeoutExpired:
            self.close()
        return self.wait(timeout)

    def wait(self, timeout=30.0):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            return None
        finally:
            self.out.close()

    def kill(self):
        """Ends the program and whatever it started (a message box's helper)."""
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass
        self.proc.wait()
        self.out.close()

    def engine_screenshot(self, timeout=20.0):
        """The program's own picture of a complete frame (F12, written as screenshotNNNN.png in the run
        folder): simpler than the X server's when the frame itself is wanted. Returns the new file's path."""
        def shots():
            return set(f for f in os.listdir(self.run_dir) if f.startswith("screenshot") and f.endswith(".png"))
        before = shots()
        self.focus()
        self.hold("F12")
        end = time.time() + timeout
        while time.time() < end:
            for name in sorted(shots() - before):
                path = os.path.join(self.run_dir, name)
                with open(path, "rb") as f:
                    if f.read()[-8:-4] == b"IEND":  # written to its end
                        return path
            time.sleep(0.1)
        return None

    def read(self, name):
        p = os.path.join(self.run_dir, name)
        if not os.path.exists(p):
            return ""
        with open(p, errors="replace") as f:
            return f.read()


def grey_statistic(png, geometry=None, fx="mean"):
    """An ImageMagick fx statistic of the brightness (0 black .. 1 white) of the
    image or of WxH+X+Y in it: mean, standard_deviation, minima, maxima."""
    args = ["convert", png]
    if geometry:
        args += ["-crop", geometry, "+repage"]
    args += ["-colorspace", "gray", "-format", "%%[fx:%s]" % fx, "info:"]
    return float(subprocess.run(args, capture_output=True, text=True, check=True).stdout)



class RunFolderTest(unittest.TestCase):
    """A test on a fresh copy of the run folder NV_RUN_DIR names (self.dir) with
    a private X server (self.x); a program kept as self.p is killed at the end.
    Skipped without a run folder."""

    def setUp(self):
        run = os.environ.get("NV_RUN_DIR", "")
        if not run or not os.path.exists(os.path.join(run, "nivora2")):
            self.skipTest("no run folder (set NV_RUN_DIR)")
        self.dir = copy_run_dir(run)
        self.x = Xvfb()

    def tearDown(self):
        if getattr(self, "p", None):
            self.p.kill()
        self.x.stop()
        shutil.rmtree(self.dir, ignore_errors=True)

def mean_grey(png, geometry=None):
    """Mean brightness (0 black .. 1 white) of the image or of WxH+X+Y in it."""
    return grey_statistic(png, geometry)


def grey_spread(png, geometry=None):
    """Standard deviation of the brightness of the image or of WxH+X+Y in it."""
    return grey_statistic(png, geometry, "standard_deviation")


def difference(png_a, png_b, geometry=None):
    """Mean absolute difference (0..1) of two screenshots, optionally inside WxH+X+Y."""
    crop = ["-crop", geometry, "+repage"] if geometry else []
    r = subprocess.run(["convert", "(", png_a] + crop + [")", "(", png_b] + crop +
                       [")", "-compose", "difference", "-composite", "-colorspace", "gray", "-format", "%[fx:mean]",
                        "info:"], capture_output=True, text=True, check=True)
    return float(r.stdout)


def say_box(p):
    """Says what the box p.box says (and the log's last error line), answers it and ends the run."""
    win, caption = p.box
    text = p.box_text(win)
    print('the program shows a message box "%s": %s' % (caption, text or "(its text could not be read)"))
    errors = [l for l in p.read("nivora2.log").splitlines() if l.startswith("## ")]
    if errors:
        print("the log says: %s" % errors[-1])
    p.answer_box(win)
    p.wait(20)
    p.kill()
    return 1


def main():
    ap = argparse.ArgumentParser(description="run the program under Xvfb and take a screenshot")
    ap.add_argument("--run-dir", required=True)
    ap.add_argument("--seconds", type=float, default=6.0)
    ap.add_argument("--screenshot", required=True)
    a = ap.parse_args()
    log = os.path.join(a.run_dir, "nivora2.log")
    with Xvfb() as x:
        p = Program(x, os.path.abspath(a.run_dir))
        if p.wait_window(stop_on_box=True) is None:
            if p.box:
                return say_box(p)
            print("the window did not appear; see %s" % log)
            p.kill()
            return 1
        # The window shows before the data is loaded: a start-up that fails then
        # takes the window away again and shows a box instead.
        end = time.time() + a.seconds
        while True:
            boxes = p.any_boxes()
            if boxes:
                p.box = boxes[0]
                return say_box(p)
            if p.proc.poll() is not None:
                print("the program ended with exit code %s; see %s" % (p.proc.returncode, log))
                p.kill()
                return 1
            if time.time() >= end and p.grab(p.window, a.screenshot):
                break
            if time.time() >= end + 60:
                print("the window went away; see %s" % log)
                p.kill()
                return 1
            time.sleep(0.2)
        code = p.close_and_wait()
        p.kill()  # nothing it started outlives the run
        print("exit code: %s" % code)
        return 0 if code == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
