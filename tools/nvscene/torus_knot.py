#!/usr/bin/env python3
"""Writes a (p, q) torus knot as a Wavefront OBJ: a tube swept along the knot,
positions and quads only, so nvscene generates its normals and texture
coordinates. Used for the README's picture and the converter's benchmark.

    torus_knot.py OUTPUT.obj [--segments N] [--sides M] [--p P] [--q Q] [--normals]

With --normals the file also has the tube's normals and texture coordinates
in world lengths (u along the knot, v around the tube).

N x M quads (2 N M triangles): the defaults give 9 600 triangles; 1000 x 500
gives one million.
"""
import argparse
import math


def knot(t, p, q):
    r = 2.0 + math.cos(q * t)
    return (r * math.cos(p * t), r * math.sin(p * t), -math.sin(q * t))


def sub(a, b):
    return (a[0] - b[0], a[1] - b[1], a[2] - b[2])


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def unit(a):
    n = math.sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2])
    return (a[0] / n, a[1] / n, a[2] / n)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("output")
    ap.add_argument("--segments", type=int, default=240)
    ap.add_argument("--sides", type=int, default=20)
    ap.add_argument("--p", type=int, default=2)
    ap.add_argument("--q", type=int, default=3)
    ap.add_argument("--radius", type=float, default=0.45)
    ap.add_argument("--normals", action="store_true")
    a = ap.parse_args()
    n, m = a.segments, a.sides
    with open(a.output, "w") as f:
        f.write("# (%d, %d) torus knot, %d x %d quads\n" % (a.p, a.q, n, m))
        along = 0.0
        for i in range(n):
            t = 2.0 * math.pi * i / n
            c = knot(t, a.p, a.q)
            ahead = knot(t + 1e-3, a.p, a.q)
            tangent = unit(sub(ahead, c))
            # The frame leans on the direction to the knot's axis, which is
            # never parallel to the tangent of a torus knot.
            side = unit(cross(tangent, (0.0, 0.0, 1.0)))
            up = cross(side, tangent)
            for j in range(m):
                s = 2.0 * math.pi * j / m
                cs, sn = math.cos(s), math.sin(s)
                out = tuple(side[k] * cs + up[k] * sn for k in range(3))
                f.write("v %.6f %.6f %.6f\n" % tuple(c[k] + out[k] * a.radius for k in range(3)))
                if a.normals:
                    f.write("vn %.6f %.6f %.6f\n" % out)
                    f.write("vt %.6f %.6f\n" % (along, s * a.radius))
            nxt = knot(2.0 * math.pi * (i + 1) / n, a.p, a.q)
            along += math.sqrt(sum((nxt[k] - c[k]) ** 2 for k in range(3)))
        for i in range(n):
            i2 = (i + 1) % n
            for j in range(m):
                j2 = (j + 1) % m
                a1, b1, c1, d1 = i * m + j + 1, i2 * m + j + 1, i2 * m + j2 + 1, i * m + j2 + 1
                if a.normals:
                    f.write("f %d/%d/%d %d/%d/%d %d/%d/%d %d/%d/%d\n" % ((a1,) * 3 + (b1,) * 3 + (c1,) * 3 + (d1,) * 3))
                else:
                    f.write("f %d %d %d %d\n" % (a1, b1, c1, d1))


if __name__ == "__main__":
    main()
