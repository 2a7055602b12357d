#include "tools/avion/Aeroplane.h"

#include "geometry/FieldUv.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <unordered_map>

namespace nv {
namespace {

constexpr double kPi = 3.14159265358979323846;

P3 make(double x, double y, double z) {
    return P3{static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
}
P3 operator+(P3 a, P3 b) { return P3{a.x + b.x, a.y + b.y, a.z + b.z}; }
P3 operator-(P3 a, P3 b) { return P3{a.x - b.x, a.y - b.y, a.z - b.z}; }
P3 operator*(P3 a, float s) { return P3{a.x * s, a.y * s, a.z * s}; }
bool operator==(P3 a, P3 b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
float dot(P3 a, P3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
P3 cross(P3 a, P3 b) { return P3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float length(P3 a) { return std::sqrt(dot(a, a)); }
P3 normalised(P3 a) {
    const float l = length(a);
    return l > 0.0f ? a * (1.0f / l) : a;
}

// An orthonormal frame: origin, main axis and two cross axes.
struct Frame {
    P3 o, a, x, y;
};

// All coordinates are combined in double precision from the same inputs, so
// points that must coincide (seams, poles, cap rings) come out bit-identical.
P3 place(const Frame& f, double along, double cx, double cy) {
    return make(f.o.x + double(f.a.x) * along + double(f.x.x) * cx + double(f.y.x) * cy,
                f.o.y + double(f.a.y) * along + double(f.x.y) * cx + double(f.y.y) * cy,
                f.o.z + double(f.a.z) * along + double(f.x.z) * cx + double(f.y.z) * cy);
}

// Rows run along the part's main direction, columns around it.
using Grid = std::vector<std::vector<P3>>;

void addTriangle(AeroplanePart& part, const SurfacePoint& a, const SurfacePoint& b,
                 const SurfacePoint& c) {
    // Collapsed corners (poles) would only add zero-area triangles.
    if (a.p == b.p || b.p == c.p || c.p == a.p) return;
    part.triangles.push_back(SurfaceTriangle{{a, b, c}});
}

// Texture coordinates are arc lengths: u along the rows' direction per
// column, v around each row, both in world units. With `centred`, v counts
// from the middle column of each row, halving the shear that rows of
// changing length give the columns furthest from where v starts.
void addGrid(AeroplanePart& part, const Grid& g, bool centred = false) {
    const size_t rows = g.size();
    const size_t cols = g[0].size();
    std::vector<std::vector<SurfacePoint>> s(rows, std::vector<SurfacePoint>(cols));
    for (size_t i = 0; i < rows; ++i) {
        for (size_t j = 0; j < cols; ++j) {
            SurfacePoint& sp = s[i][j];
            sp.p = g[i][j];
            sp.u = i == 0 ? 0.0f : s[i - 1][j].u + length(g[i][j] - g[i - 1][j]);
            sp.v = j == 0 ? 0.0f : s[i][j - 1].v + length(g[i][j] - g[i][j - 1]);
        }
        if (centred) {
            const float middle = s[i][cols / 2].v;
            for (size_t j = 0; j < cols; ++j) s[i][j].v -= middle;
        }
    }
    for (size_t i = 0; i + 1 < rows; ++i) {
        for (size_t j = 0; j + 1 < cols; ++j) {
            addTriangle(part, s[i][j], s[i + 1][j], s[i + 1][j + 1]);
            addTriangle(part, s[i][j], s[i + 1][j + 1], s[i][j + 1]);
        }
    }
}

// Closes a ring (last point equal to the first) with a fan; `atEnd` tells
// whether the ring is the grid's last row, which flips the winding to match.
void addCap(AeroplanePart& part, const std::vector<P3>& ring, P3 centre, bool atEnd) {
    P3 n{};
    for (size_t j = 0; j + 1 < ring.size(); ++j) n = n + cross(ring[j] - centre, ring[j + 1] - centre);
    const P3 e1 = normalised(ring[0] - centre);
    const P3 e2 = normalised(cross(normalised(n), e1));
    auto point = [&](P3 p) { return SurfacePoint{p, dot(p - centre, e1), dot(p - centre, e2)}; };
    const SurfacePoint c = point(centre);
    for (size_t j = 0; j + 1 < ring.size(); ++j) {
        if (atEnd) addTriangle(part, c, point(ring[j + 1]), point(ring[j]));
        else addTriangle(part, c, point(ring[j]), point(ring[j + 1]));
    }
}

// Texture coordinates from the plane a triangle faces most: of the frame's
// three axes the one nearest its normal is dropped and the point's world
// coordinates along the other two kept, in frame order. Unlike arc lengths
// around a shrinking section, these never converge on a point.
enum class Facing { Axis, CrossX, CrossY };

// Arc-length coordinates stretching one way more than this are replaced.
constexpr double kMostStretch = 2.5;

Facing facingOf(const SurfaceTriangle& t, const Frame& f) {
    const P3 n = cross(t.c[1].p - t.c[0].p, t.c[2].p - t.c[0].p);
    const float na = std::fabs(dot(n, f.a)), nx = std::fabs(dot(n, f.x)), ny = std::fabs(dot(n, f.y));
    if (na >= nx && na >= ny) return Facing::Axis;
    return nx >= ny ? Facing::CrossX : Facing::CrossY;
}

void projectOnFacingPlane(SurfaceTriangle& t, const Frame& f, Facing facing) {
    for (SurfacePoint& c : t.c) {
        const P3 d = c.p - f.o;
        const float a = dot(d, f.a), x = dot(d, f.x), y = dot(d, f.y);
        switch (facing) {
        case Facing::Axis: c.u = x, c.v = y; break;
        case Facing::CrossX: c.u = a, c.v = y; break;
        case Facing::CrossY: c.u = a, c.v = x; break;
        }
    }
}

// How unevenly a triangle's (u, v) stretch its surface: the larger over the
// smaller singular value of the map from the triangle's plane to (u, v).
double stretchOf(const SurfaceTriangle& t) {
    const P3 e1 = t.c[1].p - t.c[0].p, e2 = t.c[2].p - t.c[0].p;
    const double l1 = length(e1);
    const double b = length(cross(e1, e2)) / (l1 > 0.0 ? l1 : 1.0);
    if (l1 == 0.0 || b == 0.0) return 1.0;
    const double a = dot(e2, e1) / l1;
    const double j11 = (double(t.c[1].u) - t.c[0].u) / l1, j21 = (double(t.c[1].v) - t.c[0].v) / l1;
    const double j12 = (double(t.c[2].u) - t.c[0].u - a * j11) / b;
    const double j22 = (double(t.c[2].v) - t.c[0].v - a * j21) / b;
    const double sum = j11 * j11 + j12 * j12 + j21 * j21 + j22 * j22;
    const double det = std::fabs(j11 * j22 - j12 * j21);
    const double disc = std::sqrt(std::max(0.0, sum * sum - 4.0 * det * det));
    const double small = std::sqrt(std::max(0.0, (sum - disc) / 2.0));
    return small > 0.0 ? std::sqrt((sum + disc) / 2.0) / small : 1e9;
}

double signedVolume(const AeroplanePart& part) {
    double v = 0.0;
    for (const SurfaceTriangle& t : part.triangles)
        v += double(dot(t.c[0].p, cross(t.c[1].p, t.c[2].p)));
    return v / 6.0;
}

// The frames' handedness varies between parts; closed parts are turned so
// their triangles face outwards (counter-clockwise seen from outside).
void orientOutwards(AeroplanePart& part) {
    if (signedVolume(part) >= 0.0) return;
    for (SurfaceTriangle& t : part.triangles) std::swap(t.c[1], t.c[2]);
}

// ---- Bodies of revolution -------------------------------------------------

struct Station {
    double along;   // position on the frame's axis
    double dx, dy;  // centre offset on the cross axes
    double w, h;    // half-width and half-height; both 0 make a pole
};

// Superelliptic cross-sections; the seam lies at `seam` radians (measured
// from the x axis towards y) so it can be put where it is least seen.
AeroplanePart body(const char* name, const Frame& f, const std::vector<Station>& st, int around,
                   double exponent, double seam) {
    Grid g(st.size(), std::vector<P3>(size_t(around) + 1));
    for (size_t i = 0; i < st.size(); ++i) {
        for (int j = 0; j < around; ++j) {
            const double a = seam + 2.0 * kPi * j / around;
            const double c = std::cos(a), s = std::sin(a);
            const double cx = std::copysign(std::pow(std::fabs(c), 2.0 / exponent), c);
            const double cy = std::copysign(std::pow(std::fabs(s), 2.0 / exponent), s);
            g[i][size_t(j)] = place(f, st[i].along, st[i].dx + st[i].w * cx, st[i].dy + st[i].h * cy);
        }
        g[i][size_t(around)] = g[i][0];
    }
    AeroplanePart part{name, {}};
    addGrid(part, g, true);
    if (st.front().w > 0.0 || st.front().h > 0.0)
        addCap(part, g.front(), place(f, st.front().along, st.front().dx, st.front().dy), false);
    if (st.back().w > 0.0 || st.back().h > 0.0)
        addCap(part, g.back(), place(f, st.back().along, st.back().dx, st.back().dy), true);
    // Where the sections shrink towards a pole the arc lengths around them
    // shear and converge: triangles facing along the axis, and any others
    // whose arc lengths stretch them unevenly, take the plane they face.
    for (SurfaceTriangle& t : part.triangles) {
        const Facing facing = facingOf(t, f);
        if (facing == Facing::Axis || stretchOf(t) > kMostStretch) projectOnFacingPlane(t, f, facing);
    }
    orientOutwards(part);
    return part;
}

// Stations bunched towards both ends, where the profiles curve most.
std::vector<double> clustered(int n) {
    std::vector<double> t(size_t(n) + 1);
    for (int k = 0; k <= n; ++k) t[size_t(k)] = 0.5 * (1.0 - std::cos(kPi * k / n));
    t.front() = 0.0;
    t.back() = 1.0;
    return t;
}

AeroplanePart strut(const char* name, P3 top, P3 bottom, double radiusTop, double radiusBottom) {
    const P3 a = normalised(bottom - top);
    const P3 helper = std::fabs(a.x) < 0.9f ? P3{1, 0, 0} : P3{0, 1, 0};
    const P3 x = normalised(cross(helper, a));
    const P3 y = cross(a, x);
    const double len = length(bottom - top);
    const Frame f{top, a, x, y};
    return body(name, f, {{0.0, 0, 0, radiusTop, radiusTop}, {len, 0, 0, radiusBottom, radiusBottom}},
                10, 2.0, 0.0);
}

// ---- Lifting surfaces (wings, tail, fin, blades) --------------------------

struct Airfoil {
    double thicknessRoot, thicknessTip;  // fraction of the chord
    double camber, camberAt;             // NACA 4-digit camber and its place
};

struct LiftingSurface {
    Frame f;  // a: span, x: chord (leading to trailing edge), y: upper side
    double halfSpan;
    bool symmetric;  // span from -halfSpan (else from the root at 0)
    double rootChord;
    double taper;     // chord factor 1 + taper |t|
    double tipPower;  // chord factor sqrt(1 - |t|^tipPower): 2 is elliptic
    double sweep;     // quarter-chord offset along x per unit of |span|
    double dihedralDeg;
    double twistRootDeg, twistTipDeg;  // positive raises the leading edge
    Airfoil foil;
    int stations;
    int sidePoints;  // points per airfoil side
};

double chordAt(const LiftingSurface& w, double t) {
    const double at = std::fabs(t);
    if (at >= 1.0) return 0.0;
    return w.rootChord * (1.0 + w.taper * at) * std::sqrt(1.0 - std::pow(at, w.tipPower));
}

// NACA 4-digit section with a closed trailing edge, as (x, y) pairs from the
// trailing edge over the upper side to the nose and back under the lower
// side; the first and last points are the same trailing-edge point.
std::vector<std::pair<double, double>> airfoil(double thickness, double m, double p, int n) {
    auto camberLine = [&](double x, double& yc, double& slope) {
        if (m == 0.0) {
            yc = 0.0;
            slope = 0.0;
        } else if (x < p) {
            yc = m / (p * p) * (2.0 * p * x - x * x);
            slope = 2.0 * m / (p * p) * (p - x);
        } else {
            yc = m / ((1 - p) * (1 - p)) * ((1 - 2 * p) + 2 * p * x - x * x);
            slope = 2.0 * m / ((1 - p) * (1 - p)) * (p - x);
        }
    };
    auto side = [&](double x, bool upper) {
        const double yt = 5.0 * thickness *
                          (0.2969 * std::sqrt(x) - 0.1260 * x - 0.3516 * x * x + 0.2843 * x * x * x -
                           0.1036 * x * x * x * x);
        double yc, slope;
        camberLine(x, yc, slope);
        const double th = std::atan(slope);
        const double sgn = upper ? 1.0 : -1.0;
        return std::make_pair(x - sgn * yt * std::sin(th), yc + sgn * yt * std::cos(th));
    };
    std::vector<std::pair<double, double>> pts;
    for (int k = n; k >= 0; --k) pts.push_back(side(0.5 * (1.0 - std::cos(kPi * k / n)), true));
    for (int k = 1; k < n; ++k) pts.push_back(side(0.5 * (1.0 - std::cos(kPi * k / n)), false));
    pts.push_back(pts.front());
    return pts;
}

AeroplanePart liftingSurface(const char* name, const LiftingSurface& w) {
    std::vector<double> ts;
    for (int k = 0; k <= w.stations; ++k) {
        ts.push_back(w.symmetric ? -std::cos(kPi * k / w.stations)
                                 : std::sin(0.5 * kPi * k / w.stations));
    }
    ts.front() = w.symmetric ? -1.0 : 0.0;
    ts.back() = 1.0;
    const double tanDihedral = std::tan(w.dihedralDeg * kPi / 180.0);

    // Position of a chord-plane point (fraction x of the chord, height y in
    // chords) at span parameter t.
    auto at = [&](double t, double x, double y) {
        const double s = t * w.halfSpan;
        const double c = chordAt(w, t);
        const double twist =
            (w.twistRootDeg + (w.twistTipDeg - w.twistRootDeg) * std::fabs(t)) * kPi / 180.0;
        const double dc = (x - 0.25) * c, dn = y * c;
        const double rc = dc * std::cos(twist) + dn * std::sin(twist);
        const double rn = -dc * std::sin(twist) + dn * std::cos(twist);
        return place(w.f, s, w.sweep * std::fabs(s) + rc, std::fabs(s) * tanDihedral + rn);
    };

    Grid g;
    for (double t : ts) {
        const double thick =
            w.foil.thicknessRoot + (w.foil.thicknessTip - w.foil.thicknessRoot) * std::fabs(t);
        const auto foil = airfoil(thick, w.foil.camber, w.foil.camberAt, w.sidePoints);
        std::vector<P3> row;
        for (const auto& xy : foil) row.push_back(at(t, xy.first, xy.second));
        row.back() = row.front();
        g.push_back(row);
    }
    AeroplanePart part{name, {}};
    addGrid(part, g);
    if (!w.symmetric) {
        // The root lies inside another part; close it on the camber line.
        const double m = w.foil.camber, p = w.foil.camberAt, x = 0.35;
        const double yc = m == 0.0
                              ? 0.0
                              : (x < p ? m / (p * p) * (2 * p * x - x * x)
                                       : m / ((1 - p) * (1 - p)) * ((1 - 2 * p) + 2 * p * x - x * x));
        addCap(part, g.front(), at(0.0, x, yc), false);
    }
    // Around the airfoil the section shrinks to nothing at the tips and the
    // trailing edge: every triangle takes the plane it faces (upper and lower
    // sides span and chord, the edges span and thickness, the tips chord and
    // thickness).
    for (SurfaceTriangle& t : part.triangles) projectOnFacingPlane(t, w.f, facingOf(t, w.f));
    orientOutwards(part);
    return part;
}

// ---- Tori (tyres) ----------------------------------------------------------

AeroplanePart torus(const char* name, const Frame& f, double major, double minor, int aroundMajor,
                    int aroundMinor) {
    Grid g(size_t(aroundMajor) + 1, std::vector<P3>(size_t(aroundMinor) + 1));
    for (int i = 0; i < aroundMajor; ++i) {
        const double phi = 2.0 * kPi * i / aroundMajor;
        for (int j = 0; j < aroundMinor; ++j) {
            const double psi = 2.0 * kPi * j / aroundMinor;
            const double radial = major + minor * std::cos(psi);
            g[size_t(i)][size_t(j)] =
                place(f, minor * std::sin(psi), radial * std::cos(phi), radial * std::sin(phi));
        }
        g[size_t(i)][size_t(aroundMinor)] = g[size_t(i)][0];
    }
    g[size_t(aroundMajor)] = g[0];
    AeroplanePart part{name, {}};
    addGrid(part, g);
    orientOutwards(part);
    return part;
}

// A wheel: tyre, hub and the leg it hangs from.
void addWheel(std::vector<AeroplanePart>& parts, const char* tag, P3 centre, double major, double minor,
              P3 legTop, P3 legBottom, double legRadius) {
    const Frame axle{centre, P3{1, 0, 0}, P3{0, 0, 1}, P3{0, 1, 0}};
    parts.push_back(torus((std::string(tag) + " tyre").c_str(), axle, major, minor, 20, 10));
    std::vector<Station> hub;
    for (double t : clustered(6)) {
        const double g =
            std::pow(std::max(0.0, 1.0 - std::pow(std::fabs(2.0 * t - 1.0), 2.5)), 1.0 / 2.5);
        const double r = (t == 0.0 || t == 1.0) ? 0.0 : major * 0.95 * g;
        hub.push_back({-minor * 0.9 + 1.8 * minor * t, 0, 0, r, r});
    }
    parts.push_back(body((std::string(tag) + " hub").c_str(), axle, hub, 12, 2.0, 0.0));
    parts.push_back(
        strut((std::string(tag) + " leg").c_str(), legTop, legBottom, legRadius, legRadius * 0.8));
}

// The parts are modelled in convenient units; this brings the whole to the
// size that fills the demonstration's view, texture coordinates included.
constexpr float kModelScale = 1.35f;

void centreAndScale(std::vector<AeroplanePart>& parts) {
    P3 lo{1e30f, 1e30f, 1e30f}, hi{-1e30f, -1e30f, -1e30f};
    for (const AeroplanePart& part : parts)
        for (const SurfaceTriangle& t : part.triangles)
            for (const SurfacePoint& c : t.c) {
                lo = P3{std::min(lo.x, c.p.x), std::min(lo.y, c.p.y), std::min(lo.z, c.p.z)};
                hi = P3{std::max(hi.x, c.p.x), std::max(hi.y, c.p.y), std::max(hi.z, c.p.z)};
            }
    const P3 mid = (lo + hi) * 0.5f;
    for (AeroplanePart& part : parts)
        for (SurfaceTriangle& t : part.triangles)
            for (SurfacePoint& c : t.c) {
                c.p = (c.p - mid) * kModelScale;
                c.u *= kModelScale;
                c.v *= kModelScale;
            }
}

// Texture coordinates along the part's curvature (geometry/FieldUv.h), in
// world units: strokes wrap the fuselage and run along the wings.
void alignTextureCoordinates(AeroplanePart& part) {
    std::vector<geometry::Vec3> points;
    std::vector<geometry::Triangle> triangles;
    points.reserve(part.triangles.size() * 3);
    for (const SurfaceTriangle& t : part.triangles) {
        const uint32_t base = static_cast<uint32_t>(points.size());
        for (const SurfacePoint& c : t.c) points.emplace_back(c.p.x, c.p.y, c.p.z);
        triangles.push_back({base, base + 1, base + 2});
    }
    const geometry::FieldUvResult r = geometry::fieldAlignedUvs(points, triangles);
    for (size_t t = 0; t < part.triangles.size(); ++t)
        for (int k = 0; k < 3; ++k) {
            part.triangles[t].c[k].u = r.uv[6 * t + 2 * size_t(k)];
            part.triangles[t].c[k].v = r.uv[6 * t + 2 * size_t(k) + 1];
        }
}

}  // namespace

std::vector<AeroplanePart> buildAeroplaneParts() {
    std::vector<AeroplanePart> parts;
    const Frame axial{P3{0, 0, 0}, P3{0, 0, 1}, P3{1, 0, 0}, P3{0, 1, 0}};

    // Fuselage: from the cowling face (z = -5.2) to a rounded tail point,
    // widest at the cockpit, its underside rising towards the tail.
    {
        const double z0 = -5.2, z1 = 6.4, tm = 0.28;
        std::vector<Station> st;
        for (double t : clustered(34)) {
            double grow, fall = 1.0;
            if (t < tm) {
                grow = std::pow(std::sin(0.5 * kPi * t / tm), 0.7);
            } else {
                grow = 1.0;
                const double u = (t - tm) / (1.0 - tm);
                fall = std::pow(std::max(0.0, 1.0 - std::pow(u, 1.8)), 0.6);
            }
            double w = (0.47 + (0.78 - 0.47) * grow) * fall;
            double h = (0.55 + (0.92 - 0.55) * grow) * fall;
            if (t == 1.0) w = h = 0.0;
            const double dy = 0.38 * std::pow(t, 1.5);
            st.push_back({z0 + (z1 - z0) * t, 0.0, dy, w, h});
        }
        parts.push_back(body("fuselage", axial, st, 24, 2.4, -0.5 * kPi));
    }

    // Bubble canopy, its lower half inside the fuselage.
    {
        std::vector<Station> st;
        for (double t : clustered(14)) {
            double g = std::pow(std::sin(kPi * std::pow(t, 0.75)), 0.7);
            if (t == 0.0 || t == 1.0) g = 0.0;
            st.push_back({-1.6 + 3.2 * t, 0.0, 0.86, 0.42 * g, 0.52 * g});
        }
        parts.push_back(body("canopy", axial, st, 16, 2.0, -0.5 * kPi));
    }

    // Spinner: an ogive from its point back to the propeller disc.
    {
        std::vector<Station> st;
        for (double t : clustered(10)) {
            const double r = 0.44 * std::sqrt(std::max(0.0, 1.0 - (1.0 - t) * (1.0 - t)));
            st.push_back({-6.35 + 1.13 * t, 0.0, 0.0, r, r});
        }
        parts.push_back(body("spinner", axial, st, 20, 2.0, -0.5 * kPi));
    }

    // Propeller: three twisted blades in the plane z = -5.6.
    for (int k = 0; k < 3; ++k) {
        const double phi = 0.5 * kPi + 2.0 * kPi * k / 3.0;
        const P3 radial = make(std::cos(phi), std::sin(phi), 0.0);
        const P3 tangent = make(-std::sin(phi), std::cos(phi), 0.0);
        LiftingSurface blade{};
        blade.f = Frame{P3{0, 0, -5.6f} + radial * 0.2f, radial, tangent, P3{0, 0, -1}};
        blade.halfSpan = 1.85;
        blade.symmetric = false;
        blade.rootChord = 0.46;
        blade.taper = -0.3;
        blade.tipPower = 4.0;
        blade.twistRootDeg = 34.0;
        blade.twistTipDeg = 10.0;
        blade.foil = {0.14, 0.07, 0.03, 0.4};
        blade.stations = 8;
        blade.sidePoints = 8;
        parts.push_back(liftingSurface(("blade " + std::to_string(k + 1)).c_str(), blade));
    }

    // Elliptic low wing through the fuselage, with dihedral and washout.
    {
        LiftingSurface wing{};
        wing.f = Frame{P3{0, -0.42f, -1.9f}, P3{1, 0, 0}, P3{0, 0, 1}, P3{0, 1, 0}};
        wing.halfSpan = 7.4;
        wing.symmetric = true;
        wing.rootChord = 2.5;
        wing.tipPower = 2.0;
        wing.dihedralDeg = 6.0;
        wing.twistRootDeg = 2.0;
        wing.twistTipDeg = -0.5;
        wing.foil = {0.14, 0.09, 0.02, 0.4};
        wing.stations = 28;
        wing.sidePoints = 16;
        parts.push_back(liftingSurface("wing", wing));
    }

    // Tailplane.
    {
        LiftingSurface tail{};
        tail.f = Frame{P3{0, 0.3f, 5.35f}, P3{1, 0, 0}, P3{0, 0, 1}, P3{0, 1, 0}};
        tail.halfSpan = 2.5;
        tail.symmetric = true;
        tail.rootChord = 1.25;
        tail.tipPower = 2.0;
        tail.foil = {0.10, 0.08, 0.0, 0.4};
        tail.stations = 14;
        tail.sidePoints = 12;
        parts.push_back(liftingSurface("tailplane", tail));
    }

    // Fin, rising from inside the tail with its leading edge swept back.
    {
        LiftingSurface fin{};
        fin.f = Frame{P3{0, 0.3f, 5.0f}, P3{0, 1, 0}, P3{0, 0, 1}, P3{1, 0, 0}};
        fin.halfSpan = 2.0;
        fin.symmetric = false;
        fin.rootChord = 1.6;
        fin.tipPower = 2.0;
        fin.sweep = 0.25;
        fin.foil = {0.10, 0.08, 0.0, 0.4};
        fin.stations = 10;
        fin.sidePoints = 12;
        parts.push_back(liftingSurface("fin", fin));
    }

    // Fixed undercarriage: two main wheels under the wing, a tail wheel.
    for (int side = -1; side <= 1; side += 2) {
        const float s = float(side);
        addWheel(parts, side < 0 ? "left wheel" : "right wheel", P3{2.2f * s, -1.6f, -2.45f}, 0.36, 0.14,
                 P3{1.95f * s, -0.3f, -2.15f}, P3{2.02f * s, -1.6f, -2.45f}, 0.075);
    }
    addWheel(parts, "tail wheel", P3{0.0f, -0.15f, 6.0f}, 0.11, 0.05, P3{0.0f, 0.3f, 5.8f},
             P3{0.0f, -0.15f, 6.0f}, 0.035);

    centreAndScale(parts);
    for (AeroplanePart& part : parts) alignTextureCoordinates(part);
    return parts;
}

SceneFileMesh assembleMesh(const std::vector<AeroplanePart>& parts, float creaseDegrees) {
    const float cosCrease = std::cos(creaseDegrees * float(kPi) / 180.0f);
    auto bits = [](float f) {
        uint32_t b;
        std::memcpy(&b, &f, sizeof b);
        return b;
    };
    struct PosKey {
        uint32_t x, y, z;
        bool operator==(const PosKey& o) const { return x == o.x && y == o.y && z == o.z; }
    };
    struct PosHash {
        size_t operator()(const PosKey& k) const {
            return (size_t(k.x) * 73856093u) ^ (size_t(k.y) * 19349663u) ^ (size_t(k.z) * 83492791u);
        }
    };

    SceneFileMesh mesh;
    mesh.name = kAeroplaneMeshName;
    mesh.shader = kAeroplaneShader;
    std::map<std::vector<uint32_t>, uint32_t> vertexOf;

    for (size_t pi = 0; pi < parts.size(); ++pi) {
        const std::vector<SurfaceTriangle>& tris = parts[pi].triangles;
        std::vector<P3> unit(tris.size());
        std::vector<float> angle(tris.size() * 3);
        std::vector<bool> usable(tris.size());
        std::unordered_map<PosKey, std::vector<size_t>, PosHash> cornersAt;  // corner = 3 * triangle + k
        for (size_t t = 0; t < tris.size(); ++t) {
            const P3 n = cross(tris[t].c[1].p - tris[t].c[0].p, tris[t].c[2].p - tris[t].c[0].p);
            usable[t] = length(n) > 1e-9f;
            unit[t] = normalised(n);
            for (int k = 0; k < 3; ++k) {
                const P3 e1 = normalised(tris[t].c[(k + 1) % 3].p - tris[t].c[k].p);
                const P3 e2 = normalised(tris[t].c[(k + 2) % 3].p - tris[t].c[k].p);
                angle[3 * t + size_t(k)] = std::acos(std::clamp(dot(e1, e2), -1.0f, 1.0f));
                const P3 p = tris[t].c[k].p;
                cornersAt[PosKey{bits(p.x), bits(p.y), bits(p.z)}].push_back(3 * t + size_t(k));
            }
        }
        for (size_t t = 0; t < tris.size(); ++t) {
            if (!usable[t]) continue;  // slivers from rounding would only add noise
            uint32_t corner[3];
            for (int k = 0; k < 3; ++k) {
                const SurfacePoint& sp = tris[t].c[k];
                // Corner-angle weighted average of the faces around this point
                // that meet this face within the crease angle.
                P3 sum{};
                for (size_t other : cornersAt[PosKey{bits(sp.p.x), bits(sp.p.y), bits(sp.p.z)}]) {
                    const size_t ot = other / 3;
                    if (usable[ot] && dot(unit[ot], unit[t]) >= cosCrease)
                        sum = sum + unit[ot] * angle[other];
                }
                P3 n = normalised(sum);
                if (length(n) < 0.5f) n = unit[t];
                const std::vector<uint32_t> key{uint32_t(pi), bits(sp.p.x), bits(sp.p.y),
                                                bits(sp.p.z), bits(sp.u),   bits(sp.v),
                                                bits(n.x),    bits(n.y),    bits(n.z)};
                auto found = vertexOf.find(key);
                if (found == vertexOf.end()) {
                    const uint32_t index = mesh.vertexCount();
                    found = vertexOf.emplace(key, index).first;
                    mesh.positions.insert(mesh.positions.end(), {sp.p.x, sp.p.y, sp.p.z});
                    mesh.texCoords.insert(mesh.texCoords.end(), {sp.u, sp.v});
                    mesh.normals.insert(mesh.normals.end(), {n.x, n.y, n.z});
                }
                corner[k] = found->second;
            }
            mesh.indices.insert(mesh.indices.end(), {corner[0], corner[1], corner[2]});
        }
    }
    return mesh;
}

SceneFileMesh buildAeroplane() {
    SceneFileMesh mesh = assembleMesh(buildAeroplaneParts(), kCreaseDegrees);
    for (int i = 0; i < 3; ++i) mesh.position[i] = kAeroplanePosition[i];
    return mesh;
}

}  // namespace nv
