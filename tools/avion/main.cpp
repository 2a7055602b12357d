// avion: writes the demonstration's aeroplane as a scene file, and on
// request a software preview of it as the demonstration frames it.
#include "tools/ToolMain.h"
#include "tools/avion/Aeroplane.h"
#include "tools/avion/Preview.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

namespace {

const char kUsage[] = "usage: avion OUTPUT.vxm [--preview IMAGE.ppm] [--uv-lines] [--light-angle RADIANS]\n";

int usage(const std::string& why = "") { return nv::usageError("avion", why, kUsage); }

int run(int argc, char** argv) {
    std::string output, preview;
    nv::PreviewView view;
    bool ended = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (!ended && a == "--") {
            ended = true;
        } else if ((ended || a.empty() || a[0] != '-') && output.empty()) {
            output = a;
        } else if (ended) {
            return usage("one output file only");
        } else if (a == "--preview" && i + 1 < argc) {
            preview = argv[++i];
        } else if (a == "--uv-lines") {
            view.uvLines = true;
        } else if (a == "--light-angle" && i + 1 < argc) {
            view.lightAngle = std::strtof(argv[++i], nullptr);
        } else {
            return usage("unknown or incomplete option '" + a + "'");
        }
    }
    if (output.empty()) return usage();

    const nv::SceneFileMesh mesh = nv::buildAeroplane();
    std::string problem;
    if (!nv::writeSceneFile(output.c_str(), {mesh}, &problem)) {
        std::fprintf(stderr, "avion: %s: %s\n", output.c_str(), problem.c_str());
        return 1;
    }
    std::printf("avion: %s: %s, %s\n", output.c_str(), nv::counted(mesh.vertexCount(), "vertex", "vertices").c_str(),
                nv::counted(mesh.triangleCount(), "triangle", "triangles").c_str());
    if (!preview.empty()) {
        if (!nv::writePpm(preview, view.width, view.height, nv::renderPreview(mesh, view))) {
            std::fprintf(stderr, "avion: cannot write %s\n", preview.c_str());
            return 1;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return nv::runCli("avion", kUsage, argc, argv, run);
}
