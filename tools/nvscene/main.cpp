// nvscene: converts a model (OBJ, glTF 2, PLY, STL, FBX, 3DS, Collada and
// whatever else Assimp reads) into a scene file the engine loads.
#include "tools/ToolMain.h"
#include "tools/nvscene/SceneConvert.h"

#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

namespace {

const char kUsage[] =
    "usage: nvscene MODEL OUTPUT.vxm [options]\n"
    "  --merge             one mesh record for the whole model (the default)\n"
    "  --separate          one mesh record per mesh of the model\n"
    "  --name NAME         name of the merged record (default: the model's file name)\n"
    "  --shader NAME       shader every record names (default: Hatching)\n"
    "  --fit               scale and centre the model into the demonstration's view\n"
    "  --crease DEG        crease angle for generated normals (default: 50)\n"
    "  --uv MODE           texture coordinates: field (along the surface's curvature, the\n"
    "                      default), file (the file's own), box or cylinder (projections)\n"
    "  --uv-scale S        generated texture coordinates per world unit (default: 1)\n";

int usage(const char* why) { return nv::usageError("nvscene", why ? why : "", kUsage); }

bool number(const char* text, float& out) {
    char* end = nullptr;
    const float v = std::strtof(text, &end);
    if (end == text || *end != '\0' || !std::isfinite(v)) return false;
    out = v;
    return true;
}

int run(int argc, char** argv) {
    nv::ConvertOptions o;
    std::string input, output;
    bool ended = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        const bool positional = ended || a.empty() || a[0] != '-';
        if (!ended && a == "--") {
            ended = true;
        } else if (positional && input.empty()) {
            input = a;
        } else if (positional && output.empty()) {
            output = a;
        } else if (positional) {
            return usage(("one model and one output only ('" + a + "')").c_str());
        } else if (a == "--merge") {
            o.merge = true;
        } else if (a == "--separate") {
            o.merge = false;
        } else if (a == "--fit") {
            o.fit = true;
        } else if (a == "--name" && hasValue) {
            o.name = argv[++i];
        } else if (a == "--shader" && hasValue) {
            o.shader = argv[++i];
        } else if (a == "--crease" && hasValue) {
            if (!number(argv[++i], o.creaseDegrees) || o.creaseDegrees < 0 || o.creaseDegrees > 180)
                return usage("--crease takes an angle from 0 to 180 degrees");
        } else if (a == "--uv-scale" && hasValue) {
            if (!number(argv[++i], o.uvScale) || !(o.uvScale > 0))
                return usage("--uv-scale takes a positive number");
            o.uvScaleGiven = true;
        } else if (a == "--uv" && hasValue) {
            const std::string p = argv[++i];
            if (p == "field") o.projection = nv::UvProjection::Field;
            else if (p == "file") o.projection = nv::UvProjection::File;
            else if (p == "box") o.projection = nv::UvProjection::Box;
            else if (p == "cylinder") o.projection = nv::UvProjection::Cylinder;
            else return usage("--uv takes field, file, box or cylinder");
        } else {
            return usage(("unknown or incomplete option '" + a + "'").c_str());
        }
    }
    if (input.empty() || output.empty()) return usage(nullptr);

    std::vector<nv::SceneFileMesh> meshes;
    std::string error;
    nv::ConvertReport report;
    if (!nv::convertModel(input, o, meshes, error, &report)) {
        std::fprintf(stderr, "nvscene: %s: %s\n", input.c_str(), error.c_str());
        return 1;
    }
    for (const std::string& n : report.notes) std::printf("nvscene: note: %s\n", n.c_str());
    std::string problem;
    if (!nv::writeSceneFile(output.c_str(), meshes, &problem)) {
        std::fprintf(stderr, "nvscene: %s: %s\n", output.c_str(), problem.c_str());
        return 1;
    }
    uint64_t v = 0, t = 0;
    for (const nv::SceneFileMesh& m : meshes) {
        v += m.vertexCount();
        t += m.triangleCount();
    }
    std::printf("nvscene: %s: %s, %s, %s\n", output.c_str(), nv::counted(meshes.size(), "mesh", "meshes").c_str(),
                nv::counted(v, "vertex", "vertices").c_str(), nv::counted(t, "triangle", "triangles").c_str());
    return 0;
}

#if defined(__SANITIZE_ADDRESS__)
#define NV_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NV_ADDRESS_SANITIZER 1
#endif
#endif

// The last guard, for what the import's own bound cannot count (parsers that
// allocate with malloc): the process may not take more than 8 GiB of address
// space, so no model takes the machine. The address sanitizer reserves far
// more than that for itself, so its builds go without.
void capAddressSpace() {
#ifndef NV_ADDRESS_SANITIZER
    const rlim_t cap = rlim_t(8) << 30;
    rlimit r{};
    if (::getrlimit(RLIMIT_AS, &r) == 0 && (r.rlim_cur == RLIM_INFINITY || r.rlim_cur > cap)) {
        r.rlim_cur = cap;
        ::setrlimit(RLIMIT_AS, &r);
    }
#endif
}

}  // namespace

int main(int argc, char** argv) {
    capAddressSpace();
    return nv::runCli("nvscene", kUsage, argc, argv, run);
}
