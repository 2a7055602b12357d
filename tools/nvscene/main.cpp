// nvscene: converts a model (OBJ, glTF 2, PLY, STL, FBX, 3DS, Collada and
// whatever else Assimp reads) into a scene file the engine loads.
#include "tools/ToolMain.h"
#include "tools/nvscene/SceneConvert.h"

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

int usage(const char* why) {
    if (why) std::fprintf(stderr, "nvscene: %s\n", why);
    std::fputs(kUsage, stderr);
    return 2;
}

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
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--merge") {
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
        } else if (a == "-h" || a == "--help") {
            return usage(nullptr);
        } else if (!a.empty() && a[0] != '-' && input.empty()) {
            input = a;
        } else if (!a.empty() && a[0] != '-' && output.empty()) {
            output = a;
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
    std::printf("nvscene: %s: %zu mesh%s, %llu vertices, %llu triangles\n", output.c_str(),
                meshes.size(), meshes.size() == 1 ? "" : "es", static_cast<unsigned long long>(v),
                static_cast<unsigned long long>(t));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return nv::runTool("nvscene", stderr, [&] { return run(argc, argv); });
}
