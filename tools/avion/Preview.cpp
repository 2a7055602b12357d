#include "tools/avion/Preview.h"

#include "platform/AtomicFile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

namespace nv {
namespace {

struct V3 {
    double x, y, z;
};
V3 sub(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
V3 unit(V3 a) {
    const double l = std::sqrt(dot(a, a));
    return l > 0 ? V3{a.x / l, a.y / l, a.z / l} : a;
}

// The demonstration turns the mesh by pi about Y after placing it: world =
// position + RotY(pi) * object, which negates x and z.
V3 turn(V3 p) { return {-p.x, p.y, -p.z}; }

struct Camera {
    V3 eye, s, u, f;  // right, up, backward axes
    double focal, aspect;
};

Camera cameraOf(const PreviewView& v) {
    Camera c;
    c.eye = {v.eye[0], v.eye[1], v.eye[2]};
    const V3 target{v.target[0], v.target[1], v.target[2]};
    c.f = unit(sub(c.eye, target));
    c.s = unit(cross(V3{0, 1, 0}, c.f));
    c.u = cross(c.f, c.s);
    c.focal = 1.0 / std::tan(v.fovyDegrees * 3.14159265358979323846 / 360.0);
    c.aspect = double(v.width) / double(v.height);
    return c;
}

// Pixel coordinates and eye depth (positive in front).
bool project(const Camera& c, const PreviewView& v, V3 w, double& px, double& py, double& depth) {
    const V3 d = sub(w, c.eye);
    const double ex = dot(d, c.s), ey = dot(d, c.u), ez = dot(d, c.f);
    depth = -ez;
    if (depth <= 0.1) return false;
    const double nx = c.focal / c.aspect * ex / depth, ny = c.focal * ey / depth;
    px = (nx + 1.0) * 0.5 * v.width;
    py = (1.0 - ny) * 0.5 * v.height;
    return true;
}

}  // namespace

float hatchTone(float nDotL) {
    // Same gain and bias as the hatching vertex program.
    return std::clamp(nDotL * 0.7f + 0.35f, 0.0f, 1.0f);
}

void meshVertexToWorld(const SceneFileMesh& mesh, uint32_t v, float out[3]) {
    const V3 p = turn(V3{mesh.positions[3 * v], mesh.positions[3 * v + 1], mesh.positions[3 * v + 2]});
    out[0] = float(p.x + mesh.position[0]);
    out[1] = float(p.y + mesh.position[1]);
    out[2] = float(p.z + mesh.position[2]);
}

bool projectToPixel(const PreviewView& view, const float world[3], float& px, float& py) {
    double x, y, depth;
    if (!project(cameraOf(view), view, V3{world[0], world[1], world[2]}, x, y, depth)) return false;
    px = float(x);
    py = float(y);
    return true;
}

std::vector<uint8_t> renderPreview(const SceneFileMesh& mesh, const PreviewView& view) {
    const int w = view.width, h = view.height;
    std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3, 255);
    std::vector<double> zbuf(size_t(w) * size_t(h), std::numeric_limits<double>::max());
    const Camera cam = cameraOf(view);
    const V3 light = unit(V3{view.lightRadius * std::cos(view.lightAngle), view.lightHeight,
                             view.lightRadius * std::sin(view.lightAngle)});

    const uint32_t vc = mesh.vertexCount();
    std::vector<double> sx(vc), sy(vc), sz(vc), tone(vc);
    std::vector<bool> ok(vc);
    for (uint32_t i = 0; i < vc; ++i) {
        float wp[3];
        meshVertexToWorld(mesh, i, wp);
        ok[i] = project(cam, view, V3{wp[0], wp[1], wp[2]}, sx[i], sy[i], sz[i]);
        const V3 n = turn(V3{mesh.normals[3 * i], mesh.normals[3 * i + 1], mesh.normals[3 * i + 2]});
        tone[i] = hatchTone(float(dot(unit(n), light)));
    }
    for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        const uint32_t a = mesh.indices[t], b = mesh.indices[t + 1], c = mesh.indices[t + 2];
        if (!ok[a] || !ok[b] || !ok[c]) continue;
        // Counter-clockwise on screen (y up) is the front, as GL culls.
        const double area = (sx[b] - sx[a]) * (sy[a] - sy[c]) - (sx[c] - sx[a]) * (sy[a] - sy[b]);
        if (area <= 0.0) continue;
        const int x0 = std::max(0, int(std::floor(std::min({sx[a], sx[b], sx[c]}))));
        const int x1 = std::min(w - 1, int(std::ceil(std::max({sx[a], sx[b], sx[c]}))));
        const int y0 = std::max(0, int(std::floor(std::min({sy[a], sy[b], sy[c]}))));
        const int y1 = std::min(h - 1, int(std::ceil(std::max({sy[a], sy[b], sy[c]}))));
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) {
                const double px = x + 0.5, py = y + 0.5;
                auto edge = [&](uint32_t i, uint32_t j) {
                    return (sx[j] - sx[i]) * (py - sy[i]) - (sy[j] - sy[i]) * (px - sx[i]);
                };
                const double ea = edge(b, c), eb = edge(c, a), ec = edge(a, b);
                const double total = ea + eb + ec;
                if (total == 0.0 || ea * total < 0 || eb * total < 0 || ec * total < 0) continue;
                const double wa = ea / total, wb = eb / total, wc = ec / total;
                const double z = wa * sz[a] + wb * sz[b] + wc * sz[c];
                const size_t at = size_t(y) * size_t(w) + size_t(x);
                if (z >= zbuf[at]) continue;
                zbuf[at] = z;
                double g = wa * tone[a] + wb * tone[b] + wc * tone[c];
                if (view.uvLines) {
                    const double u = wa * mesh.texCoords[2 * a] + wb * mesh.texCoords[2 * b] +
                                     wc * mesh.texCoords[2 * c];
                    const double v = wa * mesh.texCoords[2 * a + 1] + wb * mesh.texCoords[2 * b + 1] +
                                     wc * mesh.texCoords[2 * c + 1];
                    const double fu = u * 2.0 - std::floor(u * 2.0), fv = v * 2.0 - std::floor(v * 2.0);
                    if (fu < 0.08) g *= 0.45;  // lines of constant u: across the strokes
                    if (fv < 0.08) g *= 0.75;
                }
                const uint8_t level = uint8_t(std::clamp(40.0 + 200.0 * g, 0.0, 255.0));
                rgb[3 * at] = level;
                rgb[3 * at + 1] = level;
                rgb[3 * at + 2] = level;
            }
        }
    }
    return rgb;
}

bool writePpm(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb) {
    char header[48];
    const int n = std::snprintf(header, sizeof header, "P6\n%d %d\n255\n", width, height);
    std::string bytes(header, size_t(n));
    bytes.append(rgb.begin(), rgb.end());
    return writeFileAtomically(path, bytes.data(), bytes.size(), nullptr);
}

}  // namespace nv
