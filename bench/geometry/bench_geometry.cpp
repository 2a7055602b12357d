// Figures for the converter's texture coordinates (not a test).
//
// On two shapes built here whose lines of curvature are known in closed
// form (a tube around a trefoil knot: its cross-section circles and the
// curves across them; a vase, a surface of revolution tilted off every axis:
// its parallels and meridians) it converts with each --uv mode and prints
//   aligned: share of the area where the direction of increasing u lies
//            within 15 degrees of a principal direction,
//   stretch: share of the area where the longer world length per texture
//            unit is at most 1.5 times the shorter, and the 90th percentile
//            of that ratio,
//   density: coefficient of variation of texture units per world unit
//            over the area, and its area-weighted mean.
// Models given on the command line get stretch and density (their own
// coordinates as `file`). With --cost it writes a tube of N triangles
// (default one million) as OBJ and times nvscene on it with --uv box and
// --uv field as separate processes: wall time and peak resident memory;
// --before NVSCENE adds another build's converter with its defaults.
//
//   bench_geometry [MODEL ...] [--cost [--triangles N] [--before NVSCENE]]
#include "tools/nvscene/SceneConvert.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

struct V {
    double x = 0, y = 0, z = 0;
};
V operator+(V a, V b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V operator-(V a, V b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V operator*(V a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double dot(V a, V b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V cross(V a, V b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double len(V a) { return std::sqrt(dot(a, a)); }
V unit(V a) { return a * (1.0 / len(a)); }

// A shape as an OBJ text, and the tangent of one family of its lines of
// curvature at any point on it.
struct Shape {
    std::string name;
    std::string obj;
    std::function<V(V)> lineOfCurvature;
};

V trefoil(double t) {
    return {std::sin(t) + 2.0 * std::sin(2.0 * t), std::cos(t) - 2.0 * std::cos(2.0 * t),
            -std::sin(3.0 * t)};
}

Shape tube(int segments, int sides) {
    const double radius = 0.4;
    std::ostringstream o;
    o.precision(9);
    std::vector<V> curve(size_t(segments) * 8);
    for (size_t i = 0; i < curve.size(); ++i)
        curve[i] = trefoil(2.0 * kPi * double(i) / double(curve.size()));
    for (int i = 0; i < segments; ++i) {
        const double t = 2.0 * kPi * i / segments;
        const V c = trefoil(t), tangent = unit(trefoil(t + 1e-4) - trefoil(t - 1e-4));
        const V side = unit(cross(tangent, V{0.3, 0.2, 1.0})), up = cross(side, tangent);
        for (int j = 0; j < sides; ++j) {
            const double s = 2.0 * kPi * j / sides;
            const V p = c + (side * std::cos(s) + up * std::sin(s)) * radius;
            o << "v " << p.x << ' ' << p.y << ' ' << p.z << '\n';
        }
    }
    for (int i = 0; i < segments; ++i)
        for (int j = 0; j < sides; ++j) {
            const int i2 = (i + 1) % segments, j2 = (j + 1) % sides;
            o << "f " << i * sides + j + 1 << ' ' << i2 * sides + j + 1 << ' ' << i2 * sides + j2 + 1
              << ' ' << i * sides + j2 + 1 << '\n';
        }
    // The circle through p: around the tangent at the nearest curve point.
    auto circle = [curve](V p) {
        size_t best = 0;
        double d = 1e300;
        for (size_t i = 0; i < curve.size(); ++i) {
            const double e = dot(p - curve[i], p - curve[i]);
            if (e < d) d = e, best = i;
        }
        const V a = curve[(best + curve.size() - 1) % curve.size()],
                b = curve[(best + 1) % curve.size()];
        const V tangent = unit(b - a);
        // The foot of p on the curve, refined along the tangent.
        const V foot = curve[best] + tangent * dot(p - curve[best], tangent);
        return unit(cross(tangent, p - foot));
    };
    return {"trefoil tube", o.str(), circle};
}

// Rotation taking the z axis to `axis`, for the tilted vase.
Shape vase(int rings, int sides) {
    const V axis = unit(V{0.45, 0.7, 0.55});
    const V e1 = unit(cross(axis, V{1, 0, 0})), e2 = cross(axis, e1);
    const V centre{0.3, -0.2, 0.1};
    auto radiusAt = [](double h) { return 0.55 + 0.3 * std::sin(2.4 * h + 0.6) + 0.12 * h; };
    std::ostringstream o;
    o.precision(9);
    for (int i = 0; i <= rings; ++i) {
        const double h = -1.0 + 2.4 * i / rings;
        for (int j = 0; j < sides; ++j) {
            const double s = 2.0 * kPi * j / sides;
            const V p = centre + axis * h + (e1 * std::cos(s) + e2 * std::sin(s)) * radiusAt(h);
            o << "v " << p.x << ' ' << p.y << ' ' << p.z << '\n';
        }
    }
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < sides; ++j) {
            const int j2 = (j + 1) % sides;
            o << "f " << i * sides + j + 1 << ' ' << (i + 1) * sides + j + 1 << ' '
              << (i + 1) * sides + j2 + 1 << ' ' << i * sides + j2 + 1 << '\n';
        }
    auto parallel = [=](V p) { return unit(cross(axis, p - centre)); };
    return {"tilted vase", o.str(), parallel};
}

struct Figures {
    double aligned = -1, stretchShare = 0, stretch90 = 0, densityCv = 0, densityMean = 0;
};

double percentile(std::vector<std::pair<double, double>> v, double share) {
    std::sort(v.begin(), v.end());
    double total = 0, sum = 0;
    for (auto& x : v) total += x.second;
    for (auto& x : v) {
        sum += x.second;
        if (sum >= share * total) return x.first;
    }
    return v.empty() ? 0 : v.back().first;
}

Figures measure(const nv::SceneFileMesh& m, const std::function<V(V)>& line) {
    Figures f;
    double area = 0, aligned = 0, stretchOk = 0, dSum = 0, dSum2 = 0;
    std::vector<std::pair<double, double>> ratios;
    for (size_t t = 0; t + 2 < m.indices.size(); t += 3) {
        V p[3];
        double u[3], v[3];
        for (int k = 0; k < 3; ++k) {
            const uint32_t i = m.indices[t + size_t(k)];
            p[k] = {m.positions[3 * i], m.positions[3 * i + 1], m.positions[3 * i + 2]};
            u[k] = m.texCoords[2 * i];
            v[k] = m.texCoords[2 * i + 1];
        }
        const V n2 = cross(p[1] - p[0], p[2] - p[0]);
        const double a = 0.5 * len(n2);
        if (!(a > 0)) continue;
        const V n = n2 * (1.0 / (2 * a));
        V gu{}, gv{};
        for (int k = 0; k < 3; ++k) {
            const V g = cross(n, p[(k + 2) % 3] - p[(k + 1) % 3]) * (1.0 / (2 * a));
            gu = gu + g * u[k];
            gv = gv + g * v[k];
        }
        // Singular values of the map (texture units per world unit).
        const double e = dot(gu, gu), g = dot(gv, gv), c = dot(gu, gv);
        const double mean = 0.5 * (e + g),
                     rad = std::sqrt(std::max(0.0, 0.25 * (e - g) * (e - g) + c * c));
        const double s1 = std::sqrt(mean + rad), s2 = std::sqrt(std::max(0.0, mean - rad));
        const double ratio = s2 > 0 ? s1 / s2 : 1e9;
        ratios.push_back({ratio, a});
        if (ratio <= 1.5) stretchOk += a;
        const double density = std::sqrt(s1 * s2);
        dSum += a * density;
        dSum2 += a * density * density;
        area += a;
        if (line && len(gu) > 0) {
            const V centre = (p[0] + p[1] + p[2]) * (1.0 / 3.0);
            const V l = line(centre);
            const V d = unit(gu - n * dot(gu, n));
            const double deg = std::acos(std::min(1.0, std::fabs(dot(d, l)))) * 180.0 / kPi;
            if (deg <= 15.0 || deg >= 75.0) aligned += a;
        }
    }
    if (area <= 0) return f;
    if (line) f.aligned = aligned / area;
    f.stretchShare = stretchOk / area;
    f.stretch90 = percentile(ratios, 0.9);
    f.densityMean = dSum / area;
    f.densityCv = std::sqrt(std::max(0.0, dSum2 / area - f.densityMean * f.densityMean)) / f.densityMean;
    return f;
}

void print(const char* shape, const char* mode, const Figures& f, uint32_t triangles) {
    char aligned[32] = "    -";
    if (f.aligned >= 0) std::snprintf(aligned, sizeof aligned, "%5.1f%%", 100 * f.aligned);
    std::printf(
        "%-22s %-9s %8u  aligned %s  stretch<=1.5 on %5.1f%% (90th pct %6.2f)  density cv %5.2f (mean %.3f)\n",
        shape, mode, triangles, aligned, 100 * f.stretchShare, f.stretch90, f.densityCv, f.densityMean);
}

const char* modeName(nv::UvProjection p) {
    switch (p) {
    case nv::UvProjection::Field: return "field";
    case nv::UvProjection::File: return "file";
    case nv::UvProjection::Box: return "box";
    case nv::UvProjection::Cylinder: return "cylinder";
    }
    return "?";
}

// One nvscene run as its own process: wall seconds and peak RSS in MiB.
bool timedRun(const std::vector<std::string>& args, double& seconds, double& mib) {
    const auto t0 = std::chrono::steady_clock::now();
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (!freopen("/dev/null", "w", stdout)) _exit(127);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage use {};
    if (wait4(pid, &status, 0, &use) != pid) return false;
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    mib = double(use.ru_maxrss) / 1024.0;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> models;
    bool cost = false;
    std::string before;
    int costTriangles = 1000000;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--cost") cost = true;
        else if (a == "--triangles" && i + 1 < argc) costTriangles = std::atoi(argv[++i]);
        else if (a == "--before" && i + 1 < argc) before = argv[++i];
        else models.push_back(a);
    }
    const nv::UvProjection modes[] = {nv::UvProjection::Box, nv::UvProjection::Cylinder,
                                      nv::UvProjection::Field};
    for (const Shape& s : {tube(360, 40), vase(120, 96)}) {
        for (nv::UvProjection p : modes) {
            nv::ConvertOptions o;
            o.projection = p;  // not fitted: the lines of curvature are in the shape's own place
            std::vector<nv::SceneFileMesh> out;
            std::string error;
            if (!nv::convertModelFromMemory(s.obj.data(), s.obj.size(), "obj", o, out, error)) {
                std::fprintf(stderr, "bench_geometry: %s: %s\n", s.name.c_str(), error.c_str());
                return 1;
            }
            print(s.name.c_str(), modeName(p), measure(out[0], s.lineOfCurvature),
                  out[0].triangleCount());
        }
    }
    for (const std::string& path : models) {
        for (nv::UvProjection p :
             {nv::UvProjection::File, nv::UvProjection::Box, nv::UvProjection::Field}) {
            nv::ConvertOptions o;
            o.projection = p;
            o.fit = true;
            std::vector<nv::SceneFileMesh> out;
            std::string error;
            if (!nv::convertModel(path, o, out, error)) {
                std::fprintf(stderr, "bench_geometry: %s: %s\n", path.c_str(), error.c_str());
                return 1;
            }
            const size_t slash = path.find_last_of('/');
            print(path.substr(slash == std::string::npos ? 0 : slash + 1).c_str(), modeName(p),
                  measure(out[0], nullptr), out[0].triangleCount());
        }
    }
    if (cost) {
        // A tube of about costTriangles triangles, written once.
        const int sides = 500, segments = std::max(1, costTriangles / (2 * sides));
        const Shape big = tube(segments, sides);
        char path[] = "/tmp/bench-geometry-XXXXXX.obj";
        const int fd = mkstemps(path, 4);
        if (fd < 0 || write(fd, big.obj.data(), big.obj.size()) != ssize_t(big.obj.size())) {
            std::fprintf(stderr, "bench_geometry: cannot write %s\n", path);
            return 1;
        }
        close(fd);
        const std::string out = std::string(path) + ".vxm";
        double box[2] = {0, 0};
        for (const char* mode : {"box", "field"}) {
            double seconds = 0, mib = 0;
            if (!timedRun({NV_NVSCENE, path, out, "--fit", "--uv", mode}, seconds, mib)) {
                std::fprintf(stderr, "bench_geometry: nvscene --uv %s failed\n", mode);
                unlink(path);
                return 1;
            }
            if (std::string(mode) == "box") box[0] = seconds, box[1] = mib;
            std::printf("cost %d triangles  --uv %-5s %6.2f s  peak %6.0f MiB", 2 * sides * segments,
                        mode, seconds, mib);
            if (std::string(mode) == "field") std::printf("  (%.1fx the box's time)", seconds / box[0]);
            std::printf("\n");
        }
        if (!before.empty()) {
            double seconds = 0, mib = 0;
            if (timedRun({before, path, out, "--fit"}, seconds, mib))
                std::printf("cost %d triangles  before's default %6.2f s  peak %6.0f MiB  (%s)\n",
                            2 * sides * segments, seconds, mib, before.c_str());
            else std::fprintf(stderr, "bench_geometry: %s failed\n", before.c_str());
        }
        unlink(path);
        unlink(out.c_str());
    }
    return 0;
}
