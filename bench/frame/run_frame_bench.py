#!/usr/bin/python3
"""Frame benchmark of the real demonstration, all under a private Xvfb server.

1. bench_startup (built in BUILD_DIR/bench/frame) runs in a copy of the run
   folder: the start-up steps in milliseconds, then frames per second.
2. The real program runs for --fps-seconds and is closed as a window
   manager's close button does; its own "average FPS" is read from
   nivora2.log.
3. The real program runs --runs times more, each time only until its first
   frame: exec to the return of the first buffer swap, timed by a probe
   preloaded into it (BUILD_DIR/bench/frame/libnv_first_frame_probe.so).
   In turn with it runs a minimal SDL2 + GL program that the script builds
   itself with cc (first_frame_minimal.c beside it: the same window and
   pixel format, one clear, one swap), timed the same way: the program's
   median over the minimal one's is `first-frame-ratio`. The minimal
   program runs a second time with --textured (one textured triangle: the
   least a frame that draws anything costs, the GL driver's first shader
   compile included), shown beside it. With --baseline
   OTHER_BUILD the other build's program runs in turn too (the order turns
   each round, same probe) and its medians and ratio are shown. Each runs
   once untimed first, so the runs find what a user's every start after the
   first finds: Mesa's shader cache and the program's cached hatching levels
   (in the server's cache folder, see nvrun.Xvfb).
4. The real program runs again under `apitrace trace` for --trace-seconds.
   The trace is dumped and cut into frames at glXSwapBuffers; for a few
   steady frames (after --skip frames) it prints the GL calls per frame and
   the redundant state calls per frame, then which calls were redundant.

A state call is redundant when it sets what GL already holds: glEnable or
glDisable of a capability already in that state, glDepthFunc, glFrontFace,
glDepthMask, glActiveTexture(ARB) with the value already set. State is
followed over the whole trace from the context's defaults (all capabilities
off but GL_DITHER and GL_MULTISAMPLE, GL_LESS, GL_CCW, depth writes on,
unit 0); texture targets and texture coordinate generation are kept per
texture unit. The engine's GL state cache is meant to make this zero.
Redundant binds and client-array calls (textures, vertex programs, arrays),
which the cache does not cover, are listed apart for information.

Unless --no-backtrace is given, apitrace records the call stack of the
state calls, and every redundant call is shown with the program functions
that issued it (addr2line; file and line with a RelWithDebInfo build).

The last lines are `first-frame-ms M`, the median of the first-frame runs
of BUILD_DIR, and `first-frame-ratio R` (when that part ran).

Needs Xvfb, xdotool, python3-xlib (Debian's /usr/bin/python3), apitrace
and binutils' addr2line.
"""
import argparse
import collections
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
import nvrun  # noqa: E402

# Capabilities that belong to the active texture unit.
PER_UNIT_CAPS = {
    "GL_TEXTURE_1D", "GL_TEXTURE_2D", "GL_TEXTURE_3D", "GL_TEXTURE_CUBE_MAP", "GL_TEXTURE_RECTANGLE",
    "GL_TEXTURE_GEN_S", "GL_TEXTURE_GEN_T", "GL_TEXTURE_GEN_R", "GL_TEXTURE_GEN_Q",
}
ON_BY_DEFAULT = {"GL_DITHER", "GL_MULTISAMPLE"}
# Client arrays that belong to the client active texture unit.
PER_UNIT_ARRAYS = {"GL_TEXTURE_COORD_ARRAY"}

STATE_FUNCTIONS = ["glEnable", "glDisable", "glDepthFunc", "glFrontFace", "glDepthMask", "glActiveTexture",
                   "glActiveTextureARB"]
OTHER_FUNCTIONS = ["glBindTexture", "glBindProgramARB", "glEnableClientState", "glDisableClientState",
                   "glClientActiveTexture", "glClientActiveTextureARB"]

CALL_RE = re.compile(r"^(\d+) (\w+)\((.*)$")
ARGS_RE = re.compile(r"^(.*)\)(?: = .*?)?$")


def split_args(text):
    """Top-level comma-separated arguments of a dumped call."""
    out, depth, cur = [], 0, []
    for ch in text:
        if ch in "({[":
            depth += 1
        elif ch in ")}]":
            depth -= 1
        if ch == "," and depth == 0:
            out.append("".join(cur).strip())
            cur = []
        else:
            cur.append(ch)
    if cur or out:
        out.append("".join(cur).strip())
    return out


def unit_of(name):
    m = re.match(r"GL_TEXTURE(\d+)(_ARB)?$", name)
    return int(m.group(1)) if m else None


class ContextState:
    """What GL holds in one context, from its defaults on."""

    def __init__(self):
        self.caps = {}  # cap or (cap, unit) -> bool
        self.depth_func = "GL_LESS"
        self.front_face = "GL_CCW"
        self.depth_mask = "GL_TRUE"
        self.unit = 0
        self.client_unit = 0
        self.bound = {}  # (unit, target) -> name
        self.programs = {}  # target -> id
        self.arrays = {}  # array or (array, unit) -> bool

    def cap_key(self, cap):
        return (cap, self.unit) if cap in PER_UNIT_CAPS else cap

    def array_key(self, array):
        return (array, self.client_unit) if array in PER_UNIT_ARRAYS else array

    def apply(self, name, args):
        """Applies one call; returns (kind, label) for a redundant one, kind
        'state' or 'other', else None."""
        if name in ("glEnable", "glDisable") and args:
            cap, want = args[0], name == "glEnable"
            key = self.cap_key(cap)
            was = self.caps.get(key, cap in ON_BY_DEFAULT)
            self.caps[key] = want
            if was == want:
                unit = " unit %d" % self.unit if cap in PER_UNIT_CAPS else ""
                return "state", "%s(%s)%s" % (name, cap, unit)
            return None
        if name == "glDepthFunc" and args:
            same, self.depth_func = self.depth_func == args[0], args[0]
            return ("state", "glDepthFunc(%s)" % args[0]) if same else None
        if name == "glFrontFace" and args:
            same, self.front_face = self.front_face == args[0], args[0]
            return ("state", "glFrontFace(%s)" % args[0]) if same else None
        if name == "glDepthMask" and args:
            value = "GL_TRUE" if args[0] in ("GL_TRUE", "1", "true") else "GL_FALSE"
            same, self.depth_mask = self.depth_mask == value, value
            return ("state", "glDepthMask(%s)" % value) if same else None
        if name in ("glActiveTexture", "glActiveTextureARB") and args:
            unit = unit_of(args[0])
            if unit is None:
                return None
            same, self.unit = self.unit == unit, unit
            return ("state", "%s(%s)" % (name, args[0])) if same else None
        if name in ("glClientActiveTexture", "glClientActiveTextureARB") and args:
            unit = unit_of(args[0])
            if unit is None:
                return None
            same, self.client_unit = self.client_unit == unit, unit
            return ("other", "%s(%s)" % (name, args[0])) if same else None
        if name == "glBindTexture" and len(args) == 2:
            key = (self.unit, args[0])
            same = self.bound.get(key, "0") == args[1]
            self.bound[key] = args[1]
            return ("other", "glBindTexture(%s, %s) unit %d" % (args[0], args[1], self.unit)) if same else None
        if name == "glBindProgramARB" and len(args) == 2:
            same = self.programs.get(args[0], "0") == args[1]
            self.programs[args[0]] = args[1]
            return ("other", "glBindProgramARB(%s, %s)" % (args[0], args[1])) if same else None
        if name in ("glEnableClientState", "glDisableClientState") and args:
            key, want = self.array_key(args[0]), name == "glEnableClientState"
            was = self.arrays.get(key, False)
            self.arrays[key] = want
            if was == want:
                unit = " unit %d" % self.client_unit if args[0] in PER_UNIT_ARRAYS else ""
                return "other", "%s(%s)%s" % (name, args[0], unit)
        return None


class Frame:
    def __init__(self, index):
        self.index = index
        self.calls = 0
        self.redundant = collections.Counter()  # label -> count ('state')
        self.other = collections.Counter()  # label -> count ('other')
        self.stacks = collections.defaultdict(collections.Counter)  # label -> stack -> count


def parse_dump(lines):
    """Frames of the trace (the last one is the partial frame up to the end)."""
    contexts = {}
    state = None
    frames = [Frame(0)]
    last = None  # (frame, label) of the last redundant call, for its backtrace
    in_trace = False
    in_string = False  # inside a string argument that runs over several lines
    stack = []

    def close_stack():
        if last and stack:
            last[0].stacks[last[1]][tuple(stack)] += 1

    for line in lines:
        line = line.rstrip("\n")
        if in_string:
            in_string = line.count('"') % 2 == 0
            continue
        if line == "Backtrace:":
            in_trace = True
            stack = []
            continue
        m = CALL_RE.match(line)
        if not m:
            if in_trace and line and line != "?":
                stack.append(line.strip())
            continue
        if in_trace:
            close_stack()
            in_trace = False
            stack = []
        last = None
        _, name, rest = m.groups()
        if rest.count('"') % 2:
            in_string = True
        if rest.endswith(" // fake"):
            continue
        full = ARGS_RE.match(rest)
        args = split_args(full.group(1)) if full and not in_string else []
        if name == "glXMakeCurrent" or name == "glXMakeContextCurrent":
            ctx = args[-1] if args else "NULL"
            if ctx in ("NULL", "0", "0x0"):
                state = None
            else:
                state = contexts.setdefault(ctx, ContextState())
            continue
        if name.startswith("glX"):
            if name == "glXSwapBuffers":
                frames.append(Frame(len(frames)))
            continue
        frame = frames[-1]
        frame.calls += 1
        if state is None:
            continue
        found = state.apply(name, args)
        if found:
            kind, label = found
            (frame.redundant if kind == "state" else frame.other)[label] += 1
            last = (frame, label)
    if in_trace:
        close_stack()
    return frames


FRAME_RE = re.compile(r"^(\S+?)(?:: (.+?))?\+(0x[0-9a-fA-F]+)(?:: (.+))?$")


def short_function(fn):
    """nv::Light::apply() -> nv::Light::apply (arguments dropped)."""
    depth, out = 0, []
    for ch in fn:
        if ch == "(":
            depth += 1
        elif ch == ")":
            depth -= 1
        elif depth == 0:
            out.append(ch)
    return "".join(out).strip() or fn


def short_path(where):
    where = re.sub(r" \(discriminator \d+\)", "", where)
    return os.path.relpath(where, ROOT) if where.startswith(ROOT + os.sep) else where


class Symboliser:
    """Turns apitrace's backtrace lines of the program into function (file:line).

    apitrace resolves frames itself when the program has debug information
    ("./nivora2: fn+0x..: file:line"); other frames are "./nivora2+offset"
    or "./nivora2: symbol+offset" and go through addr2line."""

    def __init__(self, program):
        self.program = os.path.realpath(program)
        self.base = os.path.basename(program)
        self.symbols = {}
        if shutil.which("nm"):
            for flags in (["-C"], []):
                out = subprocess.run(["nm"] + flags + ["--defined-only", self.program], capture_output=True,
                                     text=True).stdout
                for row in out.splitlines():
                    parts = row.split(" ", 2)
                    if len(parts) == 3:
                        try:
                            self.symbols.setdefault(parts[2], int(parts[0], 16))
                        except ValueError:
                            pass
        self.cache = {}

    def own(self, frame_line):
        m = FRAME_RE.match(frame_line)
        return m if m and os.path.basename(m.group(1)) == self.base else None

    def address(self, frame_line):
        m = self.own(frame_line)
        if not m:
            return None
        offset = int(m.group(3), 16)
        if m.group(2):
            start = self.symbols.get(m.group(2))
            return None if start is None else start + offset
        return offset

    def resolve(self, addresses):
        todo = sorted({a for a in addresses if a is not None and a not in self.cache})
        if todo and shutil.which("addr2line"):
            # Return addresses point after the call: look one byte back.
            r = subprocess.run(["addr2line", "-f", "-C", "-e", self.program] + ["0x%x" % (a - 1) for a in todo],
                               capture_output=True, text=True)
            rows = r.stdout.splitlines()
            for i, a in enumerate(todo):
                fn = rows[2 * i] if 2 * i < len(rows) else "??"
                where = rows[2 * i + 1] if 2 * i + 1 < len(rows) else "??:0"
                fn = short_function(fn) if fn != "??" else "0x%x" % a
                self.cache[a] = fn if where.startswith("??") else "%s (%s)" % (fn, short_path(where))
        for a in todo:
            self.cache.setdefault(a, "0x%x" % a)

    def describe(self, stack, depth):
        names = []
        for frame_line in stack:
            m = self.own(frame_line)
            if not m:
                continue
            if m.group(2) and m.group(4) and not m.group(4).startswith("??"):
                names.append("%s (%s)" % (short_function(m.group(2)), short_path(m.group(4))))
            else:
                a = self.address(frame_line)
                self.resolve([a])
                names.append(self.cache.get(a, frame_line) if a is not None else frame_line)
            if len(names) == depth:
                break
        return " <- ".join(names) if names else "(no frame in the program)"


ROOT = os.path.realpath(os.path.join(HERE, "..", ".."))


def close_and_wait(p, attempts=5, seconds=4.0):
    """Closes the window as a window manager does; the close is sent again
    when the program is still running after a while (a close message is
    now and then not acted on). Returns the exit code, None if it never ended."""
    for _ in range(attempts):
        p.close()
        try:
            code = p.proc.wait(seconds)
            p.out.close()
            return code
        except subprocess.TimeoutExpired:
            continue
    p.kill()
    p.out.close()
    return None


def run_startup_bench(x, build, frames, timeout):
    exe = os.path.join(build, "bench", "frame", "bench_startup")
    print("== start-up benchmark (%s, %d frames)" % (exe, frames))
    if not os.path.exists(exe):
        print("   missing: build the target bench_startup first")
        return False
    run_dir = nvrun.copy_run_dir(os.path.join(build, "run"))
    # The program finds data.rar and ini/ beside itself, so the bench runs from the run folder too.
    shutil.copy2(exe, run_dir)
    exe = os.path.join(run_dir, "bench_startup")
    try:
        r = subprocess.run([exe, str(frames)], cwd=run_dir, env=x.env(), capture_output=True, text=True,
                           timeout=timeout)
    except subprocess.TimeoutExpired:
        print("   bench_startup did not finish in %d s" % timeout)
        return False
    finally:
        shutil.rmtree(run_dir, ignore_errors=True)
    sys.stdout.write(r.stdout)
    if r.returncode != 0:
        print("   bench_startup failed (exit %d):" % r.returncode)
        sys.stdout.write(r.stderr[-2000:])
        return False
    return True


def run_program_fps(x, build, seconds):
    print("\n== the real program for %.0f s" % seconds)
    run_dir = nvrun.copy_run_dir(os.path.join(build, "run"))
    try:
        p = nvrun.Program(x, run_dir)
        if p.wait_window() is None:
            print("   the window did not appear")
            p.kill()
            return False
        time.sleep(seconds)
        code = close_and_wait(p)
        log = p.read("nivora2.log")
        m = re.search(r"has drawn (\d+) frames in (\d+) seconds, average FPS : ([0-9.]+)", log)
        if not m:
            print("   no frame statistics in nivora2.log (exit code %s)" % code)
            return False
        print("  %-48s %10s" % ("frames drawn", m.group(1)))
        print("  %-48s %10s" % ("seconds (whole, since loading ended)", m.group(2)))
        print("  %-48s %10.1f" % ("average FPS (nivora2.log)", float(m.group(3))))
        return code == 0
    finally:
        shutil.rmtree(run_dir, ignore_errors=True)


def build_minimal(out_dir):
    """The minimal SDL2 + GL program, compiled into out_dir; its path or None."""
    source = os.path.join(HERE, "first_frame_minimal.c")
    exe = os.path.join(out_dir, "first_frame_minimal")
    flags = subprocess.run(["sdl2-config", "--cflags", "--libs"], capture_output=True, text=True)
    if flags.returncode != 0:
        print("   sdl2-config failed: %s" % flags.stderr.strip())
        return None
    r = subprocess.run(["cc", "-O2", "-o", exe, source] + flags.stdout.split() + ["-lGL"],
                       capture_output=True, text=True)
    if r.returncode != 0:
        print("   the minimal program did not build:\n%s" % r.stderr[-2000:])
        return None
    return exe


def one_first_frame(x, build, probe, timeout=30.0, program=None, args=None, cache=None):
    """Milliseconds from exec to the end of the first buffer swap, or None.
    program: an executable run in place of the build's (in a copy of its
    run folder, under the program's name), with args. cache: the cache
    folder the program keeps its hatching levels in (the server's when None)."""
    run_dir = nvrun.copy_run_dir(os.path.join(build, "run"))
    if program:
        shutil.copy2(program, os.path.join(run_dir, "nivora2"))
    stamp = os.path.join(run_dir, "first-frame.ns")
    try:
        env = {"LD_PRELOAD": probe, "NV_FIRST_FRAME_FILE": stamp}
        if cache:
            env["XDG_CACHE_HOME"] = cache
        start = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
        argv = [os.path.join(run_dir, "nivora2")] + args if args else None
        p = nvrun.Program(x, run_dir, env, args=argv)
        end = time.time() + timeout
        text = ""
        while time.time() < end and p.proc.poll() is None:
            if os.path.exists(stamp):
                with open(stamp) as f:
                    text = f.read()
                if text.endswith("\n"):
                    break
            time.sleep(0.005)
        if p.wait_window(10.0) is None or close_and_wait(p) is None:
            p.kill()
        if not text.endswith("\n"):
            return None
        return (int(text) - start) / 1e6
    finally:
        shutil.rmtree(run_dir, ignore_errors=True)


def run_first_frame(x, build, baseline, runs):
    """Returns the median and the ratio over the minimal program for build
    (None for what was not measured)."""
    probe = os.path.join(build, "bench", "frame", "libnv_first_frame_probe.so")
    print("\n== exec to first frame, %d runs, alternating with a minimal SDL2 + GL program%s" %
          (runs, " and the baseline" if baseline else ""))
    if not os.path.exists(probe):
        print("   missing: build the target nv_first_frame_probe first")
        return None, None
    tmp = tempfile.mkdtemp(prefix="nvminimal-")
    try:
        minimal = build_minimal(tmp)
        builds = [("this build", build, None, None)]
        if minimal:
            builds.append(("minimal", build, minimal, None))
            builds.append(("textured", build, minimal, ["--textured"]))
        if baseline:
            builds.append(("baseline", baseline, None, None))
        times = {label: [] for label, _, _, _ in builds}
        # One untimed run of each first: what the programs keep between runs
        # (Mesa's shader cache, the hatching levels) is there for every timed one,
        # as it is for a user's every start after the first. Each build keeps its
        # levels apart: both are "nivora2", and one build's entry is not the other's.
        caches = {label: os.path.join(x.cache, "%d" % i) for i, (label, _, _, _) in enumerate(builds)}
        for label, b, program, args in builds:
            one_first_frame(x, b, probe, program=program, args=args, cache=caches[label])
        rounds = []  # label -> ms, one per round
        for i in range(runs):
            k = i % len(builds)
            rounds.append({})
            for label, b, program, args in builds[k:] + builds[:k]:  # the order turns each round
                ms = one_first_frame(x, b, probe, program=program, args=args, cache=caches[label])
                if ms is None:
                    print("   %s: no first frame seen" % label)
                    continue
                times[label].append(ms)
                rounds[-1][label] = ms
                print("  run %-2d %-12s %10.1f ms" % (i + 1, label, ms))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    medians = {}
    for label, _, _, _ in builds:
        t = sorted(times[label])
        if t:
            medians[label] = t[len(t) // 2]
            print("  %-48s %10.1f ms (of %d; fastest %.1f, slowest %.1f)" %
                  ("median, " + label, medians[label], len(t), t[0], t[-1]))
    ratio = None
    if "minimal" in medians:
        for label in ("this build", "baseline", "textured"):
            if label in medians:
                r = medians[label] / medians["minimal"]
                print("  %-48s %10.2f" % (label + " / minimal", r))
                if label == "this build":
                    ratio = r
    if "baseline" in medians and "this build" in medians:
        print("  %-48s %10.2f" % ("this build / baseline", medians["this build"] / medians["baseline"]))
    # The same ratios taken within each round (runs next to each other), with
    # their quartiles: how far one round's ratio strays.
    for label, over in (("this build", "minimal"), ("baseline", "minimal"), ("this build", "baseline")):
        q = quartiles([r[label] / r[over] for r in rounds if label in r and over in r])
        if q:
            print("  %-48s %10.2f (quartiles %.2f to %.2f)" % ("per round, %s / %s" % (label, over), q[1], q[0],
                                                                q[2]))
    return medians.get("this build"), ratio


def quartiles(values):
    """(first quartile, median, third quartile), None for no values."""
    v = sorted(values)
    if not v:
        return None

    def at(f):
        x = f * (len(v) - 1)
        i = int(x)
        return v[i] if i + 1 >= len(v) else v[i] + (v[i + 1] - v[i]) * (x - i)

    return at(0.25), at(0.5), at(0.75)


class TracedProgram(nvrun.Program):
    """The program started under apitrace; the rest as nvrun drives it."""

    def __init__(self, xvfb, run_dir, trace, backtrace):
        self.x = xvfb
        self.run_dir = run_dir
        env = xvfb.env()
        if backtrace:
            env["APITRACE_BACKTRACE"] = " ".join(STATE_FUNCTIONS + OTHER_FUNCTIONS)
        self.out = open(os.path.join(run_dir, "stderr.txt"), "w")
        self.proc = subprocess.Popen(["apitrace", "trace", "-o", trace, os.path.join(run_dir, "nivora2")],
                                     cwd=run_dir, env=env, stdout=self.out, stderr=subprocess.STDOUT)
        self.window = None


def print_counter(title, counter, frames, stacks, symboliser, depth):
    """Each redundant call with its rate (per frame, or a count for one frame)
    and, with backtraces, the program functions that issued it."""
    print(title)
    if not counter:
        print("    none")
        return

    def rate(n):
        return "%6.2f per frame" % (n / float(frames)) if frames > 1 else "%6d times" % n

    for label, n in sorted(counter.items(), key=lambda kv: (-kv[1], kv[0])):
        print("    %-52s %s" % (label, rate(n)))
        if symboliser is not None:
            for stack, k in stacks[label].most_common(3):
                print("        %s from %s" % (rate(k).strip(), symboliser.describe(stack, depth)))


def run_trace(x, build, seconds, skip, shown, backtrace, depth, keep):
    print("\n== GL calls of the real program (apitrace, %.0f s)" % seconds)
    if not shutil.which("apitrace"):
        print("   apitrace is not installed")
        return False
    run_dir = nvrun.copy_run_dir(os.path.join(build, "run"))
    trace = os.path.join(run_dir, "nivora2.trace")
    keep_run_dir = False  # kept for a look when the program did not start
    try:
        p = TracedProgram(x, run_dir, trace, backtrace)
        if p.wait_window(60.0) is None:
            print("   the window did not appear under apitrace; see %s" % os.path.join(run_dir, "stderr.txt"))
            p.kill()
            keep_run_dir = True
            return False
        time.sleep(seconds)
        code = close_and_wait(p, seconds=10.0)
        if not os.path.exists(trace):
            print("   no trace was written (exit code %s)" % code)
            return False
        dump = subprocess.run(["apitrace", "dump", "--color=never", "--arg-names=no", trace],
                              capture_output=True, text=True)
        frames = parse_dump(dump.stdout.splitlines())
        if keep:
            shutil.copy2(trace, os.path.join(keep, "nivora2.trace"))
            with open(os.path.join(keep, "nivora2.dump.txt"), "w") as f:
                f.write(dump.stdout)
            print("   trace and dump kept in %s" % keep)

        complete = frames[:-1]  # the last one runs into shutdown
        steady = complete[1 + skip:]
        if not steady:
            print("   only %d frames in the trace: nothing steady to show (try more --trace-seconds)" %
                  len(complete))
            return False
        print("  frames in the trace: %d (frame 0 = start-up and first frame, %d GL calls)" %
              (len(complete), frames[0].calls))
        print("  %-8s %12s %20s %16s" % ("frame", "GL calls", "redundant state", "other redundant"))
        for f in steady[:shown]:
            print("  %-8d %12d %20d %16d" % (f.index, f.calls, sum(f.redundant.values()), sum(f.other.values())))
        n = len(steady)
        total_calls = sum(f.calls for f in steady)
        state = collections.Counter()
        other = collections.Counter()
        stacks = collections.defaultdict(collections.Counter)
        for f in steady:
            state.update(f.redundant)
            other.update(f.other)
            for label, st in f.stacks.items():
                stacks[label].update(st)
        print("  %d steady frames: %.1f GL calls per frame (%d to %d), %.2f redundant state calls, "
              "%.2f other redundant" % (n, total_calls / float(n), min(f.calls for f in steady),
                                        max(f.calls for f in steady), sum(state.values()) / float(n),
                                        sum(other.values()) / float(n)))
        symboliser = Symboliser(os.path.join(run_dir, "nivora2")) if backtrace else None
        print_counter("\n  redundant state calls in steady frames:", state, n, stacks, symboliser, depth)
        print_counter("\n  other redundant calls in steady frames (binds, client arrays; not cached):", other, n,
                      stacks, symboliser, depth)
        print_counter("\n  redundant state calls in frame 0 (start-up and first frame):", frames[0].redundant, 1,
                      frames[0].stacks, symboliser, depth)
        return code == 0
    finally:
        if not keep_run_dir:
            shutil.rmtree(run_dir, ignore_errors=True)


SELF_TEST_DUMP = """\
1 glXMakeCurrent(0x1, 2, 0xaaa) = True
2 glEnable(GL_DEPTH_TEST)
3 glDepthFunc(GL_LEQUAL)
4 glEnable(GL_TEXTURE_2D)
5 glXSwapBuffers(0x1, 2)
6 glEnable(GL_DEPTH_TEST)
Backtrace:
./nivora2+0x10
?
7 glActiveTextureARB(GL_TEXTURE1)
8 glEnable(GL_TEXTURE_2D)
9 glActiveTextureARB(GL_TEXTURE0)
10 glEnable(GL_TEXTURE_2D)
11 glDisable(GL_TEXTURE_3D)
12 glDepthFunc(GL_LEQUAL)
13 glDepthFunc(GL_LESS)
14 glDisable(GL_DITHER)
15 glDisable(GL_DITHER)
16 glViewport(0, 0, 8, 8) // fake
17 glBindTexture(GL_TEXTURE_2D, 3)
18 glBindTexture(GL_TEXTURE_2D, 3)
19 glProgramStringARB(GL_VERTEX_PROGRAM_ARB, GL_PROGRAM_FORMAT_ASCII_ARB, 20, "!!ARBvp1.0
MOV result.color, vertex.color;
END")
21 glXSwapBuffers(0x1, 2)
22 glXMakeCurrent(0x1, 2, 0xbbb) = True
23 glDepthFunc(GL_LESS)
24 glXSwapBuffers(0x1, 2)
"""


def self_test():
    """The state tracker on a hand-made dump; prints what differs."""
    frames = parse_dump(SELF_TEST_DUMP.splitlines())
    expect = [
        (0, 3, {}, {}),
        (1, 13, {"glEnable(GL_DEPTH_TEST)": 1, "glEnable(GL_TEXTURE_2D) unit 0": 1,
                 "glDisable(GL_TEXTURE_3D) unit 0": 1, "glDepthFunc(GL_LEQUAL)": 1, "glDisable(GL_DITHER)": 1},
         {"glBindTexture(GL_TEXTURE_2D, 3) unit 0": 1}),
        (2, 1, {"glDepthFunc(GL_LESS)": 1}, {}),  # a new context starts from the defaults
    ]
    faults = []
    for index, calls, state, other in expect:
        f = frames[index]
        if f.calls != calls:
            faults.append("frame %d: %d calls, expected %d" % (index, f.calls, calls))
        if dict(f.redundant) != state:
            faults.append("frame %d: redundant %s, expected %s" % (index, dict(f.redundant), state))
        if dict(f.other) != other:
            faults.append("frame %d: other %s, expected %s" % (index, dict(f.other), other))
    stacks = frames[1].stacks.get("glEnable(GL_DEPTH_TEST)", {})
    if list(stacks) != [("./nivora2+0x10",)]:
        faults.append("backtrace of the redundant glEnable: %s" % list(stacks))
    sym = Symboliser.__new__(Symboliser)
    sym.base, sym.symbols = "nivora2", {"main": 0x1000}
    for line, want in (("./nivora2+0xaa48", 0xaa48), ("./nivora2: main+0xec", 0x10ec),
                       ("/lib/x86_64-linux-gnu/libc.so.6: __libc_start_main+0x84: x.c:360", None)):
        if sym.address(line) != want:
            faults.append("address of %r: %r, expected %r" % (line, sym.address(line), want))
    for fault in faults:
        print("self-test: " + fault)
    print("self-test: %s" % ("failed" if faults else "passed"))
    return 1 if faults else 0


def main():
    ap = argparse.ArgumentParser(
        description=__doc__,
        epilog="Example: /usr/bin/python3 %(prog)s /tmp/build   (a build with NV_PRODUCT=ON: BUILD_DIR/run holds "
               "nivora2, ini/ and data.rar, and BUILD_DIR/bench/frame/bench_startup exists). Exit code 0 when "
               "every part ran; redundant calls are reported, not failed on.",
        formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("build_dir", metavar="BUILD_DIR", help="the CMake build folder")
    ap.add_argument("--self-test", action="store_true",
                    help="check the trace reader on a hand-made dump and exit (no BUILD_DIR needed)")
    ap.add_argument("--frames", type=int, default=300, help="frames bench_startup renders (default 300)")
    ap.add_argument("--fps-seconds", type=float, default=8.0,
                    help="how long the real program runs for its average FPS (default 8)")
    ap.add_argument("--trace-seconds", type=float, default=4.0, help="how long it runs under apitrace (default 4)")
    ap.add_argument("--skip", type=int, default=5, help="frames after frame 0 left out as warm-up (default 5)")
    ap.add_argument("--show", type=int, default=5, help="steady frames listed one by one (default 5)")
    ap.add_argument("--no-backtrace", action="store_true", help="do not record where redundant calls come from")
    ap.add_argument("--depth", type=int, default=3, help="program functions shown per call stack (default 3)")
    ap.add_argument("--keep", metavar="DIR", help="keep the trace and its dump in DIR")
    ap.add_argument("--runs", type=int, default=7, help="first-frame runs of each build (default 7)")
    ap.add_argument("--baseline", metavar="OTHER_BUILD",
                    help="another build folder whose program is timed to the first frame in turn with this one")
    ap.add_argument("--only", choices=["startup", "fps", "first-frame", "trace"], action="append",
                    help="run only this part (may be repeated)")
    if "--self-test" in sys.argv[1:]:
        return self_test()
    a = ap.parse_args()
    build = os.path.abspath(a.build_dir)
    if not os.path.exists(os.path.join(build, "run", "nivora2")):
        ap.error("%s has no run/nivora2: build the program first" % build)
    if a.keep:
        os.makedirs(a.keep, exist_ok=True)
    parts = a.only or ["startup", "fps", "first-frame", "trace"]
    baseline = os.path.abspath(a.baseline) if a.baseline else None
    if baseline and not os.path.exists(os.path.join(baseline, "run", "nivora2")):
        ap.error("%s has no run/nivora2" % baseline)
    first_frame = ratio = None
    ok = True
    with nvrun.Xvfb() as x:
        if "startup" in parts:
            ok = run_startup_bench(x, build, a.frames, 300) and ok
        if "fps" in parts:
            ok = run_program_fps(x, build, a.fps_seconds) and ok
        if "first-frame" in parts:
            first_frame, ratio = run_first_frame(x, build, baseline, max(1, a.runs))
            ok = first_frame is not None and ratio is not None and ok
        if "trace" in parts:
            ok = run_trace(x, build, a.trace_seconds, a.skip, a.show, not a.no_backtrace, a.depth,
                           os.path.abspath(a.keep) if a.keep else None) and ok
    if first_frame is not None:
        print("first-frame-ms %.1f" % first_frame)
    if ratio is not None:
        print("first-frame-ratio %.2f" % ratio)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
