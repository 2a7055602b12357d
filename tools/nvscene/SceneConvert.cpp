#include "tools/nvscene/SceneConvert.h"

#include "geometry/FieldUv.h"
#include "tools/avion/Preview.h"
#include "tools/nvscene/ImportChild.h"
#include "tools/nvscene/ModelImport.h"

// Assimp's vector and matrix types only: the placement math the importer's
// own node transforms would do.
#include <assimp/types.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <unordered_map>

namespace nv {
namespace {

constexpr double kPi = 3.14159265358979323846;

struct V3 {
    float x = 0.0f, y = 0.0f, z = 0.0f;
};
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator*(V3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float length(V3 a) { return std::sqrt(dot(a, a)); }
V3 normalised(V3 a) {
    const float l = length(a);
    if (l > 1e-18f && l < 1e18f) return a * (1.0f / l);
    // A length whose square leaves float's range (a model far out or tiny), in double.
    const double x = a.x, y = a.y, z = a.z, d = std::sqrt(x * x + y * y + z * z);
    if (!(d > 0.0) || !std::isfinite(d)) return V3{};
    return {static_cast<float>(x / d), static_cast<float>(y / d), static_cast<float>(z / d)};
}

// Beyond this the float arithmetic of building (edge lengths, the fit's
// diagonal) would overflow; no model is that large in its own units.
constexpr float kCoordinateLimit = 1e18f;

uint32_t bitsOf(float f) {
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

// One mesh of the input placed in the world: its own vertices (node
// transform applied) and triangles.
struct Part {
    std::string name;
    std::vector<V3> positions;
    std::vector<V3> normals;          // empty, or zero where missing: generate
    std::vector<float> uvs;           // s, t per vertex; empty: generate
    std::vector<uint32_t> triangles;  // three per triangle, into positions
    bool unusableUvs = false;         // the file's were dropped: not all finite
};

// A corner's data before welding.
struct Corner {
    V3 n;
    float u = 0.0f, v = 0.0f;
};

std::string stemOf(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = base.find_last_of('.');
    if (dot != std::string::npos && dot > 0) base.resize(dot);
    return base;
}

std::string fitName(std::string name, ConvertReport* report) {
    if (name.size() < kSceneNameSize) return name;
    std::string cut = name.substr(0, kSceneNameSize - 1);
    if (report) report->notes.push_back("mesh name '" + name + "' cut to '" + cut + "'");
    return cut;
}

// Each placement of a mesh, its vertices in the world (normals by the
// inverse transpose), as Assimp's own matrices compute them.
// A mesh's last placement takes its texture coordinates and triangles.
void placeParts(ImportRecord& record, std::vector<Part>& parts) {
    std::vector<size_t> last(record.meshes.size(), 0);
    for (size_t i = 0; i < record.placements.size(); ++i) last[record.placements[i].mesh] = i;
    for (size_t k = 0; k < record.placements.size(); ++k) {
        const ImportedPlacement& at = record.placements[k];
        ImportedMesh& m = record.meshes[at.mesh];
        if (m.triangles.empty()) continue;
        const float* w = at.world;
        const aiMatrix4x4 world(w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9], w[10], w[11], w[12],
                                w[13], w[14], w[15]);
        aiMatrix3x3 normalMatrix(world);
        normalMatrix.Inverse().Transpose();
        const uint32_t count = m.vertexCount();
        Part p;
        p.name = at.name;
        p.positions.resize(count);
        for (uint32_t i = 0; i < count; ++i) {
            const aiVector3D v = world * aiVector3D(m.positions[3 * i], m.positions[3 * i + 1], m.positions[3 * i + 2]);
            p.positions[i] = {v.x, v.y, v.z};
        }
        if (!m.normals.empty()) {
            p.normals.resize(count);
            for (uint32_t i = 0; i < count; ++i) {
                const aiVector3D n =
                    normalMatrix * aiVector3D(m.normals[3 * i], m.normals[3 * i + 1], m.normals[3 * i + 2]);
                // A zero or non-finite normal (binary STL often has them) is missing.
                const float l = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
                if (std::isfinite(l) && l > 1e-20f) p.normals[i] = {n.x / l, n.y / l, n.z / l};
            }
        }
        const bool lastUse = last[at.mesh] == k;
        p.uvs = lastUse ? std::move(m.uvs) : m.uvs;
        if (!std::all_of(p.uvs.begin(), p.uvs.end(), [](float f) { return std::isfinite(f); })) {
            p.uvs.clear();
            p.unusableUvs = true;
        }
        p.triangles = lastUse ? std::move(m.triangles) : m.triangles;
        if (lastUse) m = ImportedMesh();
        parts.push_back(std::move(p));
    }
}

// What the placed meshes take before any welding: a mesh placed many times
// is copied as often, so the record's own bound does not cover it.
uint64_t placedBytes(const ImportRecord& record) {
    uint64_t total = 0;
    for (const ImportedPlacement& at : record.placements) {
        const ImportedMesh& m = record.meshes[at.mesh];
        if (m.triangles.empty()) continue;
        total += uint64_t(m.vertexCount()) * sizeof(V3) * 2 + m.uvs.size() * sizeof(float) +
                 m.triangles.size() * sizeof(uint32_t) + sizeof(Part);
    }
    return total;
}

// Smooth normals per corner: the corner-angle weighted faces around the
// corner's position that meet its face within the crease angle.
std::vector<V3> creaseNormals(const Part& p, float creaseDegrees) {
    const size_t t = p.triangles.size() / 3;
    const float cosCrease =
        static_cast<float>(std::cos(std::clamp(creaseDegrees, 0.0f, 180.0f) * kPi / 180.0));
    std::vector<V3> face(t);
    std::vector<float> angle(t * 3);
    for (size_t f = 0; f < t; ++f) {
        const V3 a = p.positions[p.triangles[3 * f]], b = p.positions[p.triangles[3 * f + 1]],
                 c = p.positions[p.triangles[3 * f + 2]];
        face[f] = normalised(cross(b - a, c - a));
        const V3 q[3] = {a, b, c};
        for (int k = 0; k < 3; ++k) {
            const V3 e1 = normalised(q[(k + 1) % 3] - q[k]), e2 = normalised(q[(k + 2) % 3] - q[k]);
            angle[3 * f + size_t(k)] = std::acos(std::clamp(dot(e1, e2), -1.0f, 1.0f));
        }
    }
    // Corners grouped by exact position (copies along seams smooth together).
    struct Key {
        uint32_t x, y, z;
        bool operator<(const Key& o) const { return x != o.x ? x < o.x : y != o.y ? y < o.y : z < o.z; }
        bool operator==(const Key& o) const { return x == o.x && y == o.y && z == o.z; }
    };
    std::vector<std::pair<Key, uint32_t>> order(t * 3);
    for (size_t c = 0; c < t * 3; ++c) {
        const V3 v = p.positions[p.triangles[c]];
        // +0 and -0 are the same place.
        order[c] = {Key{bitsOf(v.x + 0.0f), bitsOf(v.y + 0.0f), bitsOf(v.z + 0.0f)},
                    static_cast<uint32_t>(c)};
    }
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
        return a.first < b.first || (a.first == b.first && a.second < b.second);
    });

    std::vector<V3> out(t * 3);
    std::vector<uint32_t> cluster;
    std::vector<V3> seeds, sums;
    for (size_t begin = 0; begin < order.size();) {
        size_t end = begin + 1;
        while (end < order.size() && order[end].first == order[begin].first) ++end;
        const size_t n = end - begin;
        if (n <= 64) {
            for (size_t i = begin; i < end; ++i) {
                const uint32_t c = order[i].second;
                const V3 mine = face[c / 3];
                V3 sum{};
                for (size_t j = begin; j < end; ++j) {
                    const uint32_t o = order[j].second;
                    if (dot(face[o / 3], mine) >= cosCrease) sum = sum + face[o / 3] * angle[o];
                }
                V3 r = normalised(sum);
                out[c] = length(r) > 0.5f ? r : mine;
            }
        } else {
            // Many faces at one point (a pole, a fan): the faces are gathered
            // into groups around a first member each, so the work stays linear.
            seeds.clear();
            sums.clear();
            cluster.assign(n, 0);
            for (size_t i = begin; i < end; ++i) {
                const uint32_t c = order[i].second;
                const V3 mine = face[c / 3];
                size_t g = 0;
                while (g < seeds.size() && dot(seeds[g], mine) < cosCrease) ++g;
                if (g == seeds.size()) {
                    seeds.push_back(mine);
                    sums.push_back(V3{});
                }
                sums[g] = sums[g] + mine * angle[c];
                cluster[i - begin] = static_cast<uint32_t>(g);
            }
            for (size_t i = begin; i < end; ++i) {
                const uint32_t c = order[i].second;
                V3 r = normalised(sums[cluster[i - begin]]);
                out[c] = length(r) > 0.5f ? r : face[c / 3];
            }
        }
        begin = end;
    }
    // Degenerate faces where nothing around them has a direction.
    for (V3& v : out)
        if (length(v) < 0.5f) v = {0.0f, 1.0f, 0.0f};
    return out;
}

struct Box {
    V3 lo{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
          std::numeric_limits<float>::max()};
    V3 hi{-std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
          -std::numeric_limits<float>::max()};
    void add(V3 p) {
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
    V3 centre() const { return (lo + hi) * 0.5f; }
    float halfDiagonal() const { return length(hi - lo) * 0.5f; }
};

// Only vertices that triangles use count for the model's size.
Box usedBox(const std::vector<Part>& parts) {
    Box b;
    for (const Part& p : parts)
        for (uint32_t i : p.triangles) b.add(p.positions[i]);
    return b;
}

// Texture coordinates per corner, projected in world lengths.
void projectUvs(const Part& p, const std::vector<V3>& cornerNormals, const ConvertOptions& o,
                const Box& box, std::vector<Corner>& corners) {
    const size_t t = p.triangles.size() / 3;
    const float s = o.uvScale;
    if (o.projection == UvProjection::Box) {
        for (size_t f = 0; f < t; ++f) {
            const V3 a = p.positions[p.triangles[3 * f]];
            V3 n = normalised(
                cross(p.positions[p.triangles[3 * f + 1]] - a, p.positions[p.triangles[3 * f + 2]] - a));
            if (length(n) < 0.5f) n = cornerNormals.empty() ? V3{0, 1, 0} : cornerNormals[3 * f];
            const float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
            for (int k = 0; k < 3; ++k) {
                const V3 q = p.positions[p.triangles[3 * f + size_t(k)]];
                Corner& c = corners[3 * f + size_t(k)];
                if (ax >= ay && ax >= az) {
                    c.u = q.z * s;
                    c.v = q.y * s;
                } else if (ay >= az) {
                    c.u = q.x * s;
                    c.v = q.z * s;
                } else {
                    c.u = q.x * s;
                    c.v = q.y * s;
                }
            }
        }
        return;
    }
    // Around the vertical axis through the box centre: u is the arc length
    // at the model's outer radius, v the height.
    const V3 centre = box.centre();
    const float radius = std::max(0.5f * (box.hi.x - box.lo.x), 0.5f * (box.hi.z - box.lo.z));
    const double r = radius > 0.0f ? radius : 1.0;
    for (size_t f = 0; f < t; ++f) {
        double ang[3];
        V3 mid{};
        for (int k = 0; k < 3; ++k)
            mid = mid + p.positions[p.triangles[3 * f + size_t(k)]] * (1.0f / 3.0f);
        for (int k = 0; k < 3; ++k) {
            V3 q = p.positions[p.triangles[3 * f + size_t(k)]];
            double dx = q.x - centre.x, dz = q.z - centre.z;
            if (dx * dx + dz * dz < 1e-12) {  // on the axis: the face's own direction
                dx = mid.x - centre.x;
                dz = mid.z - centre.z;
            }
            ang[k] = std::atan2(dz, dx);
        }
        // A face across the seam gets its corners on one side of it.
        const double hi = std::max({ang[0], ang[1], ang[2]});
        for (double& a : ang)
            if (hi - a > kPi) a += 2.0 * kPi;
        for (int k = 0; k < 3; ++k) {
            Corner& c = corners[3 * f + size_t(k)];
            c.u = static_cast<float>(ang[k] * r) * s;
            c.v = p.positions[p.triangles[3 * f + size_t(k)]].y * s;
        }
    }
}

// Texture coordinates per corner along the surface's cross field.
void fieldUvs(const Part& p, const ConvertOptions& o, std::vector<Corner>& corners) {
    std::vector<geometry::Vec3> points(p.positions.size());
    for (size_t i = 0; i < points.size(); ++i)
        points[i] = geometry::Vec3(p.positions[i].x, p.positions[i].y, p.positions[i].z);
    std::vector<geometry::Triangle> triangles(p.triangles.size() / 3);
    for (size_t f = 0; f < triangles.size(); ++f)
        triangles[f] = {p.triangles[3 * f], p.triangles[3 * f + 1], p.triangles[3 * f + 2]};
    geometry::FieldUvOptions fo;
    fo.scale = o.uvScale;
    const geometry::FieldUvResult r = geometry::fieldAlignedUvs(points, triangles, fo);
    for (size_t c = 0; c < corners.size(); ++c) {
        corners[c].u = r.uv[2 * c];
        corners[c].v = r.uv[2 * c + 1];
    }
}

// Appends a part to a record: corners welded where all their data agree;
// vertices no triangle uses are left out.
bool appendPart(const Part& p, const ConvertOptions& o, const Box& box, SceneFileMesh& m,
                std::string& error, ConvertReport* report) {
    const size_t t = p.triangles.size() / 3;
    const bool haveNormals = !p.normals.empty();
    const bool haveUvs = !p.uvs.empty() && o.projection == UvProjection::File;
    if (report && o.projection == UvProjection::File && p.uvs.empty())
        report->notes.push_back("mesh '" + p.name +
                                (p.unusableUvs ? "' has texture coordinates that are not finite numbers"
                                               : "' has no texture coordinates of its own") +
                                ": they follow the surface instead");
    if (report && haveUvs && o.uvScaleGiven)
        report->notes.push_back("--uv-scale does not apply to the texture coordinates mesh '" + p.name +
                                "' brings");
    bool missingNormals = !haveNormals;
    for (size_t c = 0; c < t * 3 && !missingNormals; ++c)
        missingNormals = length(p.normals[p.triangles[c]]) == 0.0f;
    std::vector<V3> cornerNormals;
    if (missingNormals) cornerNormals = creaseNormals(p, o.creaseDegrees);
    std::vector<Corner> corners(t * 3);
    for (size_t c = 0; c < t * 3; ++c) {
        const uint32_t v = p.triangles[c];
        corners[c].n = haveNormals && length(p.normals[v]) > 0.0f ? p.normals[v] : cornerNormals[c];
        if (haveUvs) {
            corners[c].u = p.uvs[2 * v];
            corners[c].v = p.uvs[2 * v + 1];
        }
    }
    if (o.projection == UvProjection::Box || o.projection == UvProjection::Cylinder)
        projectUvs(p, cornerNormals, o, box, corners);
    else if (!haveUvs) fieldUvs(p, o, corners);

    // Importers often give every face corner a vertex of its own: corners
    // that agree in everything become one vertex.
    struct Key {
        uint32_t w[8];  // position, normal, texture coordinates as bits
        bool operator==(const Key& k) const { return std::memcmp(w, k.w, sizeof w) == 0; }
    };
    struct Hash {
        size_t operator()(const Key& k) const {
            uint64_t h = 0xCBF29CE484222325ull;
            for (uint32_t x : k.w) h = (h ^ x) * 0x100000001B3ull;
            return static_cast<size_t>(h ^ (h >> 31));
        }
    };
    std::unordered_map<Key, uint32_t, Hash> index;
    index.reserve(t * 3);
    for (size_t c = 0; c < t * 3; ++c) {
        const Corner& k = corners[c];
        const uint32_t v = p.triangles[c];
        const V3 q = p.positions[v];
        // +0 and -0 are the same place.
        const Key key{{bitsOf(q.x + 0.0f), bitsOf(q.y + 0.0f), bitsOf(q.z + 0.0f), bitsOf(k.n.x + 0.0f),
                       bitsOf(k.n.y + 0.0f), bitsOf(k.n.z + 0.0f), bitsOf(k.u + 0.0f),
                       bitsOf(k.v + 0.0f)}};
        auto found = index.find(key);
        if (found == index.end()) {
            const uint64_t next = m.vertexCount();
            if (next >= UINT32_MAX) {
                error = "more vertices than 32-bit indices can number";
                return false;
            }
            found = index.emplace(key, static_cast<uint32_t>(next)).first;
            m.positions.insert(m.positions.end(), {q.x, q.y, q.z});
            m.normals.insert(m.normals.end(), {k.n.x, k.n.y, k.n.z});
            m.texCoords.insert(m.texCoords.end(), {k.u, k.v});
        }
        m.indices.push_back(found->second);
    }
    return true;
}

}  // namespace

bool buildScene(ImportRecord record, const std::string& stem, const ConvertOptions& o,
                std::vector<SceneFileMesh>& out, std::string& error, ConvertReport* report) {
    out.clear();
    if (record.failed) {
        error = record.failure.empty() ? "the importer read nothing" : record.failure;
        return false;
    }
    if (record.meshes.empty()) {
        error = "the file holds no mesh";
        return false;
    }
    if (o.shader.empty() || o.shader.size() >= kSceneNameSize) {
        error = "shader name '" + o.shader + "' must have 1 to 31 characters";
        return false;
    }
    if (o.merge && o.name.size() >= kSceneNameSize) {
        error = "mesh name '" + o.name + "' is longer than 31 characters";
        return false;
    }
    if (!(o.uvScale > 0.0f) || !std::isfinite(o.uvScale)) {
        error = "the texture-coordinate scale must be a positive number";
        return false;
    }
    if (report) report->inputMeshes = static_cast<uint32_t>(record.meshes.size());
    std::string broken;
    if (!checkImportRecord(record, broken)) {
        error = "the import's record is broken: " + broken;
        return false;
    }
    if (placedBytes(record) > kImportBound) {
        error = "out of memory: the model's meshes in their places would take more than " +
                std::to_string(kImportBound >> 20) + " MiB";
        return false;
    }

    std::vector<Part> parts;
    placeParts(record, parts);
    if (parts.empty()) {
        error = "the model holds no triangles";
        return false;
    }
    for (const Part& p : parts)
        for (const V3& v : p.positions) {
            if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) {
                error = "mesh '" + p.name + "' has coordinates that are not finite numbers";
                return false;
            }
            if (std::max({std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)}) > kCoordinateLimit) {
                error = "mesh '" + p.name + "' has coordinates beyond 1e18, too large to convert";
                return false;
            }
        }

    if (report && o.projection != UvProjection::File &&
        std::any_of(parts.begin(), parts.end(), [](const Part& p) { return !p.uvs.empty(); }))
        report->notes.push_back("the file's texture coordinates are replaced (--uv file keeps them)");

    float position[3] = {0.0f, 0.0f, 0.0f};
    Box box = usedBox(parts);
    double area = 0.0;
    for (const Part& p : parts)
        for (size_t f = 0; f + 2 < p.triangles.size() && area == 0.0; f += 3) {
            const V3 a = p.positions[p.triangles[f]];
            area += double(length(cross(p.positions[p.triangles[f + 1]] - a, p.positions[p.triangles[f + 2]] - a)));
        }
    if (!(area > 0.0)) {
        error = "the model's triangles have no area: nothing would be seen";
        return false;
    }
    if (o.fit) {
        const FitTarget target = viewFitTarget();
        const V3 c = box.centre();
        const float r = box.halfDiagonal();
        const float s = r > 0.0f ? target.radius / r : 1.0f;
        for (Part& p : parts)
            for (V3& v : p.positions) v = (v - c) * s;
        for (int i = 0; i < 3; ++i) position[i] = target.centre[i];
        box = usedBox(parts);
    }

    const std::string stemName = stem.empty() ? std::string("model") : stem;
    if (o.merge) {
        SceneFileMesh m;
        m.name = o.name.empty() ? fitName(stemName, report) : o.name;
        m.shader = o.shader;
        for (Part& p : parts) {
            if (!appendPart(p, o, box, m, error, report)) return false;
            p = Part();  // the part is in the record now
        }
        std::memcpy(m.position, position, sizeof position);
        out.push_back(std::move(m));
    } else {
        for (size_t i = 0; i < parts.size(); ++i) {
            SceneFileMesh m;
            m.name = fitName(parts[i].name.empty() ? stemName + "_" + std::to_string(i) : parts[i].name,
                             report);
            m.shader = o.shader;
            if (!appendPart(parts[i], o, box, m, error, report)) return false;
            parts[i] = Part();
            std::memcpy(m.position, position, sizeof position);
            out.push_back(std::move(m));
        }
    }

    // What the reader could not take back is refused here, before any file.
    uint64_t total = kSceneHeaderSize;
    for (const SceneFileMesh& m : out) {
        std::string why;
        if (!checkSceneFileMesh(m, &why)) {
            error = "mesh '" + m.name + "' cannot be stored: " + why;
            out.clear();
            return false;
        }
        total += 84ull + 32ull * m.vertexCount() + 12ull * m.triangleCount();
    }
    if (total > std::numeric_limits<uint32_t>::max()) {
        error = "the scene file would be larger than 4 GiB";
        out.clear();
        return false;
    }
    return true;
}

FitTarget viewFitTarget() {
    // The sphere sits on the line of sight at the point the camera looks at;
    // it fills the narrower (vertical) half-angle of the view less a margin.
    const PreviewView view;
    FitTarget t;
    double d2 = 0.0;
    for (int i = 0; i < 3; ++i) {
        t.centre[i] = view.target[i];
        d2 += double(view.eye[i] - view.target[i]) * double(view.eye[i] - view.target[i]);
    }
    double half = view.fovyDegrees * kPi / 360.0;
    if (view.width < view.height)
        half = std::atan(std::tan(half) * double(view.width) / double(view.height));
    constexpr double kMargin = 0.85;
    t.radius = static_cast<float>(std::sqrt(d2) * std::sin(half) * kMargin);
    return t;
}

bool convertModel(const std::string& path, const ConvertOptions& options,
                  std::vector<SceneFileMesh>& out, std::string& error, ConvertReport* report) {
    out.clear();
    uint64_t bytes = 0;
    if (!checkModelFile(path, error, &bytes)) return false;
    ImportRecord record;
    if (!importInChild([&path](ImportRecordWriter& w) { return importModelFile(path, w); },
                       importLimits(bytes, options.importSeconds), record, error))
        return false;
    return buildScene(std::move(record), stemOf(path), options, out, error, report);
}

bool convertModelFromMemory(const void* data, size_t size, const std::string& hint,
                            const ConvertOptions& options, std::vector<SceneFileMesh>& out,
                            std::string& error, ConvertReport* report) {
    out.clear();
    if (!checkModelMemory(data, size, error)) return false;
    ImportRecord record;
    if (!importInChild([&](ImportRecordWriter& w) { return importModelMemory(data, size, hint, w); },
                       importLimits(size, options.importSeconds), record, error))
        return false;
    return buildScene(std::move(record), "", options, out, error, report);
}

}  // namespace nv
