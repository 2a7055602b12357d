// fontbake: writes the overlay font's glyph texture as a TGA file.
#include "tools/ToolMain.h"
#include "tools/fontbake/FontBake.h"

#include "platform/AtomicFile.h"

#include <cstdio>
#include <exception>
#include <string>

namespace {

int run(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: fontbake FONT.ttf OUTPUT.tga\n", stderr);
        return 2;
    }
    nv::RgbaImage atlas;
    std::string problem;
    if (!nv::bakeFontAtlas(argv[1], nv::FontBakeSettings{}, atlas, &problem)) {
        std::fprintf(stderr, "fontbake: %s\n", problem.c_str());
        return 1;
    }
    const std::vector<uint8_t> tga = nv::encodeTga32(atlas);
    if (!nv::writeFileAtomically(argv[2], tga.data(), tga.size(), &problem)) {
        std::fprintf(stderr, "fontbake: cannot write %s: %s\n", argv[2], problem.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return nv::runTool("fontbake", stderr, [&] { return run(argc, argv); });
}
